/*
 * Assembles the recharge page and drives its orders. The user card spans the grid's left column, a
 * scroll area holds the banners, tiers and payment choice, and the QR panel and gift entry are
 * placed by hand. Tier, payment and refresh clicks call pay, which numbers the request, calls
 * ChargeMoney2 on a worker and passes only the latest reply, on the GUI thread, to the QR panel
 * through SigRefreshQRCode. The RechargeCheck runs while the page is visible and refreshes the
 * user card; the card's switch to pre-sale opens the congratulation dialog. CheckGift, also on a
 * worker, sets the gift entry's address and visibility.
 */
#include "pages/Recharge.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QUrl>

#include "core/APIWrapper.h"
#include "core/Analytics.h"
#include "core/CoreLinkApi.h"
#include "core/CoreLinkCallbacks.h"
#include "core/CurrentUser.h"
#include "core/JsonValue.h"
#include "core/Workers.h"
#include "pages/Banners.h"
#include "pages/Gift.h"
#include "pages/OVUserInfo.h"
#include "pages/Payment.h"
#include "pages/QRCode.h"
#include "pages/RechargeCheck.h"
#include "pages/RechargeStall.h"
#include "widgets/BaseDlg.h"
#include "widgets/Fonts.h"
#include "widgets/WidgetHelpers.h"

