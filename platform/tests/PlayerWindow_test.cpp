/*
 * Checks the player window layer against SDL's offscreen video driver. Messages posted from other
 * threads must reach the window procedure on the thread running the loop, in posting order.
 * SIGTERM and SDL input events must become Windows-style messages, and an idle loop must sleep
 * rather than poll. Message boxes and the virtual-key table are checked as well. The fixture
 * creates and shows one window whose procedure is a Recorder, so tests read what the procedure got
 * from recorder.seen, and destroying the window quits the loop with 42.
 */
#include "platform/PlayerWindow.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/VirtualKeys.h"

namespace {

using namespace platform;

// One delivered message as the procedure saw it, with the delivering thread, so tests can check
// that delivery happens on the loop's thread.
struct Seen {
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
    std::thread::id thread;
};

// A window procedure that records what it gets, closes by default and quits with 42 when the
// window is destroyed, as the player's does.
struct Recorder {
    // Written only by Procedure on the loop's thread; tests read it only after RunMessageLoop has
    // returned.
    std::vector<Seen> seen;
    std::atomic<int> userMessages{0};  // for other threads to watch
    static intptr_t Procedure(PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                              void* context) {
        auto* self = static_cast<Recorder*>(context);
        // Paint messages are kept out of seen so the exact-sequence checks hold whether or not
        // paints arrive.
        if (message != kMessagePaint)
            self->seen.push_back({message, wparam, lparam, std::this_thread::get_id()});
        // Counts every message at or above kMessageUser; being atomic, the idle test's poster
        // thread can watch it to know when each of its messages has been handled.
        if (message >= kMessageUser) ++self->userMessages;
        // Quitting on destroy rather than on close means RunMessageLoop returns 42 only after a
        // close has gone on to destroy the window.
        if (message == kMessageDestroy) PostQuitMessage(window, 42);
        return DefaultWindowProcedure(window, message, wparam, lparam);
    }
    // Message numbers alone, in delivery order, for whole-sequence comparisons.
    std::vector<uint32_t> Messages() const {
        std::vector<uint32_t> out;
        for (const Seen& s : seen) out.push_back(s.message);
        return out;
    }
};

class PlayerWindowTest : public ::testing::Test {
  protected:
    // Set once per suite, before any window is made, so windows need no real display.
    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }

    // Each test starts with a shown window whose create message is already recorded as seen[0].
    void SetUp() override {
        PlayerWindowOptions options;
        options.title = "StreamPlayer";
        options.className = "STREAMPLAYER";
        options.width = 800;
        options.height = 600;
        options.procedure = &Recorder::Procedure;
        options.context = &recorder;
        window = CreatePlayerWindow(options);
        ASSERT_NE(window, nullptr);
        ShowPlayerWindow(window);
    }
    // Also releases a replacement window a test has assigned to window.
    void TearDown() override { ReleasePlayerWindow(window); }

    // SDL's id of our window, for events pushed as the system would.
    uint32_t SdlWindowId() {
        // Probes ids upward and returns the first that SDL maps to a window; with the fixture's
        // one window that is its id, and 0 means none below 10000.
        for (uint32_t id = 1; id < 10000; ++id) {
            if (SDL_GetWindowFromID(id)) return id;
        }
        return 0;
    }

    Recorder recorder;
    PlayerWindow* window = nullptr;
};

TEST_F(PlayerWindowTest, PostedMessagesArriveInOrderOnTheWindowThreadAndCloseEndsTheLoop) {
    // Create is delivered during CreatePlayerWindow, before any loop runs, which is why later
    // indexes into seen start at 1.
    ASSERT_EQ(recorder.Messages(), std::vector<uint32_t>{kMessageCreate});
    std::thread poster([this] {
        // Each message carries its index in wparam and the negated index in lparam; e.g.
        // kMessageUser + 5 arrives with wparam 5 and lparam -5.
        for (uint32_t i = 0; i < 200; ++i)
            PostWindowMessage(window, kMessageUser + i, i, -static_cast<intptr_t>(i));
        PostWindowMessage(window, kMessageClose, 4, -2);
    });
    // The loop runs on this thread while the poster runs; the default procedure turns close into
    // destroy, whose quit ends the loop.
    EXPECT_EQ(RunMessageLoop(window), 42);
    poster.join();

    // One create, 200 user messages, then close and destroy: 203 entries, close at index 201 and
    // destroy at 202.
    ASSERT_EQ(recorder.seen.size(), 1u + 200u + 2u);
    for (uint32_t i = 0; i < 200; ++i) {
        const Seen& s = recorder.seen[1 + i];
        EXPECT_EQ(s.message, kMessageUser + i);
        EXPECT_EQ(s.wparam, i);
        EXPECT_EQ(s.lparam, -static_cast<intptr_t>(i));
    }
    EXPECT_EQ(recorder.seen[201].message, kMessageClose);
    EXPECT_EQ(recorder.seen[201].wparam, 4u);
    EXPECT_EQ(recorder.seen[201].lparam, -2);
    EXPECT_EQ(recorder.seen[202].message, kMessageDestroy);
    for (const Seen& s : recorder.seen) EXPECT_EQ(s.thread, std::this_thread::get_id());
    // The window is gone: posting fails and nothing more is delivered.
    EXPECT_FALSE(PostWindowMessage(window, kMessageUser, 0, 0));
}

