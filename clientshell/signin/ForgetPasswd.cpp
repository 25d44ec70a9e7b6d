#include "signin/ForgetPasswd.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExpValidator>
#include <QVBoxLayout>

#include "core/APIWrapper.h"
#include "core/Workers.h"
#include "signin/Login.h"
#include "signin/Slider.h"
#include "signin/SmsCode.h"
#include "widgets/Fonts.h"
#include "widgets/TitleBar.h"
#include "widgets/WidgetHelpers.h"

namespace {

// Shows the characters of a password field, or hides them again.
void flipEcho(QLineEdit* edit, QPushButton* eye, bool& hidden) {
    hidden = !hidden;
    eye->setIcon(QIcon(hidden ? QStringLiteral(":/icons/undis_yj.png") : QStringLiteral(":/icons/dis_yj.png")));
    edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
}

}  // namespace

ForgetPasswd::ForgetPasswd(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    setObjectName(QStringLiteral("ForgetPasswd"));
    setWindowTitle(QStringLiteral("设置新密码"));
    mainLayout_ = new QVBoxLayout(this);
    mainLayout_->setSpacing(0);
    mainLayout_->setContentsMargins(0, 0, 0, 0);

    titleBar_ = new TitleBar(this);
    titleBar_->setAutoFillBackground(true);
    titleBar_->addCloseButton();
    titleBar_->setCallback([this] { close(); });

    setFixedSize(376, 480);
    centerOnScreen(this);
    setProperty("class", QStringLiteral("Login"));
    loadStyleSheet(this, QStringLiteral("login"));

    titleLabel_ = new QLabel(QStringLiteral("设置新密码"), titleBar_);
    titleLabel_->setObjectName(QStringLiteral("title"));
    titleLabel_->setAutoFillBackground(true);
    titleLabel_->setIndent(15);
    titleLabel_->setFont(namedFont("t20_simhei"));
    titleLabel_->setStyleSheet(QStringLiteral("color:white; background-color:rgba(0, 0, 0, 0);"));
    titleBar_->mainLayout()->insertWidget(0, titleLabel_, 0, Qt::AlignLeft);
    if (titleBar_->closeButton()) titleBar_->closeButton()->setIcon(QIcon());
    mainLayout_->addWidget(titleBar_);

    contentLayout_ = new QVBoxLayout;
    contentLayout_->setSpacing(0);
    contentLayout_->setContentsMargins(0, 44, 0, 0);
    contentLayout_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    mainLayout_->addLayout(contentLayout_);
    buildCodePage();
    buildPasswordPage();
    contentLayout_->addWidget(codePage_);
    contentLayout_->addSpacing(20);
    contentLayout_->addWidget(passwordPage_);
    phoneEdit_->setFocus();
}

void ForgetPasswd::buildCodePage() {
    codePage_ = new QWidget(this);
    codePage_->setFixedWidth(280);
    codePageLayout_ = new QVBoxLayout(codePage_);
    codePageLayout_->setContentsMargins(0, 0, 0, 0);
    codePageLayout_->setSpacing(20);
    codePageLayout_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    digitsValidator_ = new QRegExpValidator(QRegExp(QStringLiteral("[0-9]+$")), this);
    phoneEdit_ = new QLineEdit(codePage_);
    phoneEdit_->setValidator(digitsValidator_);
    phoneEdit_->setPlaceholderText(QStringLiteral("输入手机号"));
    phoneEdit_->setTextMargins(20, 5, 20, 5);
    phoneEdit_->setFont(namedFont("t16"));
    phoneEdit_->setInputMethodHints(Qt::ImhDigitsOnly);
    phoneEdit_->setMaxLength(11);
    phoneEdit_->setFixedHeight(46);
    phoneEdit_->installEventFilter(this);
    phoneClearButton_ = new QPushButton(phoneEdit_);
    phoneClearButton_->setFlat(true);
    phoneClearButton_->setFixedSize(46, 46);
    phoneClearButton_->setIcon(QIcon(QStringLiteral(":/icons/close_window.png")));
    phoneClearButton_->setIconSize(QSize(46, 46));
    phoneClearButton_->setProperty("class", QStringLiteral("LineEditClose"));
    phoneClearButton_->setProperty("name", QStringLiteral("close"));
    phoneClearButton_->setCursor(Qt::PointingHandCursor);
    phoneClearButton_->setGeometry(234, 0, 46, 46);
    phoneClearButton_->hide();
    connect(phoneClearButton_, &QPushButton::clicked, phoneEdit_, &QLineEdit::clear);
    codePageLayout_->addWidget(phoneEdit_);

    slider_ = new Slider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("Slider"));
    slider_->setFixedHeight(47);
    slider_->hide();
    codePageLayout_->addWidget(slider_);

    codeEdit_ = new QLineEdit(codePage_);
    codeEdit_->setPlaceholderText(QStringLiteral("验证码"));
    codeEdit_->setValidator(digitsValidator_);
    codeEdit_->setObjectName(QStringLiteral("Code"));
    codeEdit_->setFixedHeight(46);
    codeEdit_->setTextMargins(20, 5, 20, 5);
    codeEdit_->setFont(namedFont("t16"));
    codeEdit_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    codeEdit_->setMaxLength(6);
    getCodeButton_ = new QPushButton(QStringLiteral("获取验证码"), codeEdit_);
    getCodeButton_->setCursor(Qt::PointingHandCursor);
    getCodeButton_->setFont(namedFont("t13"));
    getCodeButton_->setGeometry(176, 5, 100, 36);
    getCodeButton_->setObjectName(QStringLiteral("GetCode"));
    getCodeButton_->setFixedSize(100, 36);
    getCodeButton_->setEnabled(false);
    codePageLayout_->addWidget(codeEdit_);

    SmsCodeKind kind;
    kind.kind = 2;
    kind.purpose = "yzm_pwd";
    kind.countdownSuffix = QStringLiteral("重新发送");
    kind.emptyNumberText = QStringLiteral("手机号不能为空!");
    kind.toast = showLoginToast;
    kind.showFailure = Login::showLastError;
    smsCode_ = new SmsCodeRequest(phoneEdit_, codeEdit_, getCodeButton_, slider_, std::move(kind), this);
}