namespace {

constexpr char kPageName[] = "recharge";
// The 300 tier is the one whose buyer, while not pre-sale, gets the gift choice. pay sends
// kDeviceGiftCode for it only when the device gift is checked.
constexpr int kDeviceGiftAmount = 300;
constexpr int kDeviceGiftCode = 5;

// Only web pages open: a target of another scheme could start a program on the user's PC.
bool isWebAddress(const QUrl& address) {
    const QString scheme = address.scheme().toLower();
    return address.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

// Banners, card, stall and payment are made without a parent and get one when added to grid_ or
// contentLayout_. The two dialogs are deleted in the destructor.
Recharge::Recharge(QWidget* parent)
    : Page(parent),
      banners_(new Banners(2)),
      userCard_(new OVUserInfo),
      scrollArea_(new QScrollArea(this)),
      content_(new QWidget),
      contentLayout_(new QVBoxLayout(content_)),
      stall_(new RechargeStall),
      payment_(new Payment),
      qrCode_(new QRCode(this)),
      giftGroup_(new QButtonGroup(this)),
      grid_(new QGridLayout(this)),
      giftEntry_(new QPushButton(this)) {
    setObjectName(QStringLiteral("Recharge"));
    setProperty("class", "Recharge");
    title = QStringLiteral("星贝充值");
    loadStyleSheet(this, QStringLiteral("recharge"));

    grid_->setSpacing(0);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Spans two rows, so the card fills the left column beside row 1's scroll area; nothing is
    // placed in row 0 of column 1.
    grid_->addWidget(userCard_, 0, 0, 2, 1);
    scrollArea_->setProperty("class", "Recharge");
    scrollArea_->setFrameShape(QFrame::NoFrame);
    grid_->addWidget(scrollArea_, 1, 1);
    content_->setProperty("class", "Recharge");
    scrollArea_->setWidget(content_);
    scrollArea_->setWidgetResizable(true);
    contentLayout_->setContentsMargins(20, 0, 0, 0);
    contentLayout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    contentLayout_->setSpacing(15);

    banners_->mainLayout()->setContentsMargins(0, 17, 0, 0);
    banners_->mainLayout()->setSpacing(17);
    contentLayout_->addWidget(banners_);
    stall_->titleLabel()->setText(
        QStringLiteral("<b>首充赠送会员，畅玩海量游戏</b><font style=\" font-size:18px;\">"
                       "&nbsp;&nbsp;&nbsp;单次充值满50成为永久会员</font>"));
    contentLayout_->addWidget(stall_);
    contentLayout_->addWidget(payment_);

    // qrCode_ and giftEntry_ are children in no layout, so resizeEvent has to keep moving them.
    qrCode_->setFixedSize(475, 205);

    // Must run before anything reads deviceGift_ or giftLabel_: pay and the congratulation dialog
    // dereference them.
    createChooseGiftDlg();
    createGiftDlg();

    giftEntry_->setFlat(true);
    giftEntry_->setFixedSize(174, 121);
    // width() is the page's width before its first resize; resizeEvent moves the entry again.
    giftEntry_->move(width() - 174, 258);
    giftEntry_->setIcon(QIcon(QStringLiteral(":/icons/recharge/gift.png")));
    giftEntry_->setIconSize(giftEntry_->size());
    giftEntry_->setStyleSheet(QStringLiteral("background-color:rgba(0, 0, 0, 0);"));
    giftEntry_->hide();
    connect(giftEntry_, &QPushButton::clicked, this, &Recharge::slotOpenGiftUrl);

    connect(userCard_, &OVUserInfo::SigBecamePresell, this, &Recharge::slotShowCongratulationDlg);
    // Replies reach the QR panel only through this connection, after pay's check of the request
    // number.
    connect(this, &Recharge::SigRefreshQRCode, qrCode_, &QRCode::onPayReply);
    connect(stall_->group(), qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
            &Recharge::slotRechargeItemClicked);
    connect(payment_->group(), qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
            &Recharge::slotPaymentClicked);
    connect(this, &Recharge::SigShowGiftEntry, giftEntry_, &QPushButton::setVisible);
    connect(qrCode_->refreshButton(), &QPushButton::clicked, this, &Recharge::slotOnRefreshButtonClicked);

    OVUserInfo* card = userCard_;
    check_ = std::make_unique<RechargeCheck>([card] { card->refresh(); });

    (*PageRegistry::instance())[kPageName] = this;
}

Recharge::~Recharge() {
    // The check's thread reads the user card: it ends before the card goes with the page.
    check_.reset();
    // Unregisters only if the name still maps to this page, so another page registered under the
    // same name stays.
    auto& pages = *PageRegistry::instance();
    if (const auto found = pages.find(kPageName); found != pages.end() && found->second == this) pages.erase(found);
    delete giftDialog_;
    delete chooseGiftDialog_;
}

void Recharge::showPage() {
    setVisible(true);
    // Paired with the stop in setVisible(false), so the check runs only while the page is shown.
    check_->start();
    // The page's own code is a WeChat one, whichever payment was chosen before.
    if (!qrCode_->valid()) pay(getMoney(stall_->group()->checkedButton()), Payment::kWechat, false);
    checkGiftQualification();
}

// The listener holds a QPointer, so a sign-in after the page is gone does nothing.
void Recharge::startUp() {
    banners_->startFetching();
    QPointer<Recharge> self(this);
    CurrentUser::getInstance()->addListener([self] {
        if (self) self->loginStatusEvent();
    });
}

void Recharge::setVisible(bool visible) {
    // The null test covers calls made before the constructor has created check_ and after the
    // destructor has reset it.
    if (!visible && check_) check_->stop();
    Page::setVisible(visible);
}

void Recharge::resizeEvent(QResizeEvent* event) {
    // The panel sits 475 from the right and 245 up from the bottom, and the entry sits flush right
    // at y 258. For example, a 1000×700 page puts the panel at (525, 455) and the 174-wide entry
    // at (826, 258).
    qrCode_->move(width() - 475, height() - 245);
    giftEntry_->move(width() - giftEntry_->width(), 258);
    event->accept();
}

void Recharge::loginStatusEvent() {
    // Only a sign-in reloads the tiers; a sign-out leaves them as they were.
    if (CurrentUser::getInstance()->isLogin()) stall_->reload();
}

int Recharge::getMoney(const QAbstractButton* button) {
    if (!button) return 0;
    // inherits tests the class name through Qt's meta-object system, so each static_cast is
    // reached only for its own type. Any other button gives 0, which pay refuses.
    if (button->inherits("StallItem")) return static_cast<const StallItem*>(button)->amount();
    if (button->inherits("CustomItem")) return static_cast<const CustomItem*>(button)->value();
    return 0;
}

// With no payment button checked, typeOf's default makes this WeChat.
int Recharge::checkedPaymentType() const { return Payment::typeOf(payment_->group()->checkedButton()); }

void Recharge::slotRechargeItemClicked(QAbstractButton* button) {
    // A tier click with no payment chosen places no order and leaves lastAmount_ unchanged.
    if (!payment_->group()->checkedButton()) return;
    const int amount = getMoney(button);
    // The gift choice opens on every click of the 300 tier, repeated ones too, because this comes
    // before the duplicate test.
    if (amount == kDeviceGiftAmount && !CurrentUser::getInstance()->preSell()) slotShowGiftChoose();
    // Clicking the same amount again orders nothing: 300 then 300 opens the gift choice twice but
    // orders once.
    if (amount == lastAmount_) return;
    lastAmount_ = amount;
    pay(amount, checkedPaymentType(), true);
}

void Recharge::slotPaymentClicked(QAbstractButton* button) {
    if (!stall_->group()->checkedButton()) return;
    const int paymentType = Payment::typeOf(button);
    // lastPaymentType_ starts at 0, which typeOf never returns, so the first method click always
    // orders.
    if (paymentType == lastPaymentType_) return;
    lastPaymentType_ = paymentType;
    pay(getMoney(stall_->group()->checkedButton()), paymentType, true);
}

void Recharge::slotOnRefreshButtonClicked() {
    // Ignored while the code is valid; the button acts only after onExpired.
    if (qrCode_->valid()) return;
    pay(getMoney(stall_->group()->checkedButton()), checkedPaymentType(), true);
}

void Recharge::pay(int amount, int paymentType, bool report) {
    // A zero or negative amount stops here, before the number advances, so a pending reply is
    // still shown.
    if (amount <= 0) {
        qDebug("recharge: no amount chosen, no order placed");
        return;
    }
    // For example, 300 for a user who is not pre-sale, with the device gift checked, sends 5; with
    // currencyGift_ checked, or for any other amount, it sends 0.
    const int giftCode =
        amount == kDeviceGiftAmount && !CurrentUser::getInstance()->preSell() && deviceGift_->isChecked()
            ? kDeviceGiftCode
            : 0;
    // Advanced on the GUI thread only. The copy captured here is compared with latestPayment_ as
    // it stands when the reply arrives.
    const quint64 serial = ++latestPayment_;
    if (report) uploadAct(paymentType);
    QPointer<Recharge> self(this);
    runDetached([self, amount, paymentType, giftCode, serial] {
        const std::string token = APIWrapper::instance()->token();
        const char* text = nullptr;
        unsigned int length = 0;
        const int result = coreLink().ChargeMoney2(token.c_str(), static_cast<unsigned>(amount), paymentType,
                                                   giftCode, &text, &length);
        // The text belongs to CoreLink and is copied on the worker right after the call. Nothing
        // is copied unless the call returned 0 with a text.
        const QByteArray copy = result == 0 && text ? QByteArray(text, static_cast<int>(length)) : QByteArray();
        onGuiThread(self, [amount, paymentType, result, copy, serial](Recharge* page) {
            // A reply to a choice the user has since changed would show a code for the wrong
            // amount or method: only the latest request's reply counts.
            if (serial != page->latestPayment_) {
                qDebug("recharge: the reply to an earlier choice is dropped");
                return;
            }
            emit page->SigRefreshQRCode(amount, paymentType, result, copy);
        });
    });
}

void Recharge::uploadAct(int paymentType) {
    // The amount field is the checked tier's group id plus one, not the money. With no tier
    // checked, checkedId() is -1, so this sends 0.
    analytics().uploadEvent(
        "PC_recharge_page",
        QJsonObject{{"recharge_page_amount", QString::number(stall_->group()->checkedId() + 1)},
                    {"recharge_page_paymenttype", QString::number(paymentType)}});
}

QString Recharge::giftUrl() const {
    // The write in checkGiftQualification's callback and this read both hold giftUrlLock_, and a
    // copy is returned.
    std::lock_guard lock(giftUrlLock_);
    return giftUrl_;
}

void Recharge::checkGiftQualification() {
    QPointer<Recharge> self(this);
    runDetached([self] {
        const std::string token = APIWrapper::instance()->token();
        const char* text = nullptr;
        unsigned int length = 0;
        const int result = coreLink().CheckGift(token.c_str(), &text, &length);
        std::optional<QJsonObject> reply;
        // A negative result, no text, or a reply that is not a JSON object all count as no offer.
        if (result >= 0 && text) reply = jsonvalue::parseObject(text, static_cast<qsizetype>(length));
        // The offer rests on the reply being an object, not on click_url: an object without that
        // field shows the entry with an empty address, which slotOpenGiftUrl refuses.
        const bool offered = reply.has_value();
        const QString address = offered ? jsonvalue::textOf(*reply, "click_url") : QString();
        onGuiThread(self, [offered, address](Recharge* page) {
            // With no offer, the old address stays but the entry hides, so it cannot be clicked.
            if (offered) {
                std::lock_guard lock(page->giftUrlLock_);
                page->giftUrl_ = address;
            }
            emit page->SigShowGiftEntry(offered);
        });
    });
}

void Recharge::slotOpenGiftUrl() {
    // StrictMode turns malformed text into an invalid URL, which isWebAddress then rejects.
    const QUrl address(giftUrl(), QUrl::StrictMode);
    if (!isWebAddress(address)) {
        qDebug("recharge: the gift page is not a web page and is not opened");
        return;
    }
    // Encoded from UTF-8: a Chinese path or query reaches the browser whole.
    openUrlCallback(address.toEncoded().constData());
}

void Recharge::slotShowGiftChoose() {
    chooseGiftDialog_->prepare();
    chooseGiftDialog_->exec();
}

void Recharge::slotShowCongratulationDlg() {
    QAbstractButton* checked = stall_->group()->checkedButton();
    // Only a tier tile qualifies: the other-amount tile, or no choice at all, shows no dialog.
    if (!checked || !checked->inherits("StallItem")) return;
    checkGiftQualification();
    const auto* tier = static_cast<const StallItem*>(checked);
    if (tier->amount() == kDeviceGiftAmount) {
        giftLabel_->setText(deviceGift_->isChecked() ? QStringLiteral("获得赠品 <font color=#bb9100>无线键鼠一套</font>")
                                                     : QStringLiteral("获得赠品 <font color=#bb9100>60星贝</font>"));
        // Set, not added: however many congratulations came, one click opens the page once.
        giftRequest_.first.callback = [this] { slotOpenGiftUrl(); };
    } else {
        giftLabel_->setText(QStringLiteral("获得赠品 <font color=#bb9100>") + tier->giftText() +
                            QStringLiteral("</font>"));
    }
    giftRequest_.result = 1;
    giftDialog_->prepare();
    giftDialog_->exec();
    // Runs after exec returns, so the 300 tier's gift page opens only once the dialog is closed.
    giftRequest_.runChosenCallback();
    stall_->reload();
}

void Recharge::createChooseGiftDlg() {
    // No button flag is set, so the choice dialog is closed through its own close button.
    chooseGiftRequest_.buttons = 0;
    chooseGiftDialog_ = new BaseDlg(&chooseGiftRequest_);
    chooseGiftDialog_->setObjectName(QStringLiteral("ChooseGiftDlg"));
    chooseGiftDialog_->setWindowTitle(QStringLiteral("请选择赠品"));
    chooseGiftDialog_->setFixedSize(360, 250);

    auto* content = new QWidget(chooseGiftDialog_);
    content->setFixedSize(360, 225);
    content->setStyleSheet(QStringLiteral("background-color:rgba(0, 0, 0, 0);"));
    auto* close = new QPushButton(content);
    close->setObjectName(QStringLiteral("CloseButton"));
    close->setGeometry(323, 1, 36, 36);
    close->setStyleSheet(
        QStringLiteral("QPushButton{background-color:rgba(0, 0, 0, 0);border: 0px;image: url(:/icons/msgbox_close.png); "
                       "width:18px;}QPushButton:hover{image: url(:/icons/msgbox_close_hover.png);width:18px;}"));
    connect(close, &QPushButton::clicked, chooseGiftDialog_, &QDialog::close);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* heading = new QLabel(QStringLiteral("请选择赠品"), content);
    heading->setFont(namedFont("t24"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setFixedWidth(294);
    column->addSpacing(36);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addSpacing(15);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // Created here rather than in the initializer list, so deviceGift_ stays null until the
    // constructor calls this.
    currencyGift_ = new Gift(content);
    deviceGift_ = new Gift(content);
    const struct {
        Gift* gift;
        const char* text;
        const char* icon;
    } gifts[] = {{currencyGift_, "60星贝", ":/icons/recharge/gift_xingbei.png"},
                 {deviceGift_, "无线键鼠x1", ":/icons/recharge/gift_device.png"}};
    for (const auto& entry : gifts) {
        entry.gift->setText(QString::fromUtf8(entry.text));
        entry.gift->setIcon(QIcon(QLatin1String(entry.icon)));
        entry.gift->setFixedSize(135, 127);
        // The bound of the picture: the pictures themselves leave the name the tile's bottom.
        entry.gift->setIconSize(QSize(135, 127));
        giftGroup_->addButton(entry.gift);
        row->addWidget(entry.gift);
    }
    giftGroup_->setExclusive(true);
    // Exclusive, with the currency gift checked at first. pay tests only deviceGift_, so any other
    // state counts as the currency gift.
    currencyGift_->setChecked(true);
    column->addLayout(row);
    // Inserted at index 0 of the dialog's own layout, above what BaseDlg put there; the cast
    // relies on that layout being a QBoxLayout.
    static_cast<QBoxLayout*>(chooseGiftDialog_->layout())->insertWidget(0, content);
}

void Recharge::createGiftDlg() {
    // A single button, also the default, whose caption and colours must be set before BaseDlg is
    // built from the request.
    giftRequest_.buttons = kFirstButton;
    giftRequest_.defaultButton = kFirstButton;
    giftRequest_.first.caption = QStringLiteral("马上领取");
    giftRequest_.first.background = "#ff4444";
    giftRequest_.first.hoverBackground = "#db2121";
    giftDialog_ = new BaseDlg(&giftRequest_);
    giftDialog_->setObjectName(QStringLiteral("GiftDlg"));
    giftDialog_->setWindowTitle(QStringLiteral("获得赠品"));
    giftDialog_->setFixedSize(327, 244);

    auto* content = new QWidget(giftDialog_);
    content->setFixedSize(327, 181);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* picture = new QPushButton(content);
    picture->setFlat(true);
    picture->setFixedSize(327, 130);
    // The picture is a button only to draw its icon; it lets mouse events through.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setIcon(QIcon(QPixmap(QStringLiteral(":/icons/recharge/become_vip.png"))
                               .scaled(327, 130, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    picture->setIconSize(QSize(327, 130));
    column->addWidget(picture);
    giftLabel_ = new QLabel(QStringLiteral("获得赠品 "), content);
    giftLabel_->setFixedWidth(327);
    giftLabel_->setAlignment(Qt::AlignCenter);
    giftLabel_->setContentsMargins(0, 9, 0, 0);
    giftLabel_->setFont(namedFont("t18"));
    column->addWidget(giftLabel_);
    static_cast<QBoxLayout*>(giftDialog_->layout())->insertWidget(0, content);
}
