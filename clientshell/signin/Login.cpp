/*
 * Builds the sign-in dialog. Its two pages, SMS code and account/password, take turns in the first
 * slot of the content layout, with the WeChat/QQ bar, the agreement line and fade animations
 * around them. slotLogin checks the inputs, and startSignIn runs the request on a detached worker
 * whose answer returns to finishSignIn on the GUI thread. signInRunning_ and the disabled button
 * allow one sign-in at a time, and beginSignIn/endSignIn let the open-platform sign-in share that
 * guard. closing_ tells a late answer that the dialog has already closed and saved.
 */
#include "signin/Login.h"

#include <QCheckBox>
#include <QDebug>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Analytics.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/JsonValue.h"
#include "core/OpenPlatform.h"
#include "core/Workers.h"
#include "signin/BindPhone.h"
#include "signin/ForgetPasswd.h"
#include "signin/OpenPlatformSignIn.h"
#include "signin/SavedSignIn.h"
#include "signin/SignInWidgets.h"
#include "signin/SmsCode.h"
#include "widgets/Buttons.h"
#include "widgets/Fonts.h"
#include "widgets/Stacking.h"
#include "widgets/TitleBar.h"
#include "widgets/Toast.h"
#include "widgets/WidgetHelpers.h"

namespace {


// The Windows default size of the family, which the line was laid out for: other platforms'
// defaults push it past the dialog's edges.
QFont agreementFont() {
    QFont font(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(12);
    return font;
}

// Appends the path to the deployment's supportSite host as plain text. Without that host the
// result is an empty QUrl, whose scheme is neither http nor https, so clicking the label then
// opens nothing.
QUrl supportPage(const char* pathAndQuery) {
    const auto& hosts = Deployment::current().hosts;
    const auto site = hosts.find("supportSite");
    if (site == hosts.end()) return QUrl();
    return QUrl(QString::fromStdString(site->second) + QString::fromLatin1(pathAndQuery));
}

}  // namespace

// ---- AgreementLabel

AgreementLabel::AgreementLabel() {
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("background-color:rgb(35,35,35);color:#507DAF"));
    setCursor(Qt::PointingHandCursor);
    setFont(agreementFont());
}

void AgreementLabel::setLink(const QUrl& link, const QString& normalText, const QString& hoverText) {
    link_ = link;
    normalText_ = normalText;
    hoverText_ = hoverText;
    // The normal text shows until the pointer enters the label.
    setText(normalText_);
}

void AgreementLabel::mousePressEvent(QMouseEvent* event) {
    // Only web pages go to the browser: the address comes from the deployment file.
    const QString scheme = link_.scheme();
    // buttons() == LeftButton requires the left button alone, so a press with another button also
    // held opens nothing.
    if (event->buttons() == Qt::LeftButton && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))) {
        QDesktopServices::openUrl(link_);
    }
    QLabel::mousePressEvent(event);
}

void AgreementLabel::enterEvent(QEvent* event) {
    setText(hoverText_);
    QLabel::enterEvent(event);
}

void AgreementLabel::leaveEvent(QEvent* event) {
    setText(normalText_);
    QLabel::leaveEvent(event);
}

// ---- Login

struct Login::Outcome {
    // Everything the worker hands back to the GUI thread, copied by value into the delivered
    // lambda. phone, reSignInCode and time are filled only for the Phone approach.
    Approach approach = Approach::Account;
    WorkerResult result;
    LastErrorText error;
    QString phone;
    QString reSignInCode;
    QString time;
};

