/*
 * Builds the phone-binding dialog that the WeChat and QQ variants share; they differ only in
 * platform number, prompt and stored data. The sign-in dialog first stores the refused sign-in's
 * data. The bind button then builds a request from the stored openid plus the typed number and
 * code, and sends it on a detached worker. The answer returns to the GUI thread through a guarded
 * pointer: a success records the user even if the dialog is gone, and finishBind either closes the
 * dialog or shows the failure.
 */
#include "signin/BindPhone.h"

#include <QDebug>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/JsonValue.h"
#include "core/MsgBoxParam.h"
#include "core/Workers.h"
#include "signin/SignInWidgets.h"
#include "signin/SmsCode.h"
#include "widgets/Fonts.h"
#include "widgets/MsgBox.h"
#include "widgets/TitleBar.h"
#include "widgets/Toast.h"
#include "widgets/WidgetHelpers.h"

namespace {

// The service's status for a number that already belongs to another WeChat or QQ account.
constexpr int kBoundElsewhere = 10006;

}  // namespace

// Has no parent widget, so it centres itself on the screen and loads the sign-in style sheet
// itself.
BindPhoneDialog::BindPhoneDialog(int platform, const QString& boundElsewherePrompt)
    : QDialog(nullptr), platform_(platform), boundElsewherePrompt_(boundElsewherePrompt) {
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    setModal(true);
    setWindowTitle(QStringLiteral("绑定手机号"));
    setFixedSize(376, 480);
    centerOnScreen(this);
    setProperty("class", QStringLiteral("Login"));
    loadStyleSheet(this, QStringLiteral("login"));

    mainLayout_ = new QVBoxLayout(this);
    mainLayout_->setSpacing(0);
    mainLayout_->setContentsMargins(0, 0, 0, 0);
    mainLayout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    titleBar_ = new TitleBar(this);
    titleBar_->setAutoFillBackground(true);
    titleBar_->addCloseButton();
    // Closing from the title bar goes through resetAndClose, like every other way out: the button
    // comes back on and the code is cleared.
    titleBar_->setCallback([this] { resetAndClose(); });
    titleLabel_ = signin::addTitle(titleBar_, QStringLiteral("绑定手机号"), QStringLiteral("Title"));
    mainLayout_->addWidget(titleBar_);

    promptLayout_ = new QVBoxLayout;
    promptLayout_->setSpacing(0);
    promptLayout_->setContentsMargins(0, 44, 0, 0);
    promptLayout_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    promptLabel_ = new QLabel(QStringLiteral("为了您当前的账号安全,请绑定手机号"), this);
    promptLabel_->setAutoFillBackground(true);
    QFont promptFont(QStringLiteral("SimHei"));
    promptFont.setPixelSize(16);
    promptLabel_->setFont(promptFont);
    promptLabel_->setWordWrap(true);
    promptLabel_->setStyleSheet(QStringLiteral("color:#C4041C; background-color:rgba(0, 0, 0, 0);"));
    promptLabel_->setFixedSize(300, 50);
    promptLayout_->addWidget(promptLabel_);
    mainLayout_->addLayout(promptLayout_);

    inputLayout_ = new QVBoxLayout;
    inputLayout_->setSpacing(0);
    inputLayout_->setContentsMargins(0, 55, 0, 0);
    inputLayout_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    mainLayout_->addLayout(inputLayout_);
    // sms_ is filled only by buildInputPanel, so this call must come before sms_.page and
    // sms_.phoneEdit are used on the next lines.
    buildInputPanel();
    inputLayout_->addWidget(sms_.page);
    sms_.phoneEdit->setFocus();

    bindButton_ = new QPushButton(QStringLiteral("立即绑定"), this);
    bindButton_->setCursor(Qt::PointingHandCursor);
    bindButton_->setFont(namedFont("t18"));
    bindButton_->setObjectName(QStringLiteral("LoginButton"));
    bindButton_->setFixedSize(280, 38);
    inputLayout_->addWidget(bindButton_, 0, Qt::AlignHCenter);
    connect(bindButton_, &QPushButton::clicked, this, &BindPhoneDialog::slotCommitBind);
}

// Only a toast whose parent is this dialog is released. A toast that belongs to another dialog
// stays.
BindPhoneDialog::~BindPhoneDialog() {
    // The next binding dialog gets a toast of its own.
    if (BindMsgPop::current() && BindMsgPop::current()->parent() == this) BindMsgPop::release();
}

void BindPhoneDialog::buildInputPanel() {
    // Failures of the code request also go through showFailure, so a number bound elsewhere gets
    // the same prompt here as when binding.
    SmsCodeKind kind;
    kind.kind = 1;
    kind.purpose = "yzm_mobile_check";
    kind.requestLogLine = "********************check：";
    kind.countdownSuffix = texts::kResendSuffix;
    kind.emptyNumberText = QStringLiteral("手机号不能为空");
    kind.toast = showBindToast;
    kind.showFailure = [this](const LastErrorText& error) { showFailure(error); };
    sms_ = signin::buildSmsCodeBlock(this, signin::SmsCodeLook::SignIn, std::move(kind));
}

void BindPhoneDialog::storeLoginData(const QString& identity, const QByteArray& request, const QByteArray& userInfo,
                                     const QString& unionId) {
    identity_ = identity;
    request_ = request;
    userInfo_ = userInfo;
    unionId_ = unionId;
    // The binding toast starts hidden once the data has arrived.
    BindMsgPop::instance(this)->hide();
}

