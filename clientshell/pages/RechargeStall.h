// The recharge page's tier grid: one tile per tier the service offers, four to a row, and
// the tile where the user types another amount.
#pragma once

#include <QButtonGroup>
#include <QByteArray>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "widgets/ImgWrapper.h"

// The text a tier's gift description shows: what its first HTML element holds, or the
// description from its start when it has no ">", cut before the next "<".
QString giftTextOf(const QString& description);

// One tier: caption, the 星贝 credited, the extra gift and an optional corner picture.
class StallItem : public QPushButton {
    Q_OBJECT

  public:
    explicit StallItem(QWidget* parent = nullptr);

    void setData(const QString& caption, const QString& credit, const QString& giftDescription, int amount,
                 const QString& cornerAddress);

    int amount() const { return amount_; }
    const QString& giftText() const { return giftText_; }
    QLabel* captionLabel() const { return caption_; }
    QLabel* amountLabel() const { return amountLabel_; }
    QLabel* giftLabel() const { return gift_; }
    ImgWrapper<QHBoxLayout>* corner() const { return corner_; }

  private:
    ImgWrapper<QHBoxLayout>* corner_;
    QLabel* caption_;
    QLabel* amountLabel_;
    QLabel* gift_;
    QString giftText_;
    int amount_ = 0;
};

// The tile of another amount: checked, it offers a field for 1 to 2000 星贝.
class CustomItem : public QPushButton {
    Q_OBJECT

  public:
    explicit CustomItem(QWidget* parent = nullptr);

    // The typed amount; 0 while the field is empty.
    int value() const;
    QLineEdit* lineEdit() const { return edit_; }
    QLabel* label() const { return label_; }

  private:
    void onToggled(bool checked);

    QLineEdit* edit_;
    QLabel* label_;
    const QString unit_ = QStringLiteral("星贝");
    const QString placeholder_ = QStringLiteral("其他金额");
};

class RechargeStall : public QWidget {
    Q_OBJECT

  public:
    explicit RechargeStall(QWidget* parent = nullptr);

    // Empties the grid and asks CoreLink for the tiers on a worker. GUI thread.
    void reload();

    QButtonGroup* group() const { return group_; }
    QGridLayout* grid() const { return grid_; }
    QLabel* titleLabel() const { return title_; }
    CustomItem* customItem() const { return custom_; }
    // How long typing must pause before a typed amount counts as chosen; tests shorten it.
    void setTypingPauseMs(int ms) { typingPause_->setInterval(ms); }
    // Whether a typed amount waits for the typing to pause.
    bool typingPending() const { return typingPause_->isActive(); }

  signals:
    // GetRechargeStall's result and a copy of its text, for the reload numbered `serial`.
    void SigRecvRechargeStall(int result, QByteArray text, quint64 serial);

  private slots:
    void onRecvStall(int result, const QByteArray& text, quint64 serial);

  private:
    void clear();
    void addCustomItem();
    void setTitle(int firstChargeAmount);

    QButtonGroup* group_;
    QGridLayout* grid_;
    QVBoxLayout* layout_;
    QLabel* title_;
    CustomItem* custom_ = nullptr;
    // Waits for typing to pause, then counts the typed amount as a click on its tile.
    QTimer* typingPause_;
    // Numbers the reloads: only the latest one's reply fills the grid.
    quint64 latestReload_ = 0;
};
