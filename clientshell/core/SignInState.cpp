/*
 * Forwards sign-in questions to the hooks of one static SignInState; empty hooks answer "not
 * signed in" and drop listeners.
 */
#include "core/SignInState.h"

SignInState& signInState() {
    static SignInState state;
    return state;
}

bool isSignedIn() {
    const SignInState& state = signInState();
    return state.isSignedIn ? state.isSignedIn() : false;
}

void addSignInListener(std::function<void()> listener) {
    const SignInState& state = signInState();
    if (state.addListener) state.addListener(std::move(listener));
}
