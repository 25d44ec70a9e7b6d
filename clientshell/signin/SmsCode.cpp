/*
 * Drives the get-code button. A click sends GetMobileLoginVCode on a worker with the slider flag,
 * and the answer comes back on the GUI thread. That answer either shows the slider, re-enables the
 * button after a failure, or starts a once-a-second count-down. requesting_ and the running timer
 * keep the button off for as long as either lasts.
 */
#include "signin/SmsCode.h"

#include <QDebug>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/Workers.h"
#include "signin/Slider.h"

SmsCodeRequest::SmsCodeRequest(QLineEdit* phoneEdit, QLineEdit* codeEdit, QPushButton* getCodeButton,
                               Slider* slider, SmsCodeKind kind, QObject* parent)
    : QObject(parent),
      phoneEdit_(phoneEdit),
      codeEdit_(codeEdit),
      getCodeButton_(getCodeButton),
      slider_(slider),
      kind_(std::move(kind)),
      countdownTimer_(new QTimer(this)) {
    connect(countdownTimer_, &QTimer::timeout, this, &SmsCodeRequest::refreshGetCode);
    connect(getCodeButton_, &QPushButton::clicked, this, &SmsCodeRequest::slotOnGetCode);
    connect(slider_, &Slider::SigPassCheck, this, &SmsCodeRequest::slotPassSliderCheck);
}

void SmsCodeRequest::phoneTyped() {
    if (!requesting_ && !countdownTimer_->isActive()) getCodeButton_->setEnabled(true);
}

void SmsCodeRequest::slotOnGetCode() {
    if (requesting_) return;
    if (phoneEdit_->text().isEmpty()) {
        kind_.toast(kind_.emptyNumberText);
        return;
    }
    getCodeButton_->setEnabled(false);
    requesting_ = true;
    // Everything the worker needs is copied here, so it never touches the widgets or the kind off
    // the GUI thread.
    const std::string mobile = phoneEdit_->text().toStdString();
    const int checked = sliderPassed_;
    const int kind = kind_.kind;
    const std::string purpose = kind_.purpose;
    const char* const logLine = kind_.requestLogLine;
    qDebug("get code: %s, check passed %d", purpose.c_str(), checked);
    runDetached([guard = QPointer<SmsCodeRequest>(this), mobile, checked, kind, purpose, logLine] {
        if (logLine) qDebug().noquote() << QString::fromUtf8(logLine) << checked;
        const std::string token = APIWrapper::instance()->token();
        const int result = coreLink().GetMobileLoginVCode(token.c_str(), mobile.c_str(), kind, checked, purpose.c_str());
        const LastErrorText error = result < 0 ? readLastError() : LastErrorText();
        // A request destroyed meanwhile arrives as null and the answer is dropped, leaving nothing
        // to re-enable.
        deliverToGui(guard, [result, error](SmsCodeRequest* request) {
            if (request) request->slotGetCodeFinished(result, error);
        });
    });
}

void SmsCodeRequest::slotGetCodeFinished(int result, const LastErrorText& error) {
    requesting_ = false;
    if (result == -6) {
        // The service wants the human check first: the next request says it was passed only
        // once the user has dragged the slider to its end.
        slotSliderCheck(true);
        return;
    }
    if (result < 0) {
        kind_.showFailure(error);
        getCodeButton_->setEnabled(true);
        slider_->setValue(0);
        return;
    }
    countdownTimer_->start(1000);
    if (slider_->isVisible()) {
        slider_->hide();
        slider_->setValue(0);
    }
    kind_.toast(QStringLiteral("验证码已发送，请注意查收！"));
    codeEdit_->setFocus();
}

void SmsCodeRequest::refreshGetCode() {
    // Counting from 60, the ticks show 59 down to 0, and the 61st tick resets to 60 and enables
    // the button, so it stays off about 61 seconds after the answer.
    if (secondsLeft_ <= 0) {
        countdownTimer_->stop();
        getCodeButton_->setEnabled(true);
        getCodeButton_->setText(QStringLiteral("获取验证码"));
        secondsLeft_ = kCountdownSeconds;
        return;
    }
    --secondsLeft_;
    getCodeButton_->setText(QString::number(secondsLeft_) + kind_.countdownSuffix);
}

void SmsCodeRequest::slotSliderCheck(bool show) {
    if (show) {
        slider_->setValue(0);
        // Showing the slider withdraws an earlier pass, so a new request says 0 until the user
        // drags again.
        sliderPassed_ = 0;
    }
    getCodeButton_->setEnabled(true);
    slider_->setVisible(show);
}

void SmsCodeRequest::slotPassSliderCheck() {
    sliderPassed_ = 1;
    // The click goes through because slotSliderCheck enabled the button; it reaches slotOnGetCode,
    // which now sends 1.
    getCodeButton_->click();
}
