/*
 * Gives one SDL window and its renderer a message-style interface. SDL events are turned into
 * numbered messages with packed wparam and lparam values, which are delivered to the procedure in
 * the options, or to DefaultWindowProcedure when none is set. The thread that creates the window
 * must run RunMessageLoop or PumpWindowMessages. Other threads reach that thread through two user
 * event types: posted messages, and wake-ups that run queued tasks, draw a picture or quit.
 * window->mutex guards the task queue and the title, and loopMutex guards the push counter used by
 * the headless loop. A SIGTERM handler can be installed that posts a close message through a pipe
 * and a watcher thread.
 */
#include "platform/PlayerWindow.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "PlayerWindowState.h"
#include "X11WindowClass.h"
#include "platform/VirtualKeys.h"

namespace platform {
namespace {

// Two SDL user event types: window messages posted by anyone, and the window layer's own
// wake-ups (tasks, a picture to draw, the quit message from another thread). Both carry the
// window id, so a message for a window that is gone is dropped.
uint32_t messageEventType = 0;
uint32_t wakeEventType = 0;

// The two types are registered together, so they are consecutive; ReleasePlayerWindow relies on
// that when it flushes the range from one to the other.
void RegisterEventTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        const uint32_t first = SDL_RegisterEvents(2);
        messageEventType = first;
        wakeEventType = first + 1;
    });
}

