// The recharge page of the sub-window ("recharge"): the user card, the banners of place 2,
// the tiers, the payment choice and the QR panel of the current order, the gift entry, the
// choice of the 300 tier's gift and the congratulation of a new member.
#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QByteArray>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>
#include <mutex>

#include "core/MsgBoxParam.h"
#include "widgets/Page.h"

class Banners;
class BaseDlg;
class Gift;
class OVUserInfo;
class Payment;
class QRCode;
class RechargeCheck;
class RechargeStall;

class Recharge : public Page {
    Q_OBJECT

  public:
    explicit Recharge(QWidget* parent = nullptr);
    ~Recharge() override;

    // Each showing: the recharge check runs while the page is visible, a code is asked for
    // when none is valid, and the gift entry is checked again.
    void showPage() override;
    // On the start-up worker: the banners are fetched and the tiers follow every sign-in.
    void startUp() override;
    void setVisible(bool visible) override;

    // The amount of a tier tile, of the other-amount tile, or 0.
    static int getMoney(const QAbstractButton* button);

    Banners* banners() const { return banners_; }
    OVUserInfo* userCard() const { return userCard_; }
    RechargeStall* stall() const { return stall_; }
    Payment* payment() const { return payment_; }
    QRCode* qrCode() const { return qrCode_; }
    RechargeCheck* rechargeCheck() const { return check_.get(); }
    BaseDlg* giftDialog() const { return giftDialog_; }
    BaseDlg* chooseGiftDialog() const { return chooseGiftDialog_; }
    QLabel* giftLabel() const { return giftLabel_; }
    Gift* currencyGift() const { return currencyGift_; }
    Gift* deviceGift() const { return deviceGift_; }
    QPushButton* giftEntry() const { return giftEntry_; }
    QString giftUrl() const;

  signals:
    // The reply of the latest payment request: its amount, type, result and a copy of its text.
    void SigRefreshQRCode(int amount, int paymentType, int result, QByteArray text);
    void SigShowGiftEntry(bool visible);

  public slots:
    void loginStatusEvent();
    void slotShowCongratulationDlg();
    void slotOpenGiftUrl();
    void slotShowGiftChoose();
    void slotPaymentClicked(QAbstractButton* button);
    void slotRechargeItemClicked(QAbstractButton* button);
    void slotOnRefreshButtonClicked();
    // Asks CoreLink for the gift page on a worker; the entry shows when it answered one.
    void checkGiftQualification();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void createChooseGiftDlg();
    void createGiftDlg();
    // Asks for a new QR code on a worker, whatever the amount (0 with no tier and no typed
    // amount). The values are taken here, on the GUI thread.
    void pay(int amount, int paymentType, bool report);
    void uploadAct(int paymentType);
    int checkedPaymentType() const;

    Banners* banners_;
    OVUserInfo* userCard_;
    QScrollArea* scrollArea_;
    QWidget* content_;
    QVBoxLayout* contentLayout_;
    RechargeStall* stall_;
    Payment* payment_;
    QRCode* qrCode_;
    _MSGBOX_PARAM_ giftRequest_;
    BaseDlg* giftDialog_ = nullptr;
    QLabel* giftLabel_ = nullptr;
    _MSGBOX_PARAM_ chooseGiftRequest_;
    BaseDlg* chooseGiftDialog_ = nullptr;
    Gift* currencyGift_ = nullptr;
    Gift* deviceGift_ = nullptr;
    QButtonGroup* giftGroup_;
    QGridLayout* grid_;
    int lastAmount_ = 0;
    int lastPaymentType_ = 0;
    QPushButton* giftEntry_;
    // Numbers the payment requests: only the latest one's reply is shown.
    quint64 latestPayment_ = 0;
    mutable std::mutex giftUrlLock_;
    QString giftUrl_;
    std::unique_ptr<RechargeCheck> check_;
};
