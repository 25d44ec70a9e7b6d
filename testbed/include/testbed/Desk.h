// The user's desk, for runs and tests that need a real screen, keyboard and mouse: a private X
// display, and a user who finds a program's window there and types and moves the mouse into it
// through the X server's test extension, so the program sees them as it would a person's.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace testbed {

// An Xvfb server on a free display number, ended with the object. What the server prints goes
// to `logFile` when one is given.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(int width = 1920, int height = 1080, const std::string& logFile = "");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // False when the server could not be started (no Xvfb installed, say).
    bool Ready() const { return !name_.empty(); }
    // ":N", for DISPLAY.
    const std::string& Name() const { return name_; }

  private:
    pid_t server_ = -1;
    std::string name_;
};

// The desktops a person may run, each a window manager that follows the desktop conventions
// (EWMH) with a task bar along the bottom of the screen that lists the tasks and holds the tray
// and a clock: openbox with tint2, and jwm with its own tray (in the layer of windows that stay
// on top). Each reads the desktop conventions its own way: what the client does must hold on
// both.
enum class DeskKind { Openbox, Jwm };

// "openbox" or "jwm".
const char* NameOf(DeskKind kind);
// The desktop of that name; nothing for a name not listed.
std::optional<DeskKind> DeskKindNamed(const std::string& name);
// Every desktop, for tests that run on each.
inline constexpr DeskKind kDeskKinds[] = {DeskKind::Openbox, DeskKind::Jwm};

// What a person's desktop runs on a display besides the programs: the window manager and task
// bar of `kind`, the focus given by a click. They read their own settings from a folder of the
// object's, never a person's, and end with the object. What they print goes to `logFile` when
// one is given.
class WindowManager {
  public:
    explicit WindowManager(const std::string& display, const std::string& logFile = "",
                           DeskKind kind = DeskKind::Openbox);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Whether the manager looks after the screen and the task bar shows with its tray, waited
    // for by the constructor; false when either is not installed or did not come in time.
    bool Ready() const { return ready_; }
    // What kept it from being ready, for a test's failure.
    const std::string& Problem() const { return problem_; }

  private:
    std::string settings_;
    std::string problem_;
    pid_t manager_ = -1;
    pid_t taskBar_ = -1;  // -1 also where the manager draws its own
    bool ready_ = false;
};

// Whether a window manager looks after the display's screen (one has said so on the root).
bool WindowManagerRuns(const std::string& display);

// Whether a missing virtual display is a failure rather than a part left out: under CI (CI set,
// as CI services set it) or with OV_REQUIRE_DISPLAY=1 (set by scripts/test), where one always
// starts.
inline bool DisplayRequired() {
    for (const char* name : {"OV_REQUIRE_DISPLAY", "CI"}) {
        const char* value = std::getenv(name);
        if (value && *value && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0) return true;
    }
    return false;
}

// Points DISPLAY at a display for this process, and the programs it starts, while it lives.
class DisplayVariable {
  public:
    explicit DisplayVariable(const std::string& display);
    ~DisplayVariable();
    DisplayVariable(const DisplayVariable&) = delete;
    DisplayVariable& operator=(const DisplayVariable&) = delete;

  private:
    std::optional<std::string> saved_;
};

// A compositing manager's announcement on a display, as one makes it (it owns the screen's
// _NET_WM_CM_S0 selection) for as long as the object lives; it composes nothing. What a program
// that asks whether the desktop composes finds on a desk that has a compositing manager.
class CompositorAnnouncement {
  public:
    explicit CompositorAnnouncement(const std::string& display);
    ~CompositorAnnouncement();
    CompositorAnnouncement(const CompositorAnnouncement&) = delete;
    CompositorAnnouncement& operator=(const CompositorAnnouncement&) = delete;

    // False when the display cannot be opened.
    bool Made() const { return display_ != nullptr; }

  private:
    _XDisplay* display_ = nullptr;
};

// Where a window lies on the screen.
struct DeskRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A top-level window as the desk sees it.
struct DeskWindow {
    std::string title;      // empty when it has none
    std::string className;  // the class part of its X class, empty when it has none
};

class DesktopUser {
  public:
    explicit DesktopUser(const std::string& display);
    ~DesktopUser();
    DesktopUser(const DesktopUser&) = delete;
    DesktopUser& operator=(const DesktopUser&) = delete;

    // False when the display cannot be opened or lacks the test extension.
    bool Connected() const { return display_ != nullptr; }

    // Waits for a top-level window whose title starts with `prefix`, gives it the keyboard
    // focus and puts the pointer in its middle, unless the pointer is over it already.
    bool FocusWindowTitled(const std::string& prefix, std::chrono::milliseconds timeout);
    // Waits until a program on the display holds the whole keyboard, as the focused player does
    // once it has taken the focus: keys typed before then may reach no one.
    bool KeyboardHeld(std::chrono::milliseconds timeout);

    // Every top-level window, for a report when the one looked for is missing and for a peer
    // that finds a program's window by its class.
    std::vector<DeskWindow> Windows();

    // Where the top-level window whose title starts with `prefix` lies, once it shows.
    std::optional<DeskRect> WindowTitled(const std::string& prefix, std::chrono::milliseconds timeout);
    // A left click at a point of the screen.
    void ClickAt(int x, int y);
    // Closes the window titled `prefix...` as a task bar's close does: the window manager, or
    // where none runs the desk itself, asks the program to close it (WM_DELETE_WINDOW).
    bool CloseWindowTitled(const std::string& prefix, std::chrono::milliseconds timeout);
    // Types letters, digits, '-', '_' and '.' as keys (Shift for capitals and '_').
    void Type(const std::string& text);

