// The sign-in dialog as the WeChat and QQ sign-in see it, recording what they asked of it in
// order; the binding dialog is a function the test gives.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signin/SignInHost.h"

class RecordingSignInHost : public SignInHost {
  public:
    using Binding = std::function<void(const BURIEDPOINTDATA&, std::function<void(bool)>)>;

    QWidget* signInDialog() override { return &dialog; }
    bool beginSignIn() override {
        events.push_back("begin");
        return !busy;
    }
    void endSignIn() override { events.push_back("end"); }
    bool signInClosed() const override { return closed; }
    void recordSignIn(const WorkerResult& result) override { events.push_back("record " + result.text); }
    void showSignInError(const LastErrorText& error) override {
        events.push_back("error " + std::to_string(error.code) + " " + error.message.toStdString());
    }
    void closeSignIn() override { events.push_back("close"); }
    void hideSignIn() override { events.push_back("hide"); }
    void showSignIn() override { events.push_back("show"); }
    void showCodePage() override { events.push_back("code page"); }
    void runBinding(const BURIEDPOINTDATA& data, std::function<void(bool)> showLogin) override {
        events.push_back("bind");
        binding = data;
        if (bind) bind(data, showLogin);
    }

    // Whether an event starting with `prefix` was recorded.
    bool saw(const std::string& prefix) const {
        for (const auto& event : events) {
            if (event.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }

    QWidget dialog;
    bool busy = false;
    bool closed = false;
    Binding bind;
    BURIEDPOINTDATA binding;
    std::vector<std::string> events;
};
