// The recharge page's QR panel: the service's QR picture of the current order, the amount to
// pay and a refresh once the code has expired.
#pragma once

#include <QByteArray>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

#include "core/MtSafe.h"
#include "widgets/ImgWrapper.h"

// The "paycode" of the QR code on screen: the panel writes it on the GUI thread, the recharge
// check reads it on its own; both hold its lock.
_MT_SAFE_<std::string>& currentPayCode();

class QRCode : public Widget<QHBoxLayout> {
    Q_OBJECT

  public:
    static constexpr int kValidMs = 120000;

    explicit QRCode(QWidget* parent = nullptr);

    // A ChargeMoney2 reply (its result and a copy of its text) for the amount: a JSON object
    // with "paycode" and "qrcodeUrl" shows the new code for 120 s; anything else changes
    // nothing.
    void onPayReply(int amount, int paymentType, int result, const QByteArray& text);
    // The code has expired: the refresh picture shows in its place.
    void onExpired();

    // Whether the code shown has not expired yet.
    bool valid() const { return valid_; }
    ImgWrapper<QVBoxLayout>* picture() const { return picture_; }
    QLabel* amountLabel() const { return amount_; }
    QPushButton* refreshButton() const { return refresh_; }
    QTimer* expiryTimer() const { return expiry_; }

  private:
    ImgWrapper<QVBoxLayout>* picture_;
    QVBoxLayout* right_;
    QLabel* amount_;
    QLabel* hint_;
    QPushButton* refresh_;
    const QString refreshPicture_ = QStringLiteral(":/icons/recharge/refresh.png");
    QTimer* expiry_;
    const QString hintText_ = QStringLiteral(
        "请使用微信、支付宝扫码支付<p style='line-height:150%'><img src = ':/icons/recharge/wechat_icon.png'/> "
        "<img src = ':/icons/recharge/alipay_icon.png'/></p>");
    const QString amountPrefix_ = QStringLiteral("共支付：<font color=#f84f19 size='22'><b>");
    const QString amountSuffix_ = QStringLiteral("元</b></font>");
    bool valid_ = false;
};