QByteArray BindPhoneDialog::bindingRequest(const QString& mobile, const QString& code) const {
    // A stored request that is not a JSON object gives an empty result, and slotCommitBind takes
    // that as nothing to send.
    const std::optional<QJsonObject> stored = jsonvalue::parseObject(request_);
    if (!stored) return QByteArray();
    // Only openid is taken from the stored request, and a missing openid becomes an empty string.
    // userInfo goes in as one string value, not as nested JSON.
    QJsonObject binding{
        {"openid", stored->value(QStringLiteral("openid")).toString()},
        {"platform", platform_},
        {"mobile", mobile},
        {"yzm_code", code},
        {"userInfo", QString::fromUtf8(userInfo_)},
    };
    // Only platform 3 (QQ) adds the union id, under relation_id. The WeChat dialog stores an empty
    // union id anyway.
    if (platform_ == 3) binding.insert(QStringLiteral("relation_id"), unionId_);
    // Compact output puts the whole request on one line, for example
    // {"openid":"o1","platform":4,...}.
    return QJsonDocument(binding).toJson(QJsonDocument::Compact);
}

void BindPhoneDialog::slotCommitBind() {
    // If either field is empty, the dialog stops before any request. The message goes to
    // popupBindMsgW as the wide-string argument of a "%ls" format.
    if (sms_.phoneEdit->text().isEmpty() || sms_.codeEdit->text().isEmpty()) {
        popupBindMsgW(L"%ls", L"手机号或验证码不能为空！");
        return;
    }
    const QByteArray request = bindingRequest(sms_.phoneEdit->text(), sms_.codeEdit->text());
    if (request.isEmpty()) {
        qDebug("binding: the stored sign-in request is no JSON object, nothing sent");
        return;
    }
    // The button stays off until finishBind or resetAndClose, so only one binding runs from this
    // dialog at a time.
    bindButton_->setEnabled(false);
    // The worker captures only copies (std::string values, the request bytes) and a QPointer,
    // never the widgets, because the dialog may be closed or deleted before it ends.
    runDetached([guard = QPointer<BindPhoneDialog>(this), identity = identity_.toStdString(), request,
                 mobile = sms_.phoneEdit->text().toStdString(), code = sms_.codeEdit->text().toStdString()] {
        WorkerResult result;
        APIWrapper::instance()->WechatQQLogin(identity, request, mobile, code, &result);
        // The error is read on the worker that made the failing call, right after that call. A
        // success carries an empty error.
        const LastErrorText error = result.result < 0 ? readLastError() : LastErrorText();
        deliverToGui(guard, [result, error](BindPhoneDialog* dialog) {
            // CoreLink has signed the user in: that stands whether or not anyone still looks.
            if (result.result >= 0) recordSignedInUser(result.text);
            // dialog is null when the dialog was deleted while the worker ran; in that case only
            // the recording above happens.
            if (dialog) dialog->finishBind(result, error);
        });
    });
}

void BindPhoneDialog::finishBind(const WorkerResult& result, const LastErrorText& error) {
    bindButton_->setEnabled(true);
    // The button comes back on first, so a failure leaves the user free to try again.
    if (result.result < 0) {
        showFailure(error);
        return;
    }
    qDebug("binding signed in");
    emit sigShowLogin(false);
    resetAndClose();
}

void BindPhoneDialog::showFailure(const LastErrorText& error) {
    // The message box blocks until the user answers. A result of 0 marks that the user wants to
    // sign in with the number, tells the sign-in dialog and closes. Any other answer clears both
    // inputs so another number can be typed.
    if (error.code == kBoundElsewhere) {
        qDebug().noquote() << "*****************10006" << error.message;
        _MSGBOX_PARAM_ request;
        // request.text points into this local byte array, so the array must outlive runMessageBox.
        // The prompt is converted to the local 8-bit encoding.
        const QByteArray text = boundElsewherePrompt_.toLocal8Bit();
        request.text = text.constData();
        request.buttons = kBothButtons;
        request.defaultButton = kFirstButton;
        request.first.caption = QStringLiteral("是");
        request.second.caption = QStringLiteral("否");
        runMessageBox(&request);
        if (request.result == 0) {
            wantsSignInBack_ = true;
            emit sigShowLogin(true);
            resetAndClose();
        } else {
            clearInputs();
        }
        return;
    }
    qDebug().noquote() << "*****************get error" << error.type << error.code << error.message;
    // Every other failure becomes a toast with the sign-in error text for that error.
    showBindToast(signInErrorText(error));
}

void BindPhoneDialog::clearInputs() {
    sms_.codeEdit->clear();
    sms_.phoneEdit->clear();
}

// Clears only the code; the number stays in its field.
void BindPhoneDialog::resetAndClose() {
    bindButton_->setEnabled(true);
    sms_.codeEdit->clear();
    close();
}

// Platform 4, WeChat: the identity is the union id, and no relation_id is sent.
BindPhone::BindPhone()
    : BindPhoneDialog(4, QStringLiteral("该手机号已绑定其他微信,是否使用当前手机号直接登录")) {
    setObjectName(QStringLiteral("BindPhone"));
}

void BindPhone::setLoginData(const QString& unionId, const QByteArray& request, const QByteArray& userInfo) {
    storeLoginData(unionId, request, userInfo, QString());
}

QQBindPhone::QQBindPhone() : BindPhoneDialog(3, QStringLiteral("该手机号已绑定其他QQ,是否使用当前手机号直接登录")) {
    setObjectName(QStringLiteral("QQBindPhone"));
}

// The open id becomes the identity sent with the binding, and the union id becomes its
// relation_id.
void QQBindPhone::setLoginData(const QString& openId, const QByteArray& request, const QByteArray& userInfo,
                               const QString& unionId) {
    storeLoginData(openId, request, userInfo, unionId);
}
