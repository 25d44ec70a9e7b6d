// What the WeChat and QQ sign-in need of the sign-in dialog that hosts them: its window, its
// one-sign-in-at-a-time rule, its close routine and pages, how it records a user and shows a
// failure, and the phone-binding dialogs it opens.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "core/APIWrapper.h"
#include "signin/SignInSupport.h"

class QWidget;

// An open-platform account the service wants a phone bound to (its answer 10002): what the
// binding dialog sends again with the phone and its code.
struct OpenAccountBinding {
    int platform = 0;    // openplatform::WeChat or openplatform::QQ
    QString identity;    // WeChat: the unionid; QQ: the openid
    QByteArray request;  // the sign-in request the service refused
    QByteArray userInfo;
    QString unionId;     // QQ only
};

class SignInHost {
  public:
    virtual ~SignInHost() = default;

    virtual QWidget* signInDialog() = 0;
    // Starts a sign-in unless one is under way (false then); endSignIn when its result is in.
    virtual bool beginSignIn() = 0;
    virtual void endSignIn() = 0;
    // Whether the dialog was closed since it was last shown: a result arriving now is late.
    virtual bool signInClosed() const = 0;
    // A successful sign-in: the user record and the sign-in analytics from CoreLink's text.
    virtual void recordSignIn(const WorkerResult& result) = 0;
    // CoreLink's failure, shown in the sign-in toast.
    virtual void showSignInError(const LastErrorText& error) = 0;
    // The dialog's close routine.
    virtual void closeSignIn() = 0;
    virtual void hideSignIn() = 0;
    virtual void showSignIn() = 0;
    // Shows the dialog on its SMS-code page.
    virtual void showCodePage() = 0;
    // Runs the binding dialog of the platform modally; it calls `showLogin` with true when the
    // user asks to sign in with the phone instead, false when the binding signed in.
    virtual void runBinding(const OpenAccountBinding& binding, std::function<void(bool)> showLogin) = 0;
};
