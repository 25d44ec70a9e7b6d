// Xlib's errors, caught for the requests of one connection of ours. Used where a window of
// another program may vanish between two requests.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace platform {

// Xlib reports errors through one handler for the whole process. While a request of ours is
// checked, the errors of our connection are kept here and those of any other connection go
// on to the handler that was there before (whose default ends the process). Every handler of
// ours is set through a trap, one at a time.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) : lock_(Mutex()) {
        XSync(display, False);  // nothing older is blamed on the checked requests
        Trapped() = display;
        error_ = 0;
        // Code that saved the handler while a trap was in place and put it back later leaves
        // ours installed: taken for the one before, it would hand every error of another
        // connection on to itself, for ever.
        const XErrorHandler before = XSetErrorHandler(&ErrorTrap::Keep);
        if (before != &ErrorTrap::Keep) Previous() = before;
    }
    ~ErrorTrap() {
        XSetErrorHandler(Previous());
        Trapped() = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled everything sent: the first error it reported, or 0.
    int Check(Display* display) const {
        XSync(display, False);
        return error_;
    }

  private:
    static int Keep(Display* display, XErrorEvent* event) {
        if (display == Trapped().load()) {
            if (error_ == 0) error_ = event->error_code;
            return 0;
        }
        const XErrorHandler previous = Previous();
        return previous ? previous(display, event) : 0;
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::atomic<Display*>& Trapped() {
        static std::atomic<Display*> display{nullptr};
        return display;
    }
    // Read by Keep on whichever thread an error comes.
    static std::atomic<XErrorHandler>& Previous() {
        static std::atomic<XErrorHandler> previous{nullptr};
        return previous;
    }

    static inline int error_ = 0;
    std::lock_guard<std::mutex> lock_;
};

}  // namespace platform
