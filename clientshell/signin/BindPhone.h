// The phone-binding dialogs, after the service refused a WeChat (BindPhone) or QQ
// (QQBindPhone) sign-in because no mobile number is bound to that account yet. The user has
// an SMS code sent to a number and binds it; the stored open-platform sign-in request goes
// out again with the number and the code, on a worker.
//
// The WeChat and QQ sign-in open one like this:
//     BindPhone dialog;
//     dialog.setLoginData(unionId, signInRequest, userInfo);
//     dialog.exec();
//     if (dialog.wantsSignInBack()) ... show the sign-in dialog on its SMS-code page
//     else ... close the sign-in dialog (signed in, or the user gave up)
// sigShowLogin(true) is emitted at once when the user asks to sign in with the number
// instead; a binding that ends after its dialog was closed still records the user.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

#include "core/APIWrapper.h"
#include "signin/SignInSupport.h"
#include "signin/SignInWidgets.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TitleBar;

class BindPhoneDialog : public QDialog {
    Q_OBJECT

  public:
    ~BindPhoneDialog() override;

    bool wantsSignInBack() const { return wantsSignInBack_; }

    QLineEdit* phoneEdit() const { return sms_.phoneEdit; }
    QLineEdit* codeEdit() const { return sms_.codeEdit; }
    QPushButton* getCodeButton() const { return sms_.getCodeButton; }
    QPushButton* bindButton() const { return bindButton_; }
    Slider* slider() const { return sms_.slider; }
    SmsCodeRequest* smsCode() const { return sms_.request; }
    TitleBar* titleBar() const { return titleBar_; }

    // The binding request the bind button sends: the stored request's identity with the
    // number and the code. Empty when the stored request is no JSON object.
    QByteArray bindingRequest(const QString& mobile, const QString& code) const;

  signals:
    // true: the user wants to sign in with the number on the sign-in dialog's SMS-code page.
    void sigShowLogin(bool show);

  public slots:
    void slotCommitBind();
    void clearInputs();
    void resetAndClose();

  protected:
    // platform: 4 WeChat, 3 QQ; the prompt asked when the number belongs to another account.
    BindPhoneDialog(int platform, const QString& boundElsewherePrompt);

    // The stored data the sign-in dialog hands over.
    void storeLoginData(const QString& identity, const QByteArray& request, const QByteArray& userInfo,
                        const QString& unionId);

  private:
    void buildInputPanel();
    void finishBind(const WorkerResult& result, const LastErrorText& error);
    void showFailure(const LastErrorText& error);

    const int platform_;
    const QString boundElsewherePrompt_;
    QVBoxLayout* mainLayout_ = nullptr;
    TitleBar* titleBar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* promptLabel_ = nullptr;
    QVBoxLayout* inputLayout_ = nullptr;
    QVBoxLayout* promptLayout_ = nullptr;
    // The input panel.
    signin::SmsCodeBlock sms_;
    QPushButton* bindButton_ = nullptr;
    QString identity_;
    QByteArray request_;
    QByteArray userInfo_;
    QString unionId_;
    bool wantsSignInBack_ = false;
};

class BindPhone : public BindPhoneDialog {
    Q_OBJECT

  public:
    BindPhone();
    void setLoginData(const QString& unionId, const QByteArray& request, const QByteArray& userInfo);
};

class QQBindPhone : public BindPhoneDialog {
    Q_OBJECT

  public:
    QQBindPhone();
    void setLoginData(const QString& openId, const QByteArray& request, const QByteArray& userInfo,
                      const QString& unionId);
};
