// A hot key without a display, for the tests of what uses one: combinations are registered as
// the real hot key registers them, other programs' combinations and the user's presses are
// played by the test. Installed with platform::SetGlobalHotkeyOpenerForTesting.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "platform/GlobalHotkey.h"

class FakeGlobalHotkey final : public platform::GlobalHotkey {
  public:
    using Combination = std::pair<int, int>;  // modifiers, virtual-key code

    explicit FakeGlobalHotkey(platform::HotkeyHandler pressed) : pressed_(std::move(pressed)) {}

    bool Register(int modifiers, int virtualKey) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (platform::HotkeyModifierMask(modifiers) == 0 || platform::HotkeyKeysym(virtualKey) == 0)
            return false;
        const Combination wanted{modifiers, virtualKey};
        if (registered_ == wanted) return true;
        if (heldElsewhere_.count(wanted)) return false;
        registered_ = wanted;
        return true;
    }
    void Unregister() override {
        std::lock_guard<std::mutex> lock(mutex_);
        registered_.reset();
    }

    // Another program takes a combination; false when this hot key holds it.
    bool HoldElsewhere(int modifiers, int virtualKey) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (registered_ == Combination{modifiers, virtualKey}) return false;
        heldElsewhere_.insert({modifiers, virtualKey});
        return true;
    }
    // The user presses a combination: the handler runs on the caller's thread when it is the
    // hot key.
    void Press(int modifiers, int virtualKey) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (registered_ != Combination{modifiers, virtualKey}) return;
        }
        if (pressed_) pressed_();
    }
    std::optional<Combination> Registered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return registered_;
    }

  private:
    const platform::HotkeyHandler pressed_;
    std::mutex mutex_;
    std::optional<Combination> registered_;
    std::set<Combination> heldElsewhere_;
};
