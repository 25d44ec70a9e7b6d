// A player window for tests that need a real one without a screen (SDL's offscreen driver). It
// lives on the test's own thread, as the program's window lives on its main thread: the test
// pumps its messages while it waits.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "platform/PlayerWindow.h"

class TestWindow {
  public:
    using CloseMessage = std::pair<uintptr_t, intptr_t>;  // reason, detail

    // The window `create` makes (on this thread).
    explicit TestWindow(const std::function<platform::PlayerWindow*()>& create) {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        window_ = create();
    }

    // A window whose procedure records the close messages and otherwise does what a window
    // does by default, except that a close does not destroy it: the test sees every close.
    TestWindow()
        : TestWindow([this] {
              platform::PlayerWindowOptions options;
              options.title = "test";
              options.className = "STREAMPLAYER";
              options.width = 1280;
              options.height = 720;
              options.procedure = RecordCloses;
              options.context = this;
              return platform::CreatePlayerWindow(options);
          }) {}

    ~TestWindow() { platform::ReleasePlayerWindow(window_); }

    platform::PlayerWindow* window() const { return window_; }

    // Pumps the window's messages until `done` holds (true) or the time-out passes (false).
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            platform::PumpWindowMessages(window_);
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::optional<CloseMessage> WaitForClose(std::chrono::milliseconds timeout) {
        if (!PumpUntil([this] { return !closes_.empty(); }, timeout)) return std::nullopt;
        const CloseMessage close = closes_.front();
        closes_.pop_front();
        return close;
    }

  private:
    static intptr_t RecordCloses(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam, void* context) {
        if (message == platform::kMessageClose) {
            static_cast<TestWindow*>(context)->closes_.emplace_back(wparam, lparam);
            return 0;
        }
        return platform::DefaultWindowProcedure(window, message, wparam, lparam);
    }

    platform::PlayerWindow* window_ = nullptr;
    std::deque<CloseMessage> closes_;
};
