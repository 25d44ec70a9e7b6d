/*
 * Builds the password-reset dialog: the shared SMS-code block above a page with two password
 * fields and a submit button. Each password field has an eye button that stays hidden until the
 * user types into that field; after that it toggles between hidden and shown characters.
 * Submitting checks the inputs on the GUI thread. A detached worker then asks for a reset key for
 * the number and code and, only if that works, sets the new password with the key. The result
 * comes back through a guarded pointer to finishReset.
 */
#include "signin/ForgetPasswd.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/APIWrapper.h"
#include "core/Workers.h"
#include "signin/SignInSupport.h"
#include "signin/SignInWidgets.h"
#include "signin/SmsCode.h"
#include "widgets/Fonts.h"
#include "widgets/Stacking.h"
#include "widgets/TitleBar.h"
#include "widgets/WidgetHelpers.h"

namespace {

// Shows the characters of a password field, or hides them again.
void flipEcho(QLineEdit* edit, QPushButton* eye, bool& hidden) {
    // Both flags start true, so the first click shows the characters and switches to the other
    // icon. A second click hides them again.
    hidden = !hidden;
    eye->setIcon(QIcon(hidden ? QStringLiteral(":/icons/undis_yj.png") : QStringLiteral(":/icons/dis_yj.png")));
    edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
}

}  // namespace

ForgetPasswd::ForgetPasswd(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    ownDialog(this);
    setObjectName(QStringLiteral("ForgetPasswd"));
    setWindowTitle(QStringLiteral("设置新密码"));
    mainLayout_ = new QVBoxLayout(this);
    mainLayout_->setSpacing(0);
    mainLayout_->setContentsMargins(0, 0, 0, 0);

    titleBar_ = new TitleBar(this);
    titleBar_->setAutoFillBackground(true);
    titleBar_->addCloseButton();
    // Closing from the title bar does not stop a reset that is already running.
    titleBar_->setCallback([this] { close(); });

    setFixedSize(376, 480);
    centerOnScreen(this);
    setProperty("class", QStringLiteral("Login"));
    loadStyleSheet(this, QStringLiteral("login"));

    titleLabel_ = signin::addTitle(titleBar_, QStringLiteral("设置新密码"), QStringLiteral("title"));
    mainLayout_->addWidget(titleBar_);

    contentLayout_ = new QVBoxLayout;
    contentLayout_->setSpacing(0);
    contentLayout_->setContentsMargins(0, 44, 0, 0);
    contentLayout_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    mainLayout_->addLayout(contentLayout_);
    // Both pages are built first, because the layout below adds their widgets and focuses the
    // number edit.
    buildCodePage();
    buildPasswordPage();
    contentLayout_->addWidget(sms_.page);
    contentLayout_->addSpacing(20);
    contentLayout_->addWidget(passwordPage_);
    sms_.phoneEdit->setFocus();
}

void ForgetPasswd::buildCodePage() {
    SmsCodeKind kind;
    kind.kind = 2;
    kind.purpose = "yzm_pwd";
    kind.countdownSuffix = QStringLiteral("重新发送");
    kind.emptyNumberText = QStringLiteral("手机号不能为空!");
    kind.toast = showLoginToast;
    kind.showFailure = showLastError;
    sms_ = signin::buildSmsCodeBlock(this, signin::SmsCodeLook::Reset, std::move(kind));
}

QLineEdit* ForgetPasswd::makePasswordEdit(const QString& placeholder, QPushButton** eyeButton) {
    // The edit is a child of the password page, so passwordPage_ must already exist;
    // buildPasswordPage creates it before the first call.
    auto* edit = new QLineEdit(passwordPage_);
    edit->setPlaceholderText(placeholder);
    edit->setTextMargins(20, 5, 20, 5);
    edit->setEchoMode(QLineEdit::Password);
    // At most 20 characters can be typed.
    edit->setMaxLength(20);
    edit->setObjectName(QStringLiteral("password"));
    edit->setFont(namedFont("t16"));
    edit->setFixedHeight(46);
    // The dialog filters this edit's events so the eye button appears on the first typing.
    edit->installEventFilter(this);
    // The eye is a child of the edit, drawn inside it at a fixed position near its right end.
    auto* eye = new QPushButton(edit);
    eye->setGeometry(240, 15, 20, 16);
    eye->setStyleSheet(QStringLiteral("background-color:rgba(0, 0, 0, 0);"));
    eye->setCursor(Qt::PointingHandCursor);
    const QIcon icon(QStringLiteral(":/icons/undis_yj.png"));
    eye->setIcon(icon);
    // pixmap() returns the image's real size within 20x16, which is smaller when the image is
    // smaller. The button and icon take exactly that size, so no padding surrounds the icon.
    const QSize size = icon.pixmap(QSize(20, 16)).size();
    eye->setFixedSize(size);
    eye->setIconSize(size);
    // Stays hidden until eventFilter sees typing in this edit.
    eye->hide();
    *eyeButton = eye;
    return edit;
}

void ForgetPasswd::buildPasswordPage() {
    passwordPage_ = new QWidget(this);
    passwordPageLayout_ = signin::makePage(passwordPage_, 0);
    // The out-parameter receives the eye button before the connect on the next line uses it.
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
    // Both a key press and input-method text count, so characters composed with an input method
    // also reveal the eye. Once shown, the eye stays even if the field is cleared, and the event
    // is always passed on.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod) {
        if (watched == newPasswordEdit_) {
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
    // Checks run in order: number and code present, both passwords present, passwords equal. The
    // first check that fails shows its toast and nothing is sent.
    if (sms_.phoneEdit->text().isEmpty() || sms_.codeEdit->text().isEmpty()) {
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
    // The button stays off until finishReset, so a second submit cannot start while one is
    // running.
    commitButton_->setEnabled(false);
    runDetached([guard = QPointer<ForgetPasswd>(this), mobile = sms_.phoneEdit->text().toStdString(),
                 code = sms_.codeEdit->text().toStdString(),
                 password = newPasswordEdit_->text().toStdString(),
                 repeated = confirmEdit_->text().toStdString()] {
        const std::shared_ptr<APIWrapper> wrapper = APIWrapper::instance();
        WorkerResult key;
        // Step one: the number and code obtain a reset key, which comes back in key.text.
        wrapper->ClientForgotPasswordGetKey(mobile, code, &key);
        int result = key.result;
        // Step two runs only if step one returned a non-negative result. Otherwise result keeps
        // step one's negative value and the password is not touched.
        if (result >= 0)
            result = wrapper->ClientForgotPasswordResetPasswd(mobile, password, repeated, key.text);
        // A failure in either step is read here on the worker.
        const LastErrorText error = result < 0 ? readLastError() : LastErrorText();
        deliverToGui(guard, [result, error](ForgetPasswd* dialog) {
            // The sign-in dialog deletes this dialog as soon as exec returns, so a late answer
            // then finds a null pointer and is dropped.
            if (dialog) dialog->finishReset(result, error);
        });
    });
}

void ForgetPasswd::finishReset(int result, const LastErrorText& error) {
    commitButton_->setEnabled(true);
    qDebug("*****************get error %d", result);
    // Only exactly 0 closes the dialog. Any other value goes to showLastError with the error
    // carried over from the worker.
    if (result == 0) {
        close();
        return;
    }
    showLastError(error);
}