Login::Login() : QDialog(nullptr) {
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    ownDialog(this);
    setObjectName(QStringLiteral("Login"));
    setWindowTitle(QStringLiteral("登录"));
    mainLayout_ = new QVBoxLayout(this);
    mainLayout_->setSpacing(0);
    mainLayout_->setContentsMargins(0, 0, 0, 0);
    mainLayout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The title bar and its label must exist before setTitle below writes into the label.
    buildTitleBar();

    setFixedSize(376, 480);
    centerOnScreen(this);
    setModal(true);
    setTitle(QStringLiteral("验证码登录"));
    setProperty("class", QStringLiteral("Login"));
    loadStyleSheet(this, QStringLiteral("login"));

    contentLayout_ = new QVBoxLayout;
    contentLayout_->setSpacing(0);
    contentLayout_->setContentsMargins(0, 44, 0, 0);
    contentLayout_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    mainLayout_->addLayout(contentLayout_);
    // Both pages are built, but only the code page goes into the content layout. The account page
    // stays hidden and outside the layout until it is switched in.
    buildCodePage();
    buildAccountPage();
    contentLayout_->addWidget(sms_.page);
    sms_.phoneEdit->setFocus();

    loginButton_ = new QPushButton(QStringLiteral("登录"), this);
    loginButton_->setCursor(Qt::PointingHandCursor);
    loginButton_->setFont(namedFont("t18"));
    loginButton_->setObjectName(QStringLiteral("LoginButton"));
    loginButton_->setFixedSize(280, 38);
    // The login button sits below whichever page holds index 0.
    contentLayout_->addWidget(loginButton_, 0, Qt::AlignHCenter);

    buildThirdPartyBar();
    buildAgreementLine();

    connect(loginButton_, &QPushButton::clicked, this, &Login::slotLogin);
    connect(codeSwitch_, &QPushButton::clicked, this, &Login::slotIdentifyCodeClick);
    connect(accountSwitch_, &QPushButton::clicked, this, &Login::slotAccountPasswordClick);
    const Deployment& deployment = Deployment::current();
    // Created after the bar, because the next two lines connect the WeChat and QQ buttons to it.
    openPlatform_ = new OpenPlatformSignIn(this, openplatform::Site::wechat(deployment),
                                           openplatform::Site::qq(deployment), this);
    connect(weChatButton_, &QPushButton::clicked, openPlatform_, &OpenPlatformSignIn::slotWeixinClick);
    connect(qqButton_, &QPushButton::clicked, openPlatform_, &OpenPlatformSignIn::slotQQClick);

    // Must come after buildAccountPage, because it may tick the remember box.
    openHistory();
    setupAnimations();
    LoginMsgPop::instance(this)->hide();
}

Login::~Login() {
    // It calls back into the dialog: it goes while the dialog is still whole.
    delete openPlatform_;
    // The toast is the dialog's child: its pointer must go before the dialog does.
    LoginMsgPop::release();
}

void Login::buildTitleBar() {
    titleBar_ = new TitleBar(this);
    titleBar_->setAutoFillBackground(true);
    titleBar_->addCloseButton();
    // The close button only starts the fade-out. closeDialog runs when the fade finishes, so the
    // dialog never closes at once.
    titleBar_->setCallback([this] { closeAnimation_->start(QAbstractAnimation::KeepWhenStopped); });
    // Left empty until the constructor's setTitle call.
    titleLabel_ = signin::addTitle(titleBar_, QString(), QStringLiteral("Title"));
    mainLayout_->addWidget(titleBar_);
}

void Login::buildCodePage() {
    SmsCodeKind kind;
    kind.kind = 1;
    kind.purpose = "yzm_login";
    kind.countdownSuffix = texts::kResendSuffix;
    kind.emptyNumberText = QStringLiteral("手机号不能为空!");
    kind.toast = showLoginToast;
    kind.showFailure = showLastError;
    sms_ = signin::buildSmsCodeBlock(this, signin::SmsCodeLook::SignIn, std::move(kind));
}