// The loop's wakeup counter must stay still while nothing is posted and rise by exactly one per
// posted message.
TEST_F(PlayerWindowTest, AnIdleLoopSleepsUntilAMessageIsPosted) {
    uint64_t idle = 0, stillIdle = 0;
    std::vector<uint64_t> afterMessages;
    std::thread poster([&] {
        // A loop that polled would wake hundreds of times in this while.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Read on the poster thread while the loop sleeps on the main thread; the reading 100 ms
        // later must be the same.
        idle = MessageLoopWakeupsForTesting(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stillIdle = MessageLoopWakeupsForTesting(window);
        for (int i = 1; i <= 3; ++i) {
            // Spinning until the procedure has counted message i makes the next reading include
            // that message's wakeup, giving idle + 1, idle + 2, idle + 3.
            PostWindowMessage(window, kMessageUser, 0, 0);
            while (recorder.userMessages < i) std::this_thread::yield();
            afterMessages.push_back(MessageLoopWakeupsForTesting(window));
        }
        PostWindowMessage(window, kMessageClose, 0, 0);
    });
    EXPECT_EQ(RunMessageLoop(window), 42);
    poster.join();
    EXPECT_EQ(stillIdle, idle);
    EXPECT_EQ(afterMessages, (std::vector<uint64_t>{idle + 1, idle + 2, idle + 3}));
}

// SIGTERM is raised before the loop runs, and the loop must deliver it as a close with zero wparam
// and lparam, then destroy and quit 42.
TEST_F(PlayerWindowTest, SigtermBecomesACloseMessageWithoutReason) {
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(RunMessageLoop(window), 42);
    ASSERT_EQ(recorder.Messages(), (std::vector<uint32_t>{kMessageCreate, kMessageClose, kMessageDestroy}));
    EXPECT_EQ(recorder.seen[1].wparam, 0u);
    EXPECT_EQ(recorder.seen[1].lparam, 0);
}

TEST_F(PlayerWindowTest, QuitPostedFromAnotherThreadEndsTheLoopWhichCanRunAgain) {
    // A quit alone ends the loop with its code and destroys nothing, so the loop can run a second
    // time.
    std::thread other([this] { PostQuitMessage(window, 7); });
    EXPECT_EQ(RunMessageLoop(window), 7);
    other.join();
    std::thread again([this] {
        PostWindowMessage(window, kMessageUser, 1, 2);
        // Posted after the user message, the quit must not overtake it: the second run delivers
        // kMessageUser before returning 8.
        PostQuitMessage(window, 8);
    });
    EXPECT_EQ(RunMessageLoop(window), 8);
    again.join();
    // No close or destroy appears because neither run destroyed the window.
    EXPECT_EQ(recorder.Messages(), (std::vector<uint32_t>{kMessageCreate, kMessageUser}));
}

TEST_F(PlayerWindowTest, TitleAndTasksRunOnTheWindowThread) {
    std::thread::id ranOn;
    std::thread other([&] {
        // Called from another thread; after the join the title reads back at once, while the task
        // waits for the window thread.
        SetPlayerWindowTitle(window, "Nimbra_SW_AVC");
        RunOnWindowThread(window, [&] { ranOn = std::this_thread::get_id(); });
    });
    other.join();
    EXPECT_EQ(PlayerWindowTitle(window), "Nimbra_SW_AVC");
    // Pumping on this thread runs the queued task here, on the test thread.
    PumpWindowMessages(window);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // The new title has also reached the SDL window itself.
    EXPECT_STREQ(SDL_GetWindowTitle(SDL_GetWindowFromID(SdlWindowId())), "Nimbra_SW_AVC");
}

TEST_F(PlayerWindowTest, SystemInputBecomesWindowsMessages) {
    const uint32_t id = SdlWindowId();
    ASSERT_NE(id, 0u);
    // Pushes a key event as SDL would deliver it for this window; repeat marks an auto-repeated
    // press.
    auto key = [id](uint32_t type, SDL_Scancode code, bool repeat) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = id;
        e.key.keysym.scancode = code;
        e.key.repeat = repeat;
        SDL_PushEvent(&e);
    };
    key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, false);
    key(SDL_KEYDOWN, SDL_SCANCODE_A, true);
    key(SDL_KEYUP, SDL_SCANCODE_RCTRL, false);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = 10;
    e.motion.y = 20;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 1919;
    e.button.y = 1079;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id;
    e.wheel.y = -1;
    e.wheel.preciseY = -1.0f;
    SDL_PushEvent(&e);
    e = SDL_Event{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
    // All events are queued before the loop runs, so they arrive in push order, and the close
    // window event ends the loop through destroy and quit 42.
    EXPECT_EQ(RunMessageLoop(window), 42);

    // A zero wparamMask leaves wparam unchecked, and an lparam of -1 leaves lparam unchecked.
    struct Expected {
        uint32_t message;
        uintptr_t wparam;  // masked with wparamMask
        uintptr_t wparamMask;
        intptr_t lparam;
    };
    // Key lparams follow the Windows keyboard layout: repeat count 1 in the low word, scan code in
    // bits 16 to 23, extended flag in bit 24, bit 30 for a key already down (a repeat or any
    // release) and bit 31 for a release, so right Control up is 0xC11D0001. Mouse lparams hold y
    // in the high word and x in the low word: (20 << 16) | 10 is 0x0014000A.
    const Expected expected[] = {
        {kMessageKeyDown, kKeyShift, ~uintptr_t{0}, 0x002A0001},
        {kMessageKeyDown, 'A', ~uintptr_t{0}, 0x401E0001},
        {kMessageKeyUp, kKeyControl, ~uintptr_t{0}, static_cast<intptr_t>(0xC11D0001u)},
        {kMessageMouseMove, 0, 0, 0x0014000A},
        {kMessageRightButtonDown, 0, 0, static_cast<intptr_t>((1079u << 16) | 1919u)},
        {kMessageMouseWheel, 0xFF880000u, 0xFFFF0000u, -1},  // -120 in the high word
        {kMessageClose, 0, ~uintptr_t{0}, 0},
    };
    // At-least rather than equal leaves room for messages after close, such as destroy.
    ASSERT_GE(recorder.seen.size(), 1u + std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Seen& s = recorder.seen[1 + i];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.message, expected[i].message);
        EXPECT_EQ(s.wparam & expected[i].wparamMask, expected[i].wparam);
        // Only the wheel row uses -1, so its lparam is not compared.
        if (expected[i].lparam != -1) {
            EXPECT_EQ(s.lparam, expected[i].lparam);
        }
    }
}

