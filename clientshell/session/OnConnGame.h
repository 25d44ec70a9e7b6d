// The return card: after the user left the remote desktop (the player closed, the machine still
// running), the main window shows this card at its right edge with the product's picture and
// name, "回到游戏" to reconnect, and the repair, restart and log-out of the remote machine.
#pragma once

#include <QString>
#include <QVBoxLayout>

#include "widgets/Widget.h"

class QLabel;
class QPushButton;
class LABLECLICK;
class QFlowLabel;

class OnConnGame : public Widget<QVBoxLayout> {
    Q_OBJECT

  public:
    explicit OnConnGame(QWidget* parent = nullptr);

    // The session product's icon, rounded; the default picture when it has no icon bytes.
    void refreshProduct();

    QLabel* pictureLabel() const { return picture_; }
    QFlowLabel* nameLabel() const { return name_; }
    QPushButton* returnButton() const { return returnButton_; }

  signals:
    void sigHidePage();

  public slots:
    void slotReturnGamebt();
    void slotRepairIcon();
    void slotReLogoutIcon();
    void slotReStartIcon();
    void slotHidePage();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // One of the three commands under the name: an icon and its clickable caption.
    QHBoxLayout* commandItem(const QString& caption, const QString& icon, void (OnConnGame::*slot)());

    QLabel* picture_ = nullptr;
    QFlowLabel* name_ = nullptr;
    QPushButton* returnButton_ = nullptr;
    const QString background_ = QStringLiteral(":/icons/product_bg.png");
};
