// The SMS-code request the sign-in, password-reset and phone-binding dialogs share: the
// "获取验证码" button inside the code field, the request on a worker, the slider check the
// service may demand first, and the 60-second count-down before a code may be asked again.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "signin/SignInSupport.h"

class QLineEdit;
class QPushButton;
class QTimer;
class Slider;

struct SmsCodeKind {
    int kind = 1;              // 1 a sign-in code, 2 a password-reset code
    const char* purpose = "";  // "yzm_login", "yzm_pwd", "yzm_mobile_check"
    QString countdownSuffix;   // after the seconds left on the button
    QString emptyNumberText;
    void (*toast)(const QString&) = showLoginToast;
    // Logged with the check-passed flag just before each request (the binding dialogs'); none
    // when null.
    const char* requestLogLine = nullptr;
    // Shows a failed request's error in the dialog's own way.
    std::function<void(const LastErrorText&)> showFailure;
};

class SmsCodeRequest : public QObject {
    Q_OBJECT

  public:
    static constexpr int kCountdownSeconds = 60;

    // The widgets are the dialog's; the request connects the button, the timer and the slider.
    SmsCodeRequest(QLineEdit* phoneEdit, QLineEdit* codeEdit, QPushButton* getCodeButton, Slider* slider,
                   SmsCodeKind kind, QObject* parent);

    QTimer* countdownTimer() const { return countdownTimer_; }
    int secondsLeft() const { return secondsLeft_; }
    int sliderPassed() const { return sliderPassed_; }
    // Between the click and the answer.
    bool requesting() const { return requesting_; }

    // The dialog saw the user type into the mobile-number field: the button comes on, unless a
    // request or its count-down holds it off.
    void phoneTyped();

  public slots:
    void slotOnGetCode();
    void slotGetCodeFinished(int result, const LastErrorText& error);
    void refreshGetCode();
    void slotSliderCheck(bool show);
    void slotPassSliderCheck();

  private:
    QLineEdit* const phoneEdit_;
    QLineEdit* const codeEdit_;
    QPushButton* const getCodeButton_;
    Slider* const slider_;
    const SmsCodeKind kind_;
    QTimer* const countdownTimer_;
    int secondsLeft_ = kCountdownSeconds;
    int sliderPassed_ = 0;
    bool requesting_ = false;
};
