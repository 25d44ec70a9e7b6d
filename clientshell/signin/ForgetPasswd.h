// The password-reset dialog: the mobile number, an SMS code (with the slider check), the new
// password twice; the service hands out a reset key for the number and code, and the new
// password is set with it. Both requests run on one worker.
#pragma once

#include <QDialog>

#include "signin/SignInSupport.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRegExpValidator;
class QVBoxLayout;
class Slider;
class SmsCodeRequest;
class TitleBar;

class ForgetPasswd : public QDialog {
    Q_OBJECT

  public:
    explicit ForgetPasswd(QWidget* parent = nullptr);

    QLineEdit* phoneEdit() const { return phoneEdit_; }
    QPushButton* phoneClearButton() const { return phoneClearButton_; }
    QLineEdit* codeEdit() const { return codeEdit_; }
    QPushButton* getCodeButton() const { return getCodeButton_; }
    Slider* slider() const { return slider_; }
    SmsCodeRequest* smsCode() const { return smsCode_; }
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
    QWidget* codePage_ = nullptr;
    QVBoxLayout* codePageLayout_ = nullptr;
    QLineEdit* phoneEdit_ = nullptr;
    QRegExpValidator* digitsValidator_ = nullptr;
    QPushButton* phoneClearButton_ = nullptr;
    QLineEdit* codeEdit_ = nullptr;
    QPushButton* getCodeButton_ = nullptr;
    Slider* slider_ = nullptr;
    SmsCodeRequest* smsCode_ = nullptr;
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