// The handler of a key asks which modifiers are held as Windows' key state answers it: as of
// that key's event, not as of the newest event SDL has taken in. Shift+Esc typed quickly is
// handled with Shift still held though its release is already queued.
TEST_F(PlayerWindowTest, AKeysHandlerSeesTheModifiersOfItsOwnEvent) {
    // Records each key-down with whether Shift was held as KeyHeld reports it inside the handler;
    // key-ups are not recorded.
    struct Held {
        std::vector<std::pair<uintptr_t, bool>> shiftAtKeyDown;
        static intptr_t Procedure(PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                                  void* context) {
            if (message == kMessageKeyDown) {
                static_cast<Held*>(context)->shiftAtKeyDown.emplace_back(wparam, KeyHeld(kKeyShift));
            }
            // Quitting on close with 0 makes this loop return 0 instead of 42.
            if (message == kMessageClose) PostQuitMessage(window, 0);
            return DefaultWindowProcedure(window, message, wparam, lparam);
        }
    } held;
    // The fixture's window is released first so SdlWindowId finds only the new one; TearDown later
    // releases the new window through the reassigned pointer.
    ReleasePlayerWindow(window);
    PlayerWindowOptions options;
    options.title = "StreamPlayer";
    options.className = "STREAMPLAYER";
    options.width = 320;
    options.height = 200;
    options.procedure = &Held::Procedure;
    options.context = &held;
    window = CreatePlayerWindow(options);
    ASSERT_NE(window, nullptr);
    const uint32_t id = SdlWindowId();
    ASSERT_NE(id, 0u);
    const auto key = [id](uint32_t type, SDL_Scancode code, uint16_t mod) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = id;
        e.key.keysym.scancode = code;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    };
    // The three key-downs are Shift, Esc with Shift held, and Esc after Shift's release, so the
    // expected held flags are true, true, false.
    key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, KMOD_LSHIFT);
    key(SDL_KEYUP, SDL_SCANCODE_ESCAPE, KMOD_LSHIFT);
    key(SDL_KEYUP, SDL_SCANCODE_LSHIFT, KMOD_NONE);
    key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, KMOD_NONE);
    // Posted after the SDL events are queued; the expected result assumes it is handled after all
    // of them.
    PostWindowMessage(window, kMessageClose, 0, 0);
    EXPECT_EQ(RunMessageLoop(window), 0);
    const std::vector<std::pair<uintptr_t, bool>> expected = {{kKeyShift, true}, {kKeyEscape, true}, {kKeyEscape, false}};
    EXPECT_EQ(held.shiftAtKeyDown, expected);
}

