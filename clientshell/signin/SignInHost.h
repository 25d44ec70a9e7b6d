// What the WeChat and QQ sign-in need of the sign-in dialog that hosts them: its window, its
// one-sign-in-at-a-time rule, its close routine and pages, how it records a user and shows a
// failure, and the phone-binding dialogs it opens.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "core/APIWrapper.h"
#include "core/OpenPlatform.h"
#include "signin/SignInSupport.h"

class QWidget;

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
    // Runs the binding dialog of the platform modally for the sign-in the service refused (its
    // answer 10002); it calls `showLogin` with true when the user asks to sign in with the phone
    // instead, false when the binding signed in.
    virtual void runBinding(const BURIEDPOINTDATA& binding, std::function<void(bool)> showLogin) = 0;
};
