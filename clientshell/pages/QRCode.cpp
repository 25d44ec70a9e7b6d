/*
 * Shows the current order's QR picture and amount, and keeps the code valid for kValidMs after
 * each accepted payment reply. The expiry timer restarts on every accepted reply. When it fires,
 * onExpired swaps in the refresh picture and clears valid_. The reply's pay code goes into the
 * process-wide currentPayCode. The panel never asks for a code itself: the page that owns it wires
 * the refresh button and feeds onPayReply.
 */
#include "pages/QRCode.h"

#include <QDebug>
#include <QJsonObject>

#include "core/JsonValue.h"
#include "widgets/Fonts.h"

// A function-local static, built on the first call and then shared by every caller, so the writer
// and the reader reach the same object.
_MT_SAFE_<std::string>& currentPayCode() {
    static _MT_SAFE_<std::string> payCode;
    return payCode;
}

QRCode::QRCode(QWidget* parent)
    : Widget<QHBoxLayout>(parent),
      picture_(new ImgWrapper<QVBoxLayout>(this, false)),
      right_(new QVBoxLayout),
      amount_(new QLabel(this)),
      hint_(new QLabel(this)),
      refresh_(new QPushButton(QStringLiteral("刷新二维码"), this)),
      expiry_(new QTimer(this)) {
    setProperty("class", "QRCodePanel");
    setAttribute(Qt::WA_StyledBackground);
    layout_->setContentsMargins(20, 20, 0, 0);
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* left = new QVBoxLayout;
    picture_->setFixedSize(140, 140);
    picture_->imageButton()->setFixedSize(140, 140);
    picture_->imageButton()->setIconSize(QSize(140, 140));
    picture_->imageButton()->setProperty("class", "QRCode");
    left->addWidget(picture_);
    refresh_->setCursor(Qt::PointingHandCursor);
    refresh_->setFont(namedFont("t18"));
    refresh_->setStyleSheet(
        QStringLiteral("QPushButton{background-color:rgba(0, 0, 0, 0); color:white;}"
                       "                QPushButton:hover{color:#ff4b33;}"));
    left->addWidget(refresh_);
    layout_->addLayout(left);

    right_->setSpacing(10);
    right_->setContentsMargins(35, 20, 0, 0);
    amount_->setText(QStringLiteral("共支付：<font color=#fb8304 size='10'><b> 0元</b></font>"));
    amount_->setStyleSheet(QStringLiteral("color:white;"));
    amount_->setFont(namedFont("t18"));
    hint_->setText(hintText_);
    hint_->setStyleSheet(QStringLiteral("color:white"));
    hint_->setFont(namedFont("t18"));
    hint_->setWordWrap(true);
    right_->addWidget(amount_);
    right_->addWidget(hint_);
    layout_->addLayout(right_);

    connect(expiry_, &QTimer::timeout, this, &QRCode::onExpired);
}

void QRCode::onPayReply(int amount, int /*paymentType*/, int result, const QByteArray& text) {
    // Only negative results are dropped here; any other result goes on to the parse.
    if (result < 0) return;
    const std::optional<QJsonObject> reply = jsonvalue::parseObject(text);
    if (!reply) {
        qDebug("QR panel: the payment reply is no JSON object");
        return;
    }
    const QString payCode = jsonvalue::textOf(*reply, "paycode");
    const QString picture = jsonvalue::textOf(*reply, "qrcodeUrl");
    // Both fields are needed together: a code without a picture, or the reverse, would leave the
    // screen and currentPayCode out of step.
    if (payCode.isEmpty() || picture.isEmpty()) {
        qDebug("QR panel: the payment reply lacks its pay code or picture");
        return;
    }
    amount_->setText(amountPrefix_ + QString::number(amount) + amountSuffix_);
    currentPayCode().set(payCode.toStdString());
    loadRemoteImage(picture_, picture, false);
    valid_ = true;
    // Each accepted reply gets the full 120000 ms. For example, a new code arriving 100 s into the
    // old one's life stays valid until 220 s.
    expiry_->stop();
    expiry_->start(kValidMs);
}

void QRCode::onExpired() {
    // Stopped so the timer does not fire every 120 s over the refresh picture. With valid_ false,
    // the refresh button and showPage ask for a new code.
    expiry_->stop();
    picture_->setImageIcon(QIcon(refreshPicture_));
    valid_ = false;
}