// With a sink set, the box goes only to the sink; with none and no display to click on, it becomes
// one stderr line with its newline turned into a space.
TEST(MessageBoxTest, GoesToTheSinkOrOneLineOnStandardErrorWhenNobodyCanClick) {
    // Set here because this suite has no fixture to do it.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::vector<std::string> boxes;
    SetMessageBoxSinkForTesting([&](const std::string& text, const std::string& title, MessageBoxIcon icon) {
        boxes.push_back(title + "|" + text + "|" + (icon == MessageBoxIcon::kError ? "error" : "warning"));
    });
    ShowMessageBox(nullptr, "参数错误，请重新连接", "警告", MessageBoxIcon::kWarning);
    // Cleared at once so the next box takes the standard error path.
    SetMessageBoxSinkForTesting(nullptr);
    EXPECT_EQ(boxes, std::vector<std::string>{"警告|参数错误，请重新连接|warning"});

    testing::internal::CaptureStderr();
    ShowMessageBox(nullptr, "line one\nline two", "错误", MessageBoxIcon::kError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[错误] line one line two\n");
}

// Each row gives an SDL scancode with its expected Windows code, scan code and extended flag; keys
// sharing a scan code, such as Left and keypad 4 (both 0x4B), differ in code or extended flag.
TEST(VirtualKeysTest, TableGivesWindowsCodesAndScanCodes) {
    struct Row {
        SDL_Scancode scancode;
        int code, scanCode;
        bool extended;
    } const rows[] = {
        {SDL_SCANCODE_A, 'A', 0x1E, false},          {SDL_SCANCODE_0, '0', 0x0B, false},
        {SDL_SCANCODE_RETURN, 0x0D, 0x1C, false},    {SDL_SCANCODE_KP_ENTER, 0x0D, 0x1C, true},
        {SDL_SCANCODE_ESCAPE, 0x1B, 0x01, false},    {SDL_SCANCODE_F12, 0x7B, 0x58, false},
        {SDL_SCANCODE_LEFT, 0x25, 0x4B, true},       {SDL_SCANCODE_KP_4, 0x64, 0x4B, false},
        {SDL_SCANCODE_RALT, 0xA5, 0x38, true},       {SDL_SCANCODE_LGUI, 0x5B, 0x5B, true},
        {SDL_SCANCODE_SEMICOLON, 0xBA, 0x27, false}, {SDL_SCANCODE_GRAVE, 0xC0, 0x29, false},
        {SDL_SCANCODE_CAPSLOCK, 0x14, 0x3A, false},  {SDL_SCANCODE_NUMLOCKCLEAR, 0x90, 0x45, true},
        {SDL_SCANCODE_UNKNOWN, 0, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(SDL_GetScancodeName(row.scancode));
        const VirtualKey key = VirtualKeyFromScancode(row.scancode);
        EXPECT_EQ(key.code, row.code);
        EXPECT_EQ(key.scanCode, row.scanCode);
        EXPECT_EQ(key.extended, row.extended);
    }
    // Scancodes below and past the table's range both give code 0.
    EXPECT_EQ(VirtualKeyFromScancode(-1).code, 0);
    EXPECT_EQ(VirtualKeyFromScancode(SDL_NUM_SCANCODES).code, 0);

    // Left- and right-specific codes collapse to the generic Shift, Control and Alt codes; other
    // codes pass through unchanged.
    EXPECT_EQ(SidelessVirtualKey(0xA1), kKeyShift);
    EXPECT_EQ(SidelessVirtualKey(0xA3), kKeyControl);
    EXPECT_EQ(SidelessVirtualKey(0xA4), kKeyAlt);
    EXPECT_EQ(SidelessVirtualKey('Q'), 'Q');

    int found[4];
    // Returns how many scancodes it wrote, never more than the room given: Enter has two, but with
    // room for one it writes one.
    ASSERT_EQ(ScancodesFromVirtualKey(kKeyControl, found, 4), 2);
    EXPECT_EQ(found[0], SDL_SCANCODE_LCTRL);
    EXPECT_EQ(found[1], SDL_SCANCODE_RCTRL);
    EXPECT_EQ(ScancodesFromVirtualKey(kKeyEnter, found, 4), 2);
    EXPECT_EQ(ScancodesFromVirtualKey(kKeyEnter, found, 1), 1);
}

}  // namespace
