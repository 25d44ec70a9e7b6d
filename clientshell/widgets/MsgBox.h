// The message boxes and the ways to put a request to the user: from any thread through the
// named action "alert" (showMessage), or on the GUI thread directly (execMsgBox).
#pragma once

#include <QLabel>
#include <functional>

#include "core/MsgBoxParam.h"
#include "widgets/BaseDlg.h"

// A box showing the request's title and message; it frees itself when closed.
template <class Frame>
class MessageBoxOf : public Frame {
  public:
    explicit MessageBoxOf(_MSGBOX_PARAM_* param) : Frame(param) {
        this->setAttribute(Qt::WA_DeleteOnClose);
        this->setObjectName(QStringLiteral("MsgBox"));
    }

    // Starts the count-down, then runs the box; the choice is in the request.
    int exec() override {
        this->startCountdown();
        return Frame::exec();
    }

    QLabel* messageLabel() const { return messageLabel_; }

  protected:
    void buildContent() override { messageLabel_ = this->buildMessageContent(); }

  private:
    QLabel* messageLabel_ = nullptr;
};

class MsgBox : public MessageBoxOf<BaseDlg> {
  public:
    using MessageBoxOf::MessageBoxOf;
};

class MsgBoxEx : public MessageBoxOf<BaseDlgSingel> {
  public:
    using MessageBoxOf::MessageBoxOf;
};

// From a thread other than the GUI thread: asks through "alert" and waits for the answer,
// then runs the chosen button's callback on this thread. Returns 0 for the first button,
// 1 otherwise. The text is in the local 8-bit code page.
int showMessage(const char* text, int buttons, int defaultButton, std::function<void()> firstCallback = {},
                std::function<void()> secondCallback = {}, int countdownSeconds = 0);

// On the GUI thread: runs a MsgBox on a default request, then the chosen button's callback.
int execMsgBox(const char* text, int buttons, int defaultButton, std::function<void()> firstCallback = {},
               std::function<void()> secondCallback = {});

// On the GUI thread: runs a MsgBoxEx on the request, then the chosen button's callback.
void execMsgBoxEx(_MSGBOX_PARAM_* param);

// Runs a MsgBox on the request; the caller reads the choice from it ("alert", "alertEx").
void runMessageBox(_MSGBOX_PARAM_* param);

// Registers "alert" and "alertEx" (blocking queued: the running thread waits for the answer)
// and "alertBlock" and "alertSingle" (automatic: queued from other threads, whose request
// must then outlive the box) on a GUI-thread object.
void registerMessageBoxActions(QObject* owner);
