// The password-reset dialog: the mobile number, an SMS code (with the slider check), the new
// password twice; the service hands out a reset key for the number and code, and the new
// password is set with it. Both requests run on one worker.
#pragma once

#include <QDialog>

#include "signin/SignInSupport.h"
#include "signin/SignInWidgets.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TitleBar;

class ForgetPasswd : public QDialog {
    Q_OBJECT

  public:
    explicit ForgetPasswd(QWidget* parent = nullptr);

    QLineEdit* phoneEdit() const { return sms_.phoneEdit; }
    QPushButton* phoneClearButton() const { return sms_.phoneClearButton; }
    QLineEdit* codeEdit() const { return sms_.codeEdit; }
    QPushButton* getCodeButton() const { return sms_.getCodeButton; }
    Slider* slider() const { return sms_.slider; }
    SmsCodeRequest* smsCode() const { return sms_.request; }
    QLineEdit* newPasswordEdit() const { return newPasswordEdit_; }
    QLineEdit* confirmEdit() const { return confirmEdit_; }
    QPushButton* passwordEyeButton() const { return passwordEyeButton_; }
    QPushButton* confirmEyeButton() const { return confirmEyeButton_; }
    QPushButton* commitButton() const { return commitButton_; }

  public slots:
    void slotCommitData();
    void slotPassYJClick();
    void slotConfirPassYJClick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildCodePage();
    void buildPasswordPage();
    QLineEdit* makePasswordEdit(const QString& placeholder, QPushButton** eyeButton);
    // The reset's worker ended: `failedStep` 0 when the password was set.
    void finishReset(int result, const LastErrorText& error);

    QVBoxLayout* mainLayout_ = nullptr;
    TitleBar* titleBar_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    // The code page: mobile number, slider and code.
    signin::SmsCodeBlock sms_;
    QWidget* passwordPage_ = nullptr;
    QVBoxLayout* passwordPageLayout_ = nullptr;
    QLineEdit* newPasswordEdit_ = nullptr;
    QLineEdit* confirmEdit_ = nullptr;
    QPushButton* commitButton_ = nullptr;
    QPushButton* confirmEyeButton_ = nullptr;
    bool confirmHidden_ = true;
    QPushButton* passwordEyeButton_ = nullptr;
    bool passwordHidden_ = true;
};