void Login::buildAccountPage() {
    accountPage_ = new QWidget(this);
    accountPage_->hide();
    accountPageLayout_ = signin::makePage(accountPage_, 0);

    accountEdit_ = new QLineEdit(accountPage_);
    accountEdit_->setPlaceholderText(QStringLiteral("用户名/手机号"));
    accountEdit_->setTextMargins(20, 5, 20, 5);
    accountEdit_->setInputMethodHints(Qt::ImhDigitsOnly);
    accountEdit_->setFont(namedFont("t18"));
    // At most 18 characters can be typed.
    accountEdit_->setMaxLength(18);
    accountEdit_->setFixedHeight(46);
    accountEdit_->installEventFilter(this);
    accountClearButton_ = signin::makeClearButton(accountEdit_);
    accountPageLayout_->addWidget(accountEdit_);
    accountPageLayout_->addSpacing(10);

    passwordEdit_ = new QLineEdit(accountPage_);
    passwordEdit_->setPlaceholderText(QStringLiteral("密码"));
    passwordEdit_->setTextMargins(20, 5, 20, 5);
    passwordEdit_->setEchoMode(QLineEdit::Password);
    passwordEdit_->setMaxLength(20);
    passwordEdit_->setObjectName(QStringLiteral("password"));
    passwordEdit_->setFont(namedFont("t18"));
    passwordEdit_->setFixedHeight(46);
    // The forgot button is a child of the password edit, drawn over its right end at x 200 and at
    // the edit's full height of 46.
    forgetButton_ = new QPushButton(QStringLiteral("忘记密码？"), passwordEdit_);
    forgetButton_->setFont(namedFont("t13"));
    forgetButton_->setCursor(Qt::PointingHandCursor);
    forgetButton_->setObjectName(QStringLiteral("forget"));
    forgetButton_->setFixedSize(80, 46);
    forgetButton_->setGeometry(200, 0, 80, 46);
    connect(forgetButton_, &QPushButton::clicked, this, &Login::openForgetDialog);
    accountPageLayout_->addWidget(passwordEdit_);
    accountPageLayout_->addSpacing(15);

    savePasswordBox_ = new QCheckBox(QStringLiteral("记住密码"), accountPage_);
    savePasswordBox_->setFixedHeight(15);
    savePasswordBox_->setCursor(Qt::PointingHandCursor);
    savePasswordBox_->setFont(namedFont("t13"));
    savePasswordBox_->setObjectName(QStringLiteral("SavePassword"));
    accountPageLayout_->addWidget(savePasswordBox_);
    accountPageLayout_->addSpacing(47);
}

