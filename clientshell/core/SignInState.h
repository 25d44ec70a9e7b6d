// How the main window and its pages ask whether a user is signed in, and hear of every
// sign-in and sign-out, without knowing the user record: the record answers through here.
// Until a record is plugged in nobody is signed in and no change is ever announced.
#pragma once

#include <functional>

struct SignInState {
    // Any thread: the record's locked answer.
    std::function<bool()> isSignedIn;
    // GUI thread: `listener` runs on the GUI thread after every sign-in and sign-out.
    std::function<void(std::function<void()> listener)> addListener;
};

// The process-wide one; set once on the GUI thread before the main window is built.
SignInState& signInState();
bool isSignedIn();
void addSignInListener(std::function<void()> listener);
