// The user panel that drops down under the top bar: nickname, VIP badge, balance and the
// sign-out.
#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <cstdint>

#include "widgets/Widget.h"

class ImgButton;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

class InfoDiag : public Widget<QVBoxLayout> {
    Q_OBJECT

  public:
    // At (x + 90, y), 200 x 76; the main window passes its width - 410 and its title bar's
    // height + 4.
    InfoDiag(QWidget* parent, int x, int y);

    // Longer nicknames are cut to this many characters and "..." follows.
    static constexpr int kNicknameShown = 5;
    static QString shownNickname(const QString& nickname);
    // The badge of a VIP grade, 1 to 8; any other grade has none.
    static QString badgeOf(int vipGrade);

    QLabel* nameLabel() const { return name_; }
    QLabel* vipLabel() const { return vip_; }
    QLabel* balanceLabel() const { return balance_; }
    ImgButton* logoutButton() const { return logout_; }

  signals:
    // Emitted from the sign-out's worker: the main window hides its return-to-session page.
    void SigLougoutHide();

  public slots:
    void slotSwitchDiag();
    void slotHideDiag();
    void slotLogoutClicked();
    // The sign-out itself; runs on a worker, never on the GUI thread: LogoutApp waits on the
    // network.
    void logoutService();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void onStatusRefresh();
    void showGradeAndBalance();
    void slotNicknameRead(quint64 request, const QString& nickname);

    QLabel* name_;
    QLabel* vip_;
    QLabel* balanceIcon_;
    QLabel* balance_;
    ImgButton* logout_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* showAnimation_;
    QPropertyAnimation* hideAnimation_;
    // Only the nickname of the latest sign-in or sign-out is shown: an older read that comes
    // back late would name the previous user.
    quint64 nicknameRequest_ = 0;
};
