// Xlib's one error handler per process, shared by our traps and whatever else the process runs.
// Xlib's macros clash with the test framework's names: it comes first.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "X11ErrorTrap.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_othersErrors{0};

int CountOthersError(Display*, XErrorEvent*) {
    ++g_othersErrors;
    return 0;
}

// A request that fails: the attributes of a window nobody made.
void FailOnce(Display* display) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, 0x3fffff, &attributes);
    XSync(display, False);
}

// Code that saved the handler while one of our traps was in place, and put it back after the
// trap had gone, leaves ours installed. A later trap still keeps only its own connection's
// errors: another connection's reach the handler that was there before ours, once each, rather
// than going round from our handler to itself without end, on the thread that made them.
TEST(X11ErrorTrapTest, AnotherConnectionsErrorsReachTheHandlerBeforeOursAfterAStaleOneIsPutBack) {
    testbed::VirtualDisplay screen(640, 480);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    Display* ours = XOpenDisplay(screen.Name().c_str());
    Display* other = XOpenDisplay(screen.Name().c_str());
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(other, nullptr);
    const XErrorHandler original = XSetErrorHandler(&CountOthersError);

    XErrorHandler saved = nullptr;
    {
        const platform::ErrorTrap trap(ours);
        saved = XSetErrorHandler(nullptr);
        XSetErrorHandler(saved);
    }
    XSetErrorHandler(saved);

    g_othersErrors = 0;
    {
        platform::ErrorTrap trap(ours);
        auto failed = std::make_shared<std::promise<void>>();
        std::future<void> done = failed->get_future();
        std::thread([other, failed] {
            FailOnce(other);
            failed->set_value();
        }).detach();  // should it go round for ever, the test still ends
        ASSERT_EQ(done.wait_for(20s), std::future_status::ready) << "the error went round without end";
        EXPECT_EQ(g_othersErrors.load(), 1);

        FailOnce(ours);
        EXPECT_NE(trap.Check(ours), 0) << "the trap's own connection's error is kept";
        EXPECT_EQ(g_othersErrors.load(), 1);
    }

    XSetErrorHandler(original);
    XCloseDisplay(other);
    XCloseDisplay(ours);
}

}  // namespace