void Login::buildThirdPartyBar() {
    thirdPartyBar_ = new QWidget(this);
    thirdPartyBar_->setProperty("class", QStringLiteral("WxQq"));
    thirdPartyBar_->setAutoFillBackground(true);
    thirdPartyLayout_ = new QHBoxLayout(thirdPartyBar_);
    thirdPartyLayout_->setContentsMargins(45, 45, 45, 2);
    thirdPartyLayout_->setSpacing(60);
    // Each switch loads the hover and default icons named after it; "qq", for example, gives
    // :/icons/login/qq_default.png. It takes the default icon's real size within 54x54.
    const auto makeSwitch = [this](const char* name) {
        auto* button = new SwitchBtn(thirdPartyBar_);
        const QIcon hover(QStringLiteral(":/icons/login/%1_hover.png").arg(QLatin1String(name)));
        const QIcon normal(QStringLiteral(":/icons/login/%1_default.png").arg(QLatin1String(name)));
        button->setIcons(normal, hover);
        const QSize size = normal.pixmap(QSize(54, 54)).size();
        button->setFixedSize(size);
        button->setIconSize(size);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    accountSwitch_ = makeSwitch("password");
    accountSwitch_->setObjectName(QStringLiteral("Account"));
    thirdPartyLayout_->addWidget(accountSwitch_);
    weChatButton_ = makeSwitch("weixin");
    weChatButton_->setObjectName(QStringLiteral("WeChat"));
    thirdPartyLayout_->addWidget(weChatButton_);
    qqButton_ = makeSwitch("qq");
    qqButton_->setObjectName(QStringLiteral("QQ"));
    thirdPartyLayout_->addWidget(qqButton_);
    // The code switch goes first in the row but starts hidden, because the code page is shown
    // first. It trades places with the account switch on each switch.
    codeSwitch_ = makeSwitch("code");
    codeSwitch_->setObjectName(QStringLiteral("Code"));
    codeSwitch_->hide();
    thirdPartyLayout_->insertWidget(0, codeSwitch_);
    mainLayout_->addWidget(thirdPartyBar_);
}

void Login::buildAgreementLine() {
    agreementRow_ = new QHBoxLayout;
    agreementRow_->setContentsMargins(2, 30, 0, 0);
    agreementRow_->setSpacing(10);
    agreementRow_->setAlignment(Qt::AlignCenter);
    agreementTexts_ = new QHBoxLayout;
    agreementTexts_->setContentsMargins(0, 0, 0, 0);
    agreementTexts_->setSpacing(0);
    const auto plain = [this](const QString& text) {
        auto* label = new QLabel(text, this);
        label->setAutoFillBackground(true);
        label->setStyleSheet(QStringLiteral("background-color:rgb(35,35,35);color:white"));
        label->setFont(agreementFont());
        return label;
    };
    agreementLead_ = plain(QStringLiteral("登录即代表您同意选"));
    termsLink_ = new AgreementLabel;
    // The normal and hover texts are the same here, so hovering changes nothing visible.
    termsLink_->setLink(supportPage("/index.php?s=/7"), QStringLiteral("《晴舟云服务条款》"),
                        QStringLiteral("《晴舟云服务条款》"));
    andLabel_ = plain(QStringLiteral("和"));
    privacyLink_ = new AgreementLabel;
    privacyLink_->setLink(supportPage("/index.php?s=/2"), QStringLiteral("《隐私声明》"), QStringLiteral("《隐私声明》"));
    agreementTexts_->addWidget(agreementLead_);
    agreementTexts_->addWidget(termsLink_);
    agreementTexts_->addWidget(andLabel_);
    agreementTexts_->addWidget(privacyLink_);
    agreementRow_->addLayout(agreementTexts_);
    mainLayout_->addLayout(agreementRow_);
}

void Login::setupAnimations() {
    // Both animations fade the window's opacity over 250 ms: showing goes from 0.75 up to 1, and
    // closing goes from 1 down to 0 and then calls closeDialog.
    showAnimation_ = new QPropertyAnimation(this, "windowOpacity", this);
    showAnimation_->setDuration(250);
    showAnimation_->setStartValue(0.75);
    showAnimation_->setEndValue(1.0);
    closeAnimation_ = new QPropertyAnimation(this, "windowOpacity", this);
    closeAnimation_->setDuration(250);
    closeAnimation_->setStartValue(1.0);
    closeAnimation_->setEndValue(0.0);
    connect(closeAnimation_, &QPropertyAnimation::finished, this, &Login::closeDialog);
}

void Login::setTitle(const QString& title) { titleLabel_->setText(title); }

// The code page counts as current while it is not hidden; a switch hides the page it leaves.
bool Login::onCodePage() const { return !sms_.page->isHidden(); }

void Login::showDialog() { show(); }

// Runs for every show and hide. Only a change from hidden to visible resets closing_ and
// autoSignInArmed_, restores full opacity after a fade-out and starts the fade-in. A dialog shown
// again therefore writes the remember choice on its next close.
void Login::setVisible(bool visible) {
    if (visible && isHidden()) {
        closing_ = false;
        autoSignInArmed_ = false;
        setWindowOpacity(1.0);
        showAnimation_->start(QAbstractAnimation::KeepWhenStopped);
    }
    QDialog::setVisible(visible);
}

// ---- Pages

void Login::slotIdentifyCodeClick() {
    // Only the switch for the approach not on screen is visible, so each click swaps the two
    // buttons and then the pages.
    codeSwitch_->hide();
    accountSwitch_->show();
    switchLoginApproach();
}

void Login::slotAccountPasswordClick() {
    accountSwitch_->hide();
    codeSwitch_->show();
    switchLoginApproach();
}

void Login::switchLoginApproach() {
    // Every switch clears the code, and clears account and password too unless the remember box is
    // ticked.
    sms_.codeEdit->clear();
    if (!savePasswordBox_->isChecked()) clearAccount();
    // The current page is whatever widget holds index 0. If it is neither page, the dialog is left
    // as it is.
    QLayoutItem* item = contentLayout_->itemAt(0);
    if (!item || !item->widget()) return;
    QWidget* old = item->widget();
    QWidget* next = nullptr;
    if (old == sms_.page) {
        next = accountPage_;
        setTitle(QStringLiteral("账号密码登录"));
        // An empty account hides its clear button; eventFilter shows it again when the user types.
        if (accountEdit_->text().isEmpty()) accountClearButton_->hide();
        accountEdit_->setFocus();
    } else if (old == accountPage_) {
        next = sms_.page;
        setTitle(QStringLiteral("验证码登录"));
        sms_.phoneEdit->setFocus();
        // An empty number disables the get-code button.
        if (sms_.phoneEdit->text().isEmpty()) sms_.getCodeButton->setEnabled(false);
    } else {
        return;
    }
    contentLayout_->removeWidget(old);
    old->hide();
    next->show();
    // The next page takes index 0, so the login button stays below it.
    contentLayout_->insertWidget(0, next);
}

// Forces the code page whatever page is current, and is used by showCodePage. Unlike
// switchLoginApproach it leaves the switch buttons as they are.
void Login::switchLoginApproachEx() {
    sms_.codeEdit->clear();
    if (!savePasswordBox_->isChecked()) clearAccount();
    // Removing a widget the layout does not hold does nothing, so this works when the code page is
    // already current.
    contentLayout_->removeWidget(accountPage_);
    accountPage_->hide();
    setTitle(QStringLiteral("验证码登录"));
    sms_.phoneEdit->setFocus();
    if (sms_.phoneEdit->text().isEmpty()) sms_.getCodeButton->setEnabled(false);
    sms_.page->show();
    // Moves the code page to index 0 only when it is not there already.
    if (contentLayout_->indexOf(sms_.page) != 0) {
        contentLayout_->removeWidget(sms_.page);
        contentLayout_->insertWidget(0, sms_.page);
    }
}

void Login::clearAccount() {
    passwordEdit_->clear();
    accountEdit_->clear();
}

bool Login::eventFilter(QObject* watched, QEvent* event) {
    const bool typing = event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod;
    // Typing into the account edit, by key or input method, reveals its clear button.
    if (typing && watched == accountEdit_) accountClearButton_->show();
    return QDialog::eventFilter(watched, event);
}

void Login::keyPressEvent(QKeyEvent* event) {
    // Return signs in and does nothing else: the dialog's own handling would also press its
    // default button, "获取验证码" once its count-down ended, and a new code would replace the
    // one being signed in with. The keypad's Enter does not sign in.
    if (event->key() == Qt::Key_Return) {
        loginButton_->click();
        event->accept();
        return;
    }
    // Every other key, including Escape and the keypad's Enter, gets the dialog's usual handling.
    QDialog::keyPressEvent(event);
}

void Login::mousePressEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::LeftButton) {
        dragging_ = true;
        // The offset from the frame's corner to the pointer keeps the same point of the dialog
        // under the cursor. A press at global (500,300) on a frame at (400,200) stores (100,100),
        // and a move to (520,310) puts the frame at (420,210).
        dragOffset_ = event->globalPos() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void Login::mouseMoveEvent(QMouseEvent* event) {
    // Only a drag that began with a left-only press moves the dialog.
    if (dragging_ && event->buttons() == Qt::LeftButton) move(event->globalPos() - dragOffset_);
    QDialog::mouseMoveEvent(event);
}

void Login::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

void Login::openForgetDialog() {
    // Has no parent and runs in its own modal loop. forgetDialog_ points to it only while exec
    // runs.
    auto* dialog = new ForgetPasswd(nullptr);
    forgetDialog_ = dialog;
    dialog->exec();
    forgetDialog_ = nullptr;
    // A reset still under way finds the dialog gone and drops its answer.
    delete dialog;
}

// ---- Signing in

void Login::slotLogin() {
    // A click while a sign-in runs is ignored.
    if (signInRunning_) return;
    // The page on screen decides the approach and which fields must be filled.
    if (onCodePage()) {
        if (sms_.phoneEdit->text().isEmpty() || sms_.codeEdit->text().isEmpty()) {
            showLoginToast(QStringLiteral("手机号或验证码不能为空！"));
            return;
        }
        startSignIn(Approach::Phone, sms_.phoneEdit->text(), sms_.codeEdit->text());
        return;
    }
    if (accountEdit_->text().isEmpty() || passwordEdit_->text().isEmpty()) {
        showLoginToast(QStringLiteral("账号或密码不能为空！"));
        return;
    }
    startSignIn(Approach::Account, accountEdit_->text(), passwordEdit_->text());
}

void Login::startSignIn(Approach approach, const QString& account, const QString& secret) {
    // Set before the worker starts, and cleared only by finishSignIn or endSignIn.
    signInRunning_ = true;
    loginButton_->setEnabled(false);
    // Only the account approach tells the saved state that a password sign-in started.
    if (approach == Approach::Account) saved_->accountSignInStarted();
    // The worker captures copies and a QPointer, so it never touches the dialog's widgets.
    runDetached([guard = QPointer<Login>(this), approach, account = account.toStdString(),
                 secret = secret.toStdString()] {
        Outcome outcome;
        outcome.approach = approach;
        // Read once on the worker; the phone and other direct calls pass it to the core library.
        const std::string token = APIWrapper::instance()->token();
        if (approach == Approach::Account) {
            APIWrapper::instance()->LoginApp(account, secret, &outcome.result);
        } else if (approach == Approach::Phone) {
            // The number and code go to MobileLogin, which also writes a re-sign-in code into this
            // zeroed local buffer. The number, that code and the time are kept so a success can
            // store them.
            const char* text = nullptr;
            unsigned int length = 0;
            char reSignIn[CORELINK_PASSWORD_BUFFER_SIZE] = {};
            outcome.result.result =
                coreLink().MobileLogin(token.c_str(), account.c_str(), secret.c_str(), &text, &length, reSignIn);
            // The buffer is ours: whatever CoreLink wrote, its last byte stays a NUL.
            reSignIn[sizeof reSignIn - 1] = '\0';
            outcome.phone = QString::fromStdString(account);
            outcome.reSignInCode = QString::fromUtf8(reSignIn);
            outcome.time = SavedSignIn::now();
            // The answer text is copied only on a 0 result with a non-null pointer. Exactly length
            // bytes are taken, so the text needs no closing NUL.
            if (outcome.result.result == 0 && text) outcome.result.text.assign(text, length);
        } else {
            const char* text = nullptr;
            unsigned int length = 0;
            outcome.result.result =
                coreLink().LoginApp(token.c_str(), account.c_str(), secret.c_str(), "", "", "", &text, &length);
            if (outcome.result.result == 0 && text) outcome.result.text.assign(text, length);
        }
        // length is set from the copied text for every approach, so it always matches text.
        outcome.result.length = static_cast<unsigned int>(outcome.result.text.size());
        // The error is read on the worker, and only for negative results.
        if (outcome.result.result < 0) outcome.error = readLastError();
        // The outcome is copied into the GUI-thread lambda. The QPointer is null there once the
        // dialog was deleted.
        deliverToGui(guard, [outcome](Login* login) {
            if (login) login->finishSignIn(outcome);
            // Without its dialog (the program is quitting) a success still names the user.
            else if (outcome.result.result >= 0) recordSignedInUser(outcome.result.text);
        });
    });
}

void Login::finishSignIn(const Outcome& outcome) {
    // The guard and the button come back first, whatever the outcome.
    signInRunning_ = false;
    loginButton_->setEnabled(true);
    const bool accepted = outcome.result.result >= 0;
    if (!accepted) {
        // A failure that arrives after the dialog closed is only logged, with no toast.
        if (closing_) {
            qDebug("sign-in failed after the dialog closed: nothing shown");
            return;
        }
        showLastError(outcome.error);
        return;
    }
    if (outcome.approach == Approach::Phone) {
        // Only a phone-code sign-in stores its number, re-sign-in code and time; a saved-phone
        // sign-in stores nothing new here.
        saved_->phoneSignedIn(outcome.phone, outcome.reSignInCode, outcome.time);
    }
    // The avatar is logged only when the answer parses as a JSON object. The parse has no other
    // effect.
    if (const auto user = jsonvalue::parseObject(outcome.result.text.data(),
                                                 static_cast<qsizetype>(outcome.result.text.size()))) {
        qDebug() << "avata:" << user->value(QStringLiteral("avatar")).toString();
    }
    // The page-view event is uploaded only when recording the user reports success.
    if (recordSignedInUser(outcome.result.text)) {
        analytics().uploadEvent("PC_pageview_statistics",
                                QJsonObject{{"url_domain", ""}, {"title", QStringLiteral("主界面")}});
    }
    if (closing_) {
        // Closed while the service was answering: the close has saved already, so the SMS
        // entry this sign-in made is written now.
        if (outcome.approach == Approach::Phone) {
            saved_->writeByPhoneConfig();
            saved_->flush();
        }
        return;
    }
    // A dialog that is still open closes through closeDialog, which saves, and then
    // currentWindow().window is cleared.
    closeDialog();
    currentWindow().window = nullptr;
}

// ---- The WeChat and QQ sign-in

bool Login::beginSignIn() {
    // For the open-platform sign-in: returns false when a sign-in already runs, and otherwise
    // takes the same guard slotLogin uses. Every true return needs a matching endSignIn.
    if (signInRunning_) return false;
    signInRunning_ = true;
    loginButton_->setEnabled(false);
    return true;
}

void Login::endSignIn() {
    signInRunning_ = false;
    loginButton_->setEnabled(true);
}

void Login::recordSignIn(const WorkerResult& result) { recordSignedInUser(result.text); }

void Login::showCodePage() {
    // Shows the dialog first, then forces the code page.
    show();
    switchLoginApproachEx();
}

void Login::runBinding(const BURIEDPOINTDATA& binding, std::function<void(bool)> showLogin) {
    // The binding dialog lives only for this call. exec blocks until it closes, and then the
    // unique_ptr deletes it.
    std::unique_ptr<BindPhoneDialog> dialog;
    // QQ also takes the union id; any other platform gets the WeChat dialog.
    if (binding.platform == openplatform::QQ) {
        auto qq = std::make_unique<QQBindPhone>();
        qq->setLoginData(binding.identity, binding.request, binding.userInfo, binding.unionId);
        dialog = std::move(qq);
    } else {
        auto weChat = std::make_unique<BindPhone>();
        weChat->setLoginData(binding.identity, binding.request, binding.userInfo);
        dialog = std::move(weChat);
    }
    bindDialog_ = dialog.get();
    // Connected with this dialog as context, so the connection ends when either object goes.
    connect(dialog.get(), &BindPhoneDialog::sigShowLogin, this, [showLogin = std::move(showLogin)](bool show) {
        showLogin(show);
    });
    dialog->exec();
    // A binding still under way finds its dialog gone: a success records the user all the same.
}

void Login::closeDialog() {
    // Set first, so an answer that arrives later neither shows an error nor closes the dialog
    // again.
    closing_ = true;
    accountClearButton_->hide();
    // A sign-in still under way keeps the button off until it ends: one at a time.
    loginButton_->setEnabled(!signInRunning_);
    sms_.codeEdit->clear();
    if (!savePasswordBox_->isChecked()) clearAccount();
    // While auto sign-in is armed, the remember choice is not written. Otherwise the box is set to
    // whatever writeConfig returns.
    if (!autoSignInArmed_) {
        savePasswordBox_->setChecked(
            saved_->writeConfig(savePasswordBox_->isChecked(), accountEdit_->text(), passwordEdit_->text()));
    }
    // The SMS entries are always written and flushed, whether or not auto sign-in is armed.
    saved_->writeByPhoneConfig();
    saved_->flush();
    // close() hides the dialog; setVisible's reset runs only on the next show.
    close();
}

// ---- Saved sign-in

void Login::openHistory() {
    saved_ = std::make_unique<SavedSignIn>();
    // A remembered password arms auto sign-in and ticks the box. setVisible disarms it on the
    // first show.
    autoSignInArmed_ = saved_->passwordRemembered();
    if (autoSignInArmed_) savePasswordBox_->setChecked(true);
}

void Login::autoLogin() {
    qDebug("start autoLogin");
    // Ignored while a sign-in runs.
    if (signInRunning_) return;
    // SavedSignIn chooses from the armed flag and from whether a user is already signed in.
    const SavedSignIn::Choice choice =
        saved_->choose(autoSignInArmed_, CurrentUser::getInstance()->isLogin());
    if (choice.kind == SavedSignIn::Choice::Kind::PhoneCode) {
        // A saved phone code signs in at once without touching either page.
        startSignIn(Approach::SavedPhone, choice.account, choice.secret);
    } else if (choice.kind == SavedSignIn::Choice::Kind::Password) {
        // A saved password fills both fields even when one is empty, but a sign-in starts only
        // when both are set.
        accountEdit_->setText(choice.account);
        passwordEdit_->setText(choice.secret);
        if (!choice.account.isEmpty() && !choice.secret.isEmpty()) {
            startSignIn(Approach::Account, choice.account, choice.secret);
        }
    }
}