QLineEdit* ForgetPasswd::makePasswordEdit(const QString& placeholder, QPushButton** eyeButton) {
    auto* edit = new QLineEdit(passwordPage_);
    edit->setPlaceholderText(placeholder);
    edit->setTextMargins(20, 5, 20, 5);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(20);
    edit->setObjectName(QStringLiteral("password"));
    edit->setFont(namedFont("t16"));
    edit->setFixedHeight(46);
    edit->installEventFilter(this);
    auto* eye = new QPushButton(edit);
    eye->setGeometry(240, 15, 20, 16);
    eye->setStyleSheet(QStringLiteral("background-color:rgba(0, 0, 0, 0);"));
    eye->setCursor(Qt::PointingHandCursor);
    const QIcon icon(QStringLiteral(":/icons/undis_yj.png"));
    eye->setIcon(icon);
    const QSize size = icon.pixmap(QSize(20, 16)).size();
    eye->setFixedSize(size);
    eye->setIconSize(size);
    eye->hide();
    *eyeButton = eye;
    return edit;
}

void ForgetPasswd::buildPasswordPage() {
    passwordPage_ = new QWidget(this);
    passwordPage_->setFixedWidth(280);
    passwordPageLayout_ = new QVBoxLayout(passwordPage_);
    passwordPageLayout_->setContentsMargins(0, 0, 0, 0);
    passwordPageLayout_->setSpacing(0);
    passwordPageLayout_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    newPasswordEdit_ = makePasswordEdit(QStringLiteral("输入新密码 (7-15位字母+数字)"), &passwordEyeButton_);
    connect(passwordEyeButton_, &QPushButton::clicked, this, &ForgetPasswd::slotPassYJClick);
    passwordPageLayout_->addWidget(newPasswordEdit_);
    passwordPageLayout_->addSpacing(20);
    confirmEdit_ = makePasswordEdit(QStringLiteral("确认密码"), &confirmEyeButton_);
    connect(confirmEyeButton_, &QPushButton::clicked, this, &ForgetPasswd::slotConfirPassYJClick);
    passwordPageLayout_->addWidget(confirmEdit_);
    passwordPageLayout_->addSpacing(30);
    commitButton_ = new QPushButton(QStringLiteral("提交"), passwordPage_);
    commitButton_->setCursor(Qt::PointingHandCursor);
    commitButton_->setFont(namedFont("t16"));
    commitButton_->setObjectName(QStringLiteral("CommitButton"));
    commitButton_->setFixedHeight(38);
    connect(commitButton_, &QPushButton::clicked, this, &ForgetPasswd::slotCommitData);
    passwordPageLayout_->addWidget(commitButton_);
}

bool ForgetPasswd::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod) {
        if (watched == phoneEdit_) {
            phoneClearButton_->show();
            smsCode_->phoneTyped();
        } else if (watched == newPasswordEdit_) {
            passwordEyeButton_->show();
        } else if (watched == confirmEdit_) {
            confirmEyeButton_->show();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ForgetPasswd::slotPassYJClick() { flipEcho(newPasswordEdit_, passwordEyeButton_, passwordHidden_); }

void ForgetPasswd::slotConfirPassYJClick() { flipEcho(confirmEdit_, confirmEyeButton_, confirmHidden_); }

void ForgetPasswd::slotCommitData() {
    if (phoneEdit_->text().isEmpty() || codeEdit_->text().isEmpty()) {
        showLoginToast(QStringLiteral("手机号或验证码不能为空！"));
        return;
    }
    if (newPasswordEdit_->text().isEmpty() || confirmEdit_->text().isEmpty()) {
        showLoginToast(QStringLiteral("密码或者确认密码不能为空！"));
        return;
    }
    if (newPasswordEdit_->text() != confirmEdit_->text()) {
        showLoginToast(QStringLiteral("两次密码输入不一致！"));
        return;
    }
    commitButton_->setEnabled(false);
    runDetached([guard = QPointer<ForgetPasswd>(this), mobile = phoneEdit_->text().toStdString(),
                 code = codeEdit_->text().toStdString(), password = newPasswordEdit_->text().toStdString(),
                 repeated = confirmEdit_->text().toStdString()] {
        const std::shared_ptr<APIWrapper> wrapper = APIWrapper::instance();
        WorkerResult key;
        wrapper->ClientForgotPasswordGetKey(mobile, code, &key);
        int result = key.result;
        if (result >= 0) result = wrapper->ClientForgotPasswordResetPasswd(mobile, password, repeated, key.text);
        const LastErrorText error = result < 0 ? readLastError() : LastErrorText();
        deliverToGui(guard, [result, error](ForgetPasswd* dialog) {
            if (dialog) dialog->finishReset(result, error);
        });
    });
}

void ForgetPasswd::finishReset(int result, const LastErrorText& error) {
    commitButton_->setEnabled(true);
    qDebug("*****************get error %d", result);
    if (result == 0) {
        close();
        return;
    }
    Login::showLastError(error);
}