// The hints are set before the subsystem starts so that they take effect. Each successful call is
// matched by an SDL_QuitSubSystem in PrimaryScreenSize, in the failure path of CreatePlayerWindow,
// or in ReleasePlayerWindow.
bool InitVideo() {
    // SDL's own SIGINT/SIGTERM handlers would turn the signal into SDL_QUIT; SIGTERM is ours.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The first click into an inactive window is a click, as on Windows.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Stretched pictures are filtered linearly.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// Events SDL itself queues from its own threads (device notices) are not counted by
// PushLoopEvent; the loop's own wait looks for them this often.
constexpr auto kForeignEventCheck = std::chrono::milliseconds(500);

// Returns once the push count differs from seen or after 500 ms, whichever comes first, and counts
// every return for MessageLoopWakeupsForTesting.
void WaitForLoopEvent(PlayerWindow* window, uint64_t seen) {
    std::unique_lock<std::mutex> lock(window->loopMutex);
    window->loopWake.wait_for(lock, kForeignEventCheck, [&] { return window->eventsPushed != seen; });
    ++window->loopWakeups;
}

uint64_t EventsPushed(PlayerWindow* window) {
    std::lock_guard<std::mutex> lock(window->loopMutex);
    return window->eventsPushed;
}

// SIGTERM reaches the window's thread through a pipe: the handler only writes one byte (which
// is async-signal-safe), and a watcher thread turns the byte into a posted close message.
struct SignalWatcher {
    PlayerWindow* window = nullptr;
    int pipe[2] = {-1, -1};
    // The handler in place before ours, put back by StopSignalWatcher.
    struct sigaction previous {};
    std::thread thread;
};

std::mutex watcherMutex;
SignalWatcher* watcher = nullptr;  // at most one: the program has one window
std::atomic<int> signalPipe{-1};

void OnTerminateSignal(int) {
    // write may change errno, and the handler can interrupt code that is about to read errno.
    const int savedErrno = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const char byte = 't';
        const ssize_t written = write(fd, &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}

void WatchSignals(SignalWatcher* w) {
    for (;;) {
        char byte = 0;
        // A 't' from the handler becomes a close message. A 'q' from StopSignalWatcher, end of
        // file or a read error ends the thread.
        const ssize_t n = read(w->pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == 'q') return;
        PostWindowMessage(w->window, kMessageClose, 0, 0);
    }
}

void StartSignalWatcher(PlayerWindow* window) {
    std::lock_guard<std::mutex> lock(watcherMutex);
    if (watcher) return;
    auto* w = new SignalWatcher();
    w->window = window;
    if (pipe2(w->pipe, O_CLOEXEC) != 0) {
        delete w;
        return;
    }
    // The pipe is published before the handler is installed, so a signal that arrives at once
    // already has somewhere to write.
    signalPipe.store(w->pipe[1]);
    struct sigaction action {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &w->previous);
    w->thread = std::thread(WatchSignals, w);
    watcher = w;
}

void StopSignalWatcher(PlayerWindow* window) {
    SignalWatcher* w;
    {
        std::lock_guard<std::mutex> lock(watcherMutex);
        // Only the window that started the watcher can stop it.
        if (!watcher || watcher->window != window) return;
        w = watcher;
        watcher = nullptr;
    }
    sigaction(SIGTERM, &w->previous, nullptr);
    // Clearing the pipe after restoring the old handler means a late signal writes nothing into a
    // pipe that is about to be closed.
    signalPipe.store(-1);
    const char byte = 'q';
    while (write(w->pipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
    // The thread is joined before the pipe is closed, so it never reads from a closed descriptor.
    w->thread.join();
    close(w->pipe[0]);
    close(w->pipe[1]);
    delete w;
}

intptr_t Deliver(PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // After the window dies, only the destroy message still reaches the procedure; every other
    // message returns 0.
    if (!window->alive && message != kMessageDestroy) return 0;
    if (!window->options.procedure) return DefaultWindowProcedure(window, message, wparam, lparam);
    return window->options.procedure(window, message, wparam, lparam, window->options.context);
}

void DestroyWindow(PlayerWindow* window) {
    if (!window->alive) return;
    // The destroy message goes out while the renderer and window still exist. alive is cleared
    // before teardown, so tasks, surfaces and posts that check it stop touching SDL objects; a
    // second call returns at the check above.
    Deliver(window, kMessageDestroy, 0, 0);
    window->alive = false;
    StopSignalWatcher(window);
    ReleasePresenter(window);
    if (window->renderer) SDL_DestroyRenderer(window->renderer);
    SDL_DestroyWindow(window->sdl);
    window->renderer = nullptr;
    window->sdl = nullptr;
}

// Takes one task at a time and releases the lock while it runs, so a task may queue more tasks,
// and this same pass runs them. One wake-up can drain the tasks of several posts; later wake-ups
// then find the queue empty.
void RunTasks(PlayerWindow* window) {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(window->mutex);
            if (window->tasks.empty()) return;
            task = std::move(window->tasks.front());
            window->tasks.pop_front();
        }
        task();
    }
}

// The buttons and modifiers held right now go into separate bits: left 0x1, right 0x2, Shift 0x4,
// Ctrl 0x8, middle 0x10 and the two extra buttons 0x20 and 0x40.
uintptr_t MouseFlags() {
    const uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
    const SDL_Keymod mods = SDL_GetModState();
    uintptr_t flags = 0;
    if (buttons & SDL_BUTTON_LMASK) flags |= 0x1;
    if (buttons & SDL_BUTTON_RMASK) flags |= 0x2;
    if (mods & KMOD_SHIFT) flags |= 0x4;
    if (mods & KMOD_CTRL) flags |= 0x8;
    if (buttons & SDL_BUTTON_MMASK) flags |= 0x10;
    if (buttons & SDL_BUTTON_X1MASK) flags |= 0x20;
    if (buttons & SDL_BUTTON_X2MASK) flags |= 0x40;
    return flags;
}

// MAKELPARAM: x in the low word, y in the high word, each as a 16-bit two's complement.
intptr_t PackPoint(int x, int y) {
    // Example: x = -1, y = 5 gives 0xFFFF in the low word and 5 in the high word, which is
    // 0x0005FFFF.
    return static_cast<intptr_t>(static_cast<uint32_t>(static_cast<uint16_t>(x)) |
                                 static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

// The modifiers as the key event being handled found them, while it is handled. SDL's key state
// runs ahead of the events not yet handled: keys typed quickly would otherwise show Shift
// already released to the handler of the Escape pressed with it.
thread_local std::optional<uint16_t> handledKeyModifiers;

void OnKey(PlayerWindow* window, const SDL_KeyboardEvent& key) {
    const VirtualKey vk = VirtualKeyFromScancode(key.keysym.scancode);
    // Scancodes without a virtual key produce no message.
    if (vk.code == 0) return;
    const bool down = key.type == SDL_KEYDOWN;
    // The layout is a count of 1 in the low bits, the scan code from bit 16, bit 24 for extended
    // keys, bit 30 for a repeat, and bits 30 and 31 together for a release. Scan code 30 pressed
    // once gives 0x001E0001.
    uint32_t bits = 1u | static_cast<uint32_t>(vk.scanCode) << 16;
    if (vk.extended) bits |= 1u << 24;
    if (!down) {
        bits |= 3u << 30;
    } else if (key.repeat) {
        bits |= 1u << 30;
    }
    // The outer value is saved and restored because a procedure that pumps messages can handle
    // another key inside this one.
    const std::optional<uint16_t> outer = handledKeyModifiers;
    handledKeyModifiers = key.keysym.mod;
    // Sided codes are reduced to the plain key before delivery.
    Deliver(window, down ? kMessageKeyDown : kMessageKeyUp,
            static_cast<uintptr_t>(SidelessVirtualKey(vk.code)), static_cast<intptr_t>(bits));
    handledKeyModifiers = outer;
}

// What the key event being handled says of a modifier key; nothing for other keys or outside
// the handling of a key event.
std::optional<bool> ModifierOfHandledKey(int virtualKey) {
    if (!handledKeyModifiers) return std::nullopt;
    const uint16_t mod = *handledKeyModifiers;
    switch (virtualKey) {
        case kKeyShift:
            return (mod & KMOD_SHIFT) != 0;
        case kKeyControl:
            return (mod & KMOD_CTRL) != 0;
        case kKeyAlt:
            return (mod & KMOD_ALT) != 0;
        // The sided codes: left and right Shift, Control, Alt.
        case 0xA0:
            return (mod & KMOD_LSHIFT) != 0;
        case 0xA1:
            return (mod & KMOD_RSHIFT) != 0;
        case 0xA2:
            return (mod & KMOD_LCTRL) != 0;
        case 0xA3:
            return (mod & KMOD_RCTRL) != 0;
        case 0xA4:
            return (mod & KMOD_LALT) != 0;
        case 0xA5:
            return (mod & KMOD_RALT) != 0;
        default:
            return std::nullopt;
    }
}

void OnButton(PlayerWindow* window, const SDL_MouseButtonEvent& button) {
    const bool down = button.type == SDL_MOUSEBUTTONDOWN;
    uint32_t message;
    switch (button.button) {
        case SDL_BUTTON_LEFT:
            message = down ? kMessageLeftButtonDown : kMessageLeftButtonUp;
            break;
        case SDL_BUTTON_RIGHT:
            message = down ? kMessageRightButtonDown : kMessageRightButtonUp;
            break;
        case SDL_BUTTON_MIDDLE:
            message = down ? kMessageMiddleButtonDown : kMessageMiddleButtonUp;
            break;
        default:
            // Buttons other than left, right and middle produce no message.
            return;
    }
    Deliver(window, message, MouseFlags(), PackPoint(button.x, button.y));
}

void OnWheel(PlayerWindow* window, const SDL_MouseWheelEvent& wheel) {
    // The wheel turned one notch (preciseY 1.0) gives a delta of 120. A tiny scroll such as 0.004
    // rounds to 0 and is dropped.
    float notches = wheel.preciseY;
    if (wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
    const long delta = std::lround(notches * 120.0f);
    if (delta == 0) return;
    int x = 0, y = 0;
    // The point is the pointer's global screen position, not a position relative to the window.
    SDL_GetGlobalMouseState(&x, &y);
    const uintptr_t wparam =
        static_cast<uintptr_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16 | MouseFlags();
    Deliver(window, kMessageMouseWheel, wparam, PackPoint(x, y));
}

void OnWindowEvent(PlayerWindow* window, const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_CLOSE:
            Deliver(window, kMessageClose, 0, 0);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // The client size is kept from these events, so PlayerWindowClientSize can read it
            // from any thread without asking SDL.
            window->clientWidth = event.data1;
            window->clientHeight = event.data2;
            Deliver(window, kMessagePaint, 0, 0);
            RedrawLastPicture(window);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            Deliver(window, kMessagePaint, 0, 0);
            RedrawLastPicture(window);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            Deliver(window, kMessageSetFocus, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            Deliver(window, kMessageKillFocus, 0, 0);
            break;
        default:
            break;
    }
}

void Dispatch(PlayerWindow* window, const SDL_Event& event) {
    if (event.type == messageEventType) {
        // A message or wake-up carrying another window's id belongs to a window that is gone and
        // is ignored.
        if (event.user.windowID != window->id) return;
        Deliver(window, static_cast<uint32_t>(event.user.code), reinterpret_cast<uintptr_t>(event.user.data1),
                reinterpret_cast<intptr_t>(event.user.data2));
        return;
    }
    if (event.type == wakeEventType) {
        if (event.user.windowID != window->id) return;
        switch (event.user.code) {
            case kWakeTasks:
                RunTasks(window);
                break;
            case kWakeDraw:
                DrawPendingPicture(window);
                break;
            case kWakeQuit:
                window->quit = true;
                // The exit value travels in data1, as PostQuitMessage stores it.
                window->exitValue = static_cast<int>(reinterpret_cast<intptr_t>(event.user.data1));
                break;
            default:
                break;
        }
        return;
    }
    switch (event.type) {
        case SDL_WINDOWEVENT:
            if (event.window.windowID == window->id) OnWindowEvent(window, event.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (event.key.windowID == window->id) OnKey(window, event.key);
            break;
        case SDL_MOUSEMOTION:
            if (event.motion.windowID == window->id) {
                Deliver(window, kMessageMouseMove, MouseFlags(), PackPoint(event.motion.x, event.motion.y));
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (event.button.windowID == window->id) OnButton(window, event.button);
            break;
        case SDL_MOUSEWHEEL:
            if (event.wheel.windowID == window->id) OnWheel(window, event.wheel);
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            // The flag tells whether the device itself was lost, not only the render targets.
            OnRendererReset(window, event.type == SDL_RENDER_DEVICE_RESET);
            break;
        default:
            break;
    }
}

std::mutex sinkMutex;
MessageBoxSink messageBoxSink;

// Whether a box can be shown to someone who can click it away.
bool AttendedDisplay() {
    // OV_PLAYER_UNATTENDED=1 rules out boxes whatever the display.
    const char* unattended = std::getenv("OV_PLAYER_UNATTENDED");
    if (unattended && std::strcmp(unattended, "1") == 0) return false;
    const char* driver =
        SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) return false;
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

// The stderr fallback prints each box as a single line.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

// The window's thread is the one that called CreatePlayerWindow.
bool OnWindowThread(const PlayerWindow* window) { return std::this_thread::get_id() == window->thread; }

bool PushLoopEvent(PlayerWindow* window, SDL_Event* event) {
    if (SDL_PushEvent(event) != 1) return false;
    // Counted only once the event is in SDL's queue, so the loop that wakes finds it there.
    {
        std::lock_guard<std::mutex> lock(window->loopMutex);
        ++window->eventsPushed;
    }
    window->loopWake.notify_one();
    return true;
}

bool PostWake(PlayerWindow* window, WakeKind kind) {
    SDL_Event event{};
    event.type = wakeEventType;
    event.user.windowID = window->id;
    event.user.code = kind;
    return PushLoopEvent(window, &event);
}

// Video is started only for this query and shut down again; the size is that of display 0.
bool PrimaryScreenSize(int* width, int* height) {
    if (!InitVideo()) return false;
    SDL_DisplayMode mode{};
    const bool found = SDL_GetDesktopDisplayMode(0, &mode) == 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!found) return false;
    *width = mode.w;
    *height = mode.h;
    return true;
}

PlayerWindow* CreatePlayerWindow(const PlayerWindowOptions& options) {
    if (!InitVideo()) {
        std::fprintf(stderr, "no video: %s\n", SDL_GetError());
        return nullptr;
    }
    RegisterEventTypes();
    // No graphics card stands behind the headless drivers: their GL would be emulated on the
    // processor, slower at YUV than SDL's own renderer. SDL_RENDER_DRIVER still overrides this.
    const char* driver = SDL_GetCurrentVideoDriver();
    // offscreen and dummy are also the drivers that AttendedDisplay treats as having nobody to
    // click a box.
    const bool headless =
        driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (headless) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    }
    // The window is created hidden and stays hidden until ShowPlayerWindow. Borderless windows are
    // not made resizable.
    uint32_t flags = SDL_WINDOW_HIDDEN | (options.borderless ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE);
    SDL_Window* sdl =
        SDL_CreateWindow(options.title.c_str(), options.x, options.y, options.width, options.height, flags);
    if (!sdl) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    // The hints set here, after the window exists, still apply because the renderer is created
    // below.
    if (driver && std::strcmp(driver, "x11") == 0 && !X11DirectRendering(sdl)) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    }
    auto* window = new PlayerWindow();
    window->options = options;
    window->sdl = sdl;
    window->id = SDL_GetWindowID(sdl);
    window->thread = std::this_thread::get_id();
    window->title = options.title;
    // Headless loops wait on the window's own condition variable instead of SDL_WaitEvent; see
    // RunMessageLoop.
    window->ownWait = headless;
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    window->clientWidth = w;
    window->clientHeight = h;
    // The one renderer SDL allows per window: the splash picture and the video share it.
    window->renderer = SDL_CreateRenderer(sdl, -1, 0);
    // A window without a renderer is still returned; drawing calls check for it and do nothing.
    if (!window->renderer) std::fprintf(stderr, "no renderer: %s\n", SDL_GetError());
    // Not before: for a GL renderer SDL makes the X window anew. Still hidden, as it must be.
    SetX11WindowClass(sdl, options.className);
    InitPresenter(window);
    // alive is set only once the renderer and presenter exist, and before the signal watcher and
    // the create message, which both need it.
    window->alive = true;
    if (options.closeOnTerminateSignal) StartSignalWatcher(window);
    Deliver(window, kMessageCreate, 0, 0);
    return window;
}

void ShowPlayerWindow(PlayerWindow* window) {
    if (!window || !window->alive) return;
    if (!OnWindowThread(window)) {
        // The show is posted without waiting, so it happens when the loop next runs tasks.
        RunOnWindowThread(window, [window] { ShowPlayerWindow(window); });
        return;
    }
    SDL_ShowWindow(window->sdl);
    SDL_RaiseWindow(window->sdl);
    ActivateX11Window(window->sdl);
}

// Must run on the window's thread. After it, the pointer is freed and must not be used.
void ReleasePlayerWindow(PlayerWindow* window) {
    if (!window) return;
    DestroyWindow(window);
    // Posted messages still queued carry the id of a window that is gone; drop them now.
    SDL_FlushEvents(messageEventType, wakeEventType);
    delete window;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool PostWindowMessage(PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    // wparam and lparam travel in the event's two pointer fields. The result is false when the
    // window is dead or SDL's queue refuses the event.
    if (!window || !window->alive) return false;
    SDL_Event event{};
    event.type = messageEventType;
    event.user.windowID = window->id;
    event.user.code = static_cast<int32_t>(message);
    event.user.data1 = reinterpret_cast<void*>(wparam);
    event.user.data2 = reinterpret_cast<void*>(lparam);
    return PushLoopEvent(window, &event);
}

int RunMessageLoop(PlayerWindow* window) {
    // -1 means the loop was not run, either because there is no window or because this is the
    // wrong thread.
    if (!window || !OnWindowThread(window)) return -1;
    while (!window->quit) {
        SDL_Event event;
        if (!window->ownWait) {
            // With a real display SDL's own wait wakes for every event, pushed or not.
            if (SDL_WaitEvent(&event)) Dispatch(window, event);
            continue;
        }
        // Read before the queue is emptied: an event pushed meanwhile moves the count on and
        // the wait returns at once.
        const uint64_t seen = EventsPushed(window);
        while (!window->quit && SDL_PollEvent(&event)) Dispatch(window, event);
        // When the queue was empty at the read above, this sleeps until a push or the 500 ms
        // check. Example: an event pushed right after the queue drained makes the count differ
        // from seen, so the wait returns at once.
        if (!window->quit) WaitForLoopEvent(window, seen);
    }
    window->quit = false;  // the loop took the quit message; a later loop runs again
    return window->exitValue;
}

uint64_t MessageLoopWakeupsForTesting(PlayerWindow* window) {
    return window ? window->loopWakeups.load() : 0;
}

// Dispatches everything queued without waiting. It returns false only when a quit was seen, and
// clears that quit so a later loop runs.
bool PumpWindowMessages(PlayerWindow* window) {
    if (!window || !OnWindowThread(window)) return false;
    SDL_Event event;
    while (!window->quit && SDL_PollEvent(&event)) Dispatch(window, event);
    if (!window->quit) return true;
    window->quit = false;
    return false;
}

void PostQuitMessage(PlayerWindow* window, int exitValue) {
    if (!window) return;
    // On the window's thread the flag is set directly, and the running loop stops after the
    // current event.
    if (OnWindowThread(window)) {
        window->quit = true;
        window->exitValue = exitValue;
        return;
    }
    SDL_Event event{};
    event.type = wakeEventType;
    event.user.windowID = window->id;
    event.user.code = kWakeQuit;
    event.user.data1 = reinterpret_cast<void*>(static_cast<intptr_t>(exitValue));
    PushLoopEvent(window, &event);
}

intptr_t DefaultWindowProcedure(PlayerWindow* window, uint32_t message, uintptr_t, intptr_t) {
    // Close destroys the window by default; every other message is ignored and returns 0.
    if (message == kMessageClose && window) DestroyWindow(window);
    return 0;
}

void SetPlayerWindowTitle(PlayerWindow* window, const std::string& title) {
    if (!window) return;
    {
        std::lock_guard<std::mutex> lock(window->mutex);
        window->title = title;
    }
    auto apply = [window] {
        if (!window->alive) return;
        std::string now;
        {
            std::lock_guard<std::mutex> lock(window->mutex);
            now = window->title;
        }
        SDL_SetWindowTitle(window->sdl, now.c_str());
    };
    if (OnWindowThread(window)) {
        apply();
    } else {
        RunOnWindowThread(window, apply);
    }
}

std::string PlayerWindowTitle(PlayerWindow* window) {
    if (!window) return std::string();
    std::lock_guard<std::mutex> lock(window->mutex);
    return window->title;
}

// A null window gives 0 x 0.
void PlayerWindowClientSize(PlayerWindow* window, int* width, int* height) {
    *width = window ? window->clientWidth.load() : 0;
    *height = window ? window->clientHeight.load() : 0;
}

void SetPlayerWindowClientSize(PlayerWindow* window, int width, int height) {
    // Calls from other threads are ignored rather than posted.
    if (!window || !window->alive || !OnWindowThread(window)) return;
    SDL_SetWindowSize(window->sdl, width, height);
}

void ConfinePointer(PlayerWindow* window, bool confined) {
    if (!window || !window->alive) return;
    if (!OnWindowThread(window)) {
        RunOnWindowThread(window, [window, confined] { ConfinePointer(window, confined); });
        return;
    }
    SDL_SetWindowMouseGrab(window->sdl, confined ? SDL_TRUE : SDL_FALSE);
}

bool KeyHeld(int virtualKey) {
    // While a key event is handled, modifier keys are answered from that event; other keys fall
    // through to SDL's live state.
    if (const std::optional<bool> held = ModifierOfHandledKey(virtualKey)) return *held;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    int count = 0;
    const uint8_t* state = SDL_GetKeyboardState(&count);
    int scancodes[8];
    // Every scancode that maps to the key is checked (up to 8, for example both sides of a
    // modifier), and any one held is enough. Scancodes beyond SDL's array count as not held.
    const int found = ScancodesFromVirtualKey(virtualKey, scancodes, 8);
    for (int i = 0; i < found; ++i) {
        if (scancodes[i] < count && state[scancodes[i]]) return true;
    }
    return false;
}

// Only Caps Lock, Num Lock and Scroll Lock have a toggle state; other keys give false.
bool KeyToggled(int virtualKey) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    const SDL_Keymod mods = SDL_GetModState();
    switch (virtualKey) {
        case kKeyCapsLock:
            return mods & KMOD_CAPS;
        case kKeyNumLock:
            return mods & KMOD_NUM;
        case 0x91:  // VK_SCROLL
            return mods & KMOD_SCROLL;
        default:
            return false;
    }
}

void ShowMessageBox(PlayerWindow* owner, const std::string& text, const std::string& title,
                    MessageBoxIcon icon) {
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        // A sink set for tests takes every box, and nothing is shown.
        if (messageBoxSink) {
            messageBoxSink(text, title, icon);
            return;
        }
    }
    if (AttendedDisplay()) {
        const uint32_t flags = icon == MessageBoxIcon::kError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING;
        // The box gets a parent only on the owner's own thread; elsewhere it is shown without one.
        SDL_Window* parent = owner && owner->alive && OnWindowThread(owner) ? owner->sdl : nullptr;
        if (SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), parent) == 0) return;
    }
    // Reached when nobody can click a box away or when SDL could not show one.
    std::fprintf(stderr, "[%s] %s\n", OneLine(title).c_str(), OneLine(text).c_str());
}

void SetMessageBoxSinkForTesting(MessageBoxSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    messageBoxSink = std::move(sink);
}

void PaintPicture(PlayerWindow* window, const uint8_t* rgba, int width, int height, int sourceX,
                  int sourceY) {
    if (!window || !window->alive || !window->renderer || !rgba || !OnWindowThread(window)) return;
    SDL_Renderer* renderer = window->renderer;
    int clientWidth = 0, clientHeight = 0;
    SDL_GetRendererOutputSize(renderer, &clientWidth, &clientHeight);
    // The part of the picture that falls into the client area, and where it lands there: a
    // picture smaller than the client (negative source origin) leaves black around it.
    const int left = std::max(0, sourceX), top = std::max(0, sourceY);
    const int right = std::min(width, sourceX + clientWidth),
              bottom = std::min(height, sourceY + clientHeight);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (right > left && bottom > top) {
        SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                                 right - left, bottom - top);
        if (texture) {
            // The row pitch is that of the full picture, so the texture picks the visible
            // rectangle out of it row by row.
            const uint8_t* first = rgba + (static_cast<size_t>(top) * width + left) * 4;
            SDL_UpdateTexture(texture, nullptr, first, width * 4);
            const SDL_Rect target{left - sourceX, top - sourceY, right - left, bottom - top};
            SDL_RenderCopy(renderer, texture, nullptr, &target);
            SDL_DestroyTexture(texture);
        }
    }
    // The screen is presented even when nothing of the picture is visible, which leaves the client
    // black.
    SDL_RenderPresent(renderer);
}

bool RunOnWindowThread(PlayerWindow* window, std::function<void()> task) {
    // The task is refused once the window is dead. The result says whether the wake-up reached
    // SDL's queue.
    if (!window || !window->alive || !task) return false;
    {
        std::lock_guard<std::mutex> lock(window->mutex);
        window->tasks.push_back(std::move(task));
    }
    return PostWake(window, kWakeTasks);
}

}  // namespace platform