    // X key symbols (XK_a, XK_Shift_L...) pressed and released as on a keyboard.
    void PressKey(unsigned long keysym);
    void ReleaseKey(unsigned long keysym);
    // Waits for a top-level window titled `prefix...` and puts the pointer at (x, y) inside it;
    // a negative x counts from its right edge (top bars keep their buttons there).
    bool PointInWindow(const std::string& prefix, int x, int y, std::chrono::milliseconds timeout);
    // The same, then a click of button 1 there.
    bool ClickInWindow(const std::string& prefix, int x, int y, std::chrono::milliseconds timeout);
    // Relative movement, as a mouse reports it.
    void MoveBy(int dx, int dy);
    // To a point of the screen, free of the pointer's acceleration.
    void MoveTo(int x, int y);
    // Button 1 left, 2 middle, 3 right; 4 and 5 one wheel notch up and down.
    void Button(unsigned button, bool down);

  private:
    _XDisplay* display_ = nullptr;
};

// What the screen of the X display shows, as rows of 8-bit RGB, translucent windows blended in.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};
// Nothing when the screen cannot be read.
std::optional<ScreenImage> GrabScreen(const std::string& display);
// False when the file cannot be written.
bool SavePng(const ScreenImage& image, const std::string& path);
// The whole screen of the X display as a PNG file; false when it cannot be read or written.
bool SaveScreenshot(const std::string& display, const std::string& path);

// The pixels of the mapped top-level windows of process `pid` titled as one of `titles`, each
// window's own (a translucent one's without what lies under it, the part off the screen left
// out), bottom first; nothing unless a window of every title shows and has painted (shows more
// than one colour). Far cheaper than a screenshot: a shot can be timed by them.
std::optional<std::vector<std::string>> WindowPixelsOf(const std::string& display, pid_t pid,
                                                       const std::vector<std::string>& titles);

// The middle of what the screen shows in this colour (each channel within `tolerance`), as
// the eye finds a button by its colour; nullopt when nothing does.
std::optional<std::pair<int, int>> FindColour(const std::string& display, unsigned char red, unsigned char green,
                                              unsigned char blue, int tolerance = 4);

// A top-level window the desk saw mapped: its owner (by _NET_WM_PID), its title, when it was
// mapped, and when it was unmapped again (empty while it shows).
struct MappedWindow {
    pid_t pid = 0;
    std::string title;
    std::chrono::steady_clock::time_point mapped;
    std::optional<std::chrono::steady_clock::time_point> unmapped;
};

// Hears from the X server of every top-level window mapped and unmapped on the display while it
// lives, on a thread of its own. A window a program shows for a moment only (a toast it hides
// after its time) is seen however busy the machine is: a poll of what shows may come too late.
class WindowWatch {
  public:
    explicit WindowWatch(const std::string& display);
    ~WindowWatch();
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    // False when the display could not be opened.
    bool Watching() const;
    // The latest window of process `pid` with the title mapped at or after `since`, as it is now;
    // nothing while none was.
    std::optional<MappedWindow> Latest(pid_t pid, const std::string& title,
                                       std::chrono::steady_clock::time_point since) const;
    // The same, waiting up to `timeout` for one to be mapped.
    std::optional<MappedWindow> WaitForMap(pid_t pid, const std::string& title,
                                           std::chrono::steady_clock::time_point since,
                                           std::chrono::milliseconds timeout) const;
    // Waits until such a window has been mapped and unmapped again; false when that did not
    // happen within the time.
    bool WaitForUnmap(pid_t pid, const std::string& title, std::chrono::steady_clock::time_point since,
                      std::chrono::milliseconds timeout) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The titles (UTF-8) of the top-level windows on the display that process `pid` shows (by
// _NET_WM_PID), mapped ones only.
std::vector<std::string> VisibleWindowTitlesOf(const std::string& display, pid_t pid);

// The titles of those windows that a desktop's task list shows: managed windows of the normal
// type, and dialogs that belong to no other window, unless they ask to be left out
// (_NET_WM_STATE_SKIP_TASKBAR). Tool windows, tool tips and pop-ups are left out.
std::vector<std::string> TaskListOf(const std::string& display, pid_t pid);

// How many tasks the task bar of a WindowManager shows on the screen, counted by their buttons
// as a person sees them there; -1 when no task bar shows.
int TasksShown(const std::string& display);

// Whether the task bar shows `tasks` tasks once it has shown all that happened on the desk
// before the call: a task of the desk's own comes onto it and goes again, later changes, which
// it shows only after the earlier ones, and the buttons are counted once it has gone. False
// when the task bar shows another number then, or did not follow within `timeout`.
bool TasksShownOnceCaughtUp(const std::string& display, int tasks, std::chrono::milliseconds timeout);

// Waits until the window manager has handled every request sent to it before the call (and
// stacked and focused the windows as they ask): a later request of the desk's own is answered.
// True at once where no manager runs; false when the manager did not answer within `timeout`.
bool WindowManagerCaughtUp(const std::string& display, std::chrono::milliseconds timeout);

// The children of `parent` (by default this process) running the program `name` (as /proc
// names it), zombies left out: the programs CoreLink started on the user's machine, and only
// those, whatever else runs on the computer.
std::vector<pid_t> RunningChildren(const std::string& name, pid_t parent = getpid());

// Whether the process still runs, a zombie not counted: also one whose parent is gone.
bool ProcessRuns(pid_t process);

}  // namespace testbed
