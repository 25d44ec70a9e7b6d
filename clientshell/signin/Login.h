// The sign-in dialog: a small frameless window with a page for signing in by mobile number
// and SMS code (shown first) and one for account and password, a row of round buttons that
// switches pages or starts the WeChat or QQ sign-in, and the agreement line. The main window
// makes one at start and shows and hides it many times; the saved sign-in fills it and may
// sign in without showing it.
//
// Every sign-in runs on a worker that takes its inputs by value and hands a copy of its result
// back to the GUI thread; one runs at a time. A sign-in that ends after the dialog was closed
// still records the user when the service accepted it, since CoreLink has signed the user in.
// The WeChat and QQ buttons start the open-platform sign-in, which shares that rule and hands
// the dialog an unbound account's phone binding.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

#include "core/APIWrapper.h"
#include "signin/BindPhone.h"
#include "signin/SignInHost.h"
#include "signin/SignInSupport.h"
#include "signin/SignInWidgets.h"

class ForgetPasswd;
class OpenPlatformSignIn;
class QCheckBox;
class QHBoxLayout;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;
class SavedSignIn;
class Slider;
class SmsCodeRequest;
class SwitchBtn;
class TitleBar;

// A link of the agreement line: its text changes under the mouse and a left press opens it
// in the web browser.
class AgreementLabel : public QLabel {
    Q_OBJECT

  public:
    AgreementLabel();

    void setLink(const QUrl& link, const QString& normalText, const QString& hoverText);
    const QUrl& link() const { return link_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QUrl link_;
    QString normalText_;
    QString hoverText_;
};

class Login : public QDialog, public SignInHost {
    Q_OBJECT

  public:
    // How a sign-in was started; the SMS sign-in also hands back the re-sign-in code.
    enum class Approach { Account, Phone, SavedPhone };

    Login();
    ~Login() override;

    // Shows the dialog with its fade-in. Every showing of a hidden dialog (also the main
    // window's "show_login_dg" and sign-in button, which call show) clears the closing state
    // and the armed saved password.
    virtual void showDialog();
    void setVisible(bool visible) override;

    // The saved sign-in ("webautoLogin"): signs in with the later of the saved SMS sign-in and
    // the saved password, without showing the dialog.
    Q_INVOKABLE void autoLogin();

    // The dialog's close: saves what "记住密码" and the last SMS sign-in keep, writes the
    // files that changed, and hides. Also the end of every successful sign-in.
    void closeDialog();


    // For the WeChat and QQ sign-in and the tests.
    QLineEdit* phoneEdit() const { return sms_.phoneEdit; }
    QLineEdit* codeEdit() const { return sms_.codeEdit; }
    QPushButton* getCodeButton() const { return sms_.getCodeButton; }
    Slider* slider() const { return sms_.slider; }
    SmsCodeRequest* smsCode() const { return sms_.request; }
    QLineEdit* accountEdit() const { return accountEdit_; }
    QPushButton* accountClearButton() const { return accountClearButton_; }
    QLineEdit* passwordEdit() const { return passwordEdit_; }
    QPushButton* forgetButton() const { return forgetButton_; }
    QPushButton* loginButton() const { return loginButton_; }
    QCheckBox* savePasswordBox() const { return savePasswordBox_; }
    QWidget* codePage() const { return sms_.page; }
    QWidget* accountPage() const { return accountPage_; }
    SwitchBtn* codeSwitch() const { return codeSwitch_; }
    SwitchBtn* accountSwitch() const { return accountSwitch_; }
    SwitchBtn* weChatButton() const { return weChatButton_; }
    SwitchBtn* qqButton() const { return qqButton_; }
    AgreementLabel* termsLink() const { return termsLink_; }
    AgreementLabel* privacyLink() const { return privacyLink_; }
    QLabel* titleLabel() const { return titleLabel_; }
    TitleBar* titleBar() const { return titleBar_; }
    QPropertyAnimation* closeAnimation() const { return closeAnimation_; }
    ForgetPasswd* forgetDialog() const { return forgetDialog_; }
    OpenPlatformSignIn* openPlatform() const { return openPlatform_; }
    // The phone-binding dialog while it runs, else null.
    BindPhoneDialog* bindDialog() const { return bindDialog_; }
    bool closing() const { return closing_; }
    bool signInRunning() const { return signInRunning_; }
    bool autoSignInArmed() const { return autoSignInArmed_; }
    SavedSignIn* savedSignIn() const { return saved_.get(); }
    bool onCodePage() const;

  public slots:
    void switchLoginApproach();
    // To the SMS-code page whatever page is shown (back from a phone binding).
    void switchLoginApproachEx();
    void slotLogin();
    void clearAccount();
    void setTitle(const QString& title);
    void slotIdentifyCodeClick();
    void slotAccountPasswordClick();

  protected:
    // The WeChat and QQ sign-in's view of the dialog.
    QWidget* signInDialog() override { return this; }
    bool beginSignIn() override;
    void endSignIn() override;
    bool signInClosed() const override { return closing_; }
    void recordSignIn(const WorkerResult& result) override;
    void showSignInError(const LastErrorText& error) override { showLastError(error); }
    void closeSignIn() override { closeDialog(); }
    void hideSignIn() override { hide(); }
    void showSignIn() override { show(); }
    void showCodePage() override;
    void runBinding(const BURIEDPOINTDATA& binding, std::function<void(bool)> showLogin) override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    struct Outcome;

    void buildTitleBar();
    void buildCodePage();
    void buildAccountPage();
    void buildThirdPartyBar();
    void buildAgreementLine();
    void setupAnimations();
    void openHistory();
    void openForgetDialog();

    // Starts one sign-in on a worker; the texts are taken here, on the GUI thread.
    void startSignIn(Approach approach, const QString& account, const QString& secret);
    void finishSignIn(const Outcome& outcome);

    QVBoxLayout* mainLayout_ = nullptr;
    TitleBar* titleBar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;

    // The SMS-code page.
    signin::SmsCodeBlock sms_;

    QWidget* accountPage_ = nullptr;
    QVBoxLayout* accountPageLayout_ = nullptr;
    QLineEdit* accountEdit_ = nullptr;
    QPushButton* accountClearButton_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;
    QPushButton* forgetButton_ = nullptr;
    QPushButton* loginButton_ = nullptr;
    QCheckBox* savePasswordBox_ = nullptr;

    QWidget* thirdPartyBar_ = nullptr;
    QHBoxLayout* thirdPartyLayout_ = nullptr;
    SwitchBtn* codeSwitch_ = nullptr;
    SwitchBtn* weChatButton_ = nullptr;
    SwitchBtn* qqButton_ = nullptr;
    SwitchBtn* accountSwitch_ = nullptr;

    QHBoxLayout* agreementRow_ = nullptr;
    QHBoxLayout* agreementTexts_ = nullptr;
    QLabel* agreementLead_ = nullptr;
    AgreementLabel* termsLink_ = nullptr;
    QLabel* andLabel_ = nullptr;
    AgreementLabel* privacyLink_ = nullptr;

    QPropertyAnimation* showAnimation_ = nullptr;
    QPropertyAnimation* closeAnimation_ = nullptr;
    QPoint dragOffset_;
    bool dragging_ = false;

    bool autoSignInArmed_ = false;
    bool closing_ = false;
    bool signInRunning_ = false;

    std::unique_ptr<SavedSignIn> saved_;

    ForgetPasswd* forgetDialog_ = nullptr;
    OpenPlatformSignIn* openPlatform_ = nullptr;
    QPointer<BindPhoneDialog> bindDialog_;
};
