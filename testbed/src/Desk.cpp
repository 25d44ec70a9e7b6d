#include "testbed/Desk.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <mutex>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildEnvironment.h"
#include "testbed/Eventually.h"
#include "testbed/WaitStretch.h"

namespace testbed {

namespace {

// A desktop's programs start slower than the X server, far more so on a machine busy with
// tests: on one with a load of thirty, tint2 once did not show within 20 s.
constexpr int kDesktopStartMs = 60000;

// The programs under test open and close windows while the desk lists and shoots them, and
// Xlib's default handler ends the whole process on the BadWindow that follows. Every desk
// call checks what it gets back, so such errors are left to that; others are printed.
int IgnoreVanishedWindows(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch) return 0;
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "desk: X error %s (request %d)\n", text, error->request_code);
    return 0;
}

// Set after opening: a process's first XOpenDisplay puts Xlib's default handler in place, and
// one running on another thread at the same time could undo a setting made before it.
Display* OpenDisplay(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    XSetErrorHandler(&IgnoreVanishedWindows);
    return display;
}

// Reads the display number Xvfb writes once it accepts connections.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    const auto end = std::chrono::steady_clock::now() + kMomentWait;
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char c = 0;
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return number;
        number += c;
    }
    return "";
}

// The UTF-8 title first: a title outside Latin-1 is not in WM_NAME as a plain string.
std::string WindowName(Display* display, Window window) {
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, nameAtom, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
        if (type == utf8 && format == 8) title.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    char* name = nullptr;
    if (title.empty() && XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

std::string WindowClass(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return std::string();
    std::string name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return name;
}

bool HasWmState(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom state = XInternAtom(display, "WM_STATE", False);
    const bool has = XGetWindowProperty(display, window, state, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                        &after, &data) == Success &&
                     type != 0;
    if (data) XFree(data);
    return has;
}

// The window marked with WM_STATE at `window` or below it, 0 when none is.
Window MarkedWindow(Display* display, Window window, int depth) {
    if (HasWmState(display, window)) return window;
    if (depth == 0) return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = MarkedWindow(display, children[i], depth - 1);
    if (children) XFree(children);
    return found;
}

// The program's own window behind a child of the root: a window manager puts each window it
// looks after into a frame of its own (one or two levels deep) and marks it with WM_STATE.
// Without a manager, and for windows it leaves alone, the child is the program's window.
Window ClientOf(Display* display, Window top) {
    const Window marked = MarkedWindow(display, top, 3);
    return marked ? marked : top;
}

// Where a window lies on the screen, whatever frames it.
std::optional<DeskRect> PlaceOf(Display* display, Window window) {
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
        return std::nullopt;
    }
    return DeskRect{x, y, attributes.width, attributes.height};
}

// The window a running window manager names on the root (_NET_SUPPORTING_WM_CHECK) and on
// itself, as the desktop conventions ask; 0 when no manager runs.
Window ManagerWindow(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto named = [&](Window on) -> Window {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        Window window = 0;
        if (XGetWindowProperty(display, on, check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) ==
                Success &&
            data) {
            if (type == XA_WINDOW && format == 32 && items == 1) window = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
        return window;
    };
    const Window window = named(DefaultRootWindow(display));
    // A manager that ended leaves its word on the root: its window, gone, no longer says it.
    return window != 0 && named(window) == window ? window : 0;
}

// A request of the desktop conventions, sent to the root where the manager listens.
void SendToManager(Display* display, Window window, const char* type, long a, long b) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = a;
    event.xclient.data.l[1] = b;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// Each top-level window (the program's, not its manager's frame), bottom first, until `visit`
// returns false.
template <typename Visit>
void ForEachWindow(Display* display, Visit visit) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        if (!visit(ClientOf(display, children[i]))) break;
    }
    if (children) XFree(children);
}

// The top-level window on the screen titled `prefix...`, or 0. Only a mapped window can take
// the focus; toolkits also keep unmapped ones (a client leader) under the program's name.
Window FindWindow(Display* display, const std::string& prefix) {
    Window found = 0;
    ForEachWindow(display, [&](Window window) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return true;
        if (WindowName(display, window).rfind(prefix, 0) == 0) found = window;
        return found == 0;
    });
    return found;
}

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height, const std::string& logFile) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return;
    const int output = logFile.empty() ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                       : open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t parent = getpid();
    server_ = fork();
    if (server_ == 0) {
        // The server ends with the program that started it, also when that one is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        // The write end without close-on-exec, for the server to write its number to.
        const int report = fcntl(channel[1], F_DUPFD, STDERR_FILENO + 1);
        if (output >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
        }
        // Nothing else of ours, whichever thread is making a socket meanwhile.
        close_range(STDERR_FILENO + 1, static_cast<unsigned>(report) - 1, 0);
        close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
        const std::string reportText = std::to_string(report);
        // Without -noreset the server starts over whenever its last client leaves, and drops
        // connections meanwhile: a program that closes its display and opens it again at once
        // (each ProbeKit test; the player, which reads the screen size before it makes its
        // window) would now and then find no display, or lose the new connection with its window.
        execlp("Xvfb", "Xvfb", "-displayfd", reportText.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(channel[1]);
    if (output >= 0) close(output);
    if (server_ > 0) {
        const std::string number = ReadDisplayNumber(channel[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    close(channel[0]);
}

VirtualDisplay::~VirtualDisplay() {
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    // Xvfb now and then goes on after a SIGTERM (one seen waiting for clients minutes later):
    // a server that has not ended after a while is killed outright.
    const bool ended = Eventually([this] { return waitpid(server_, nullptr, WNOHANG) == server_; },
                                  std::chrono::seconds(5));
    if (ended) return;
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
}

namespace {

// Starts `command` on `display`, its settings read from and written to `settings` (never a
// person's own), ended with the program that started it. What it prints goes to `output` (a
// descriptor, or -1 for nowhere).
pid_t StartDeskProgram(const std::vector<std::string>& command, const std::string& display,
                       const std::string& settings, int output) {
    // Everything the child needs is made before the fork: a child of a program with threads
    // may only call what is safe in a signal handler.
    std::vector<std::string> environment =
        MergedEnvironment({"DISPLAY=" + display, "XDG_CONFIG_HOME=" + settings, "XDG_CACHE_HOME=" + settings});
    const std::vector<char*> envp = ExecPointers(environment);
    std::vector<std::string> words = command;
    const std::vector<char*> argv = ExecPointers(words);
    const int sink = output >= 0 ? output : open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        if (sink >= 0) {
            dup2(sink, STDOUT_FILENO);
            dup2(sink, STDERR_FILENO);
        }
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (output < 0 && sink >= 0) close(sink);
    return child;
}

void EndDeskProgram(pid_t& program) {
    if (program <= 0) return;
    kill(program, SIGTERM);
    waitpid(program, nullptr, 0);
    program = -1;
}

// The task bar of the desk: along the bottom of the screen, a task list, the tray and a clock.
// Each task is a plain button of one colour, so a test can count the tasks the screen shows.
constexpr char kTaskBarSettings[] = R"(# Backgrounds
# 1: the panel
rounded = 0
border_width = 0
background_color = #202020 100
border_color = #202020 100
background_color_hover = #202020 100
border_color_hover = #202020 100
background_color_pressed = #202020 100
border_color_pressed = #202020 100
# 2: a task, in every state
rounded = 0
border_width = 0
background_color = #3366cc 100
border_color = #3366cc 100
background_color_hover = #3366cc 100
border_color_hover = #3366cc 100
background_color_pressed = #3366cc 100
border_color_pressed = #3366cc 100

panel_items = TSC
panel_size = 100% 30
panel_margin = 0 0
panel_padding = 2 0 2
panel_background_id = 1
wm_menu = 0
panel_dock = 0
panel_position = bottom center horizontal
panel_layer = top
panel_monitor = all
autohide = 0
strut_policy = follow_size
panel_window_name = tint2
mouse_effects = 0

taskbar_mode = single_desktop
taskbar_padding = 0 0 4
taskbar_background_id = 0
taskbar_active_background_id = 0
taskbar_name = 0
task_text = 1
task_icon = 0
task_centered = 1
task_maximum_size = 160 30
task_padding = 6 8 4
task_font_color = #ffffff 100
task_active_font_color = #ffffff 100
task_background_id = 2
task_active_background_id = 2
task_urgent_background_id = 2
task_iconified_background_id = 2
task_tooltip = 0

systray_padding = 0 4 2
systray_background_id = 0
systray_sort = ascending
systray_icon_size = 24

time1_format = %H:%M
clock_font_color = #ffffff 100
clock_padding = 4 0
clock_background_id = 0
)";

// jwm's settings for the same desk: its tray along the bottom of the screen, in the layer of
// windows that stay on top, with the task list, the tray's dock and a clock; the focus goes
// where the person clicks. The tasks' buttons are outlined in the tray's colour, which keeps
// two side by side apart.
constexpr char kJwmSettings[] = R"(<?xml version="1.0"?>
<JWM>
  <Desktops width="1" height="1"/>
  <FocusModel>click</FocusModel>
  <Tray x="0" y="-1" height="30" layer="above" autohide="off">
    <TaskList maxwidth="160" labeled="true"/>
    <Dock/>
    <Clock format="%H:%M"/>
  </Tray>
  <TrayStyle decorations="flat">
    <Background>#202020</Background>
    <Foreground>#ffffff</Foreground>
  </TrayStyle>
  <TaskListStyle list="desktop" group="false" decorations="motif">
    <Foreground>#ffffff</Foreground>
    <Background>#3366cc</Background>
    <Outline>#202020:#202020</Outline>
    <Active>
      <Foreground>#ffffff</Foreground>
      <Background>#3366cc</Background>
      <Outline>#202020:#202020</Outline>
    </Active>
  </TaskListStyle>
</JWM>
)";

// The colour of a task's button on either task bar.
constexpr unsigned char kTaskColour[3] = {0x33, 0x66, 0xcc};

// The task bar's window: a mapped window of the dock type; 0 when none shows.
Window TaskBarWindow(Display* display) {
    const Atom typeAtom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    Window found = 0;
    ForEachWindow(display, [&](Window window) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return true;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, typeAtom, 0, 8, False, XA_ATOM, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            const Atom* types = reinterpret_cast<const Atom*>(data);
            if (std::find(types, types + items, dock) != types + items) found = window;
            XFree(data);
        }
        return found == 0;
    });
    return found;
}

// Whether the task bar shows and holds the tray (it owns the screen's tray selection), so a
// program's tray icon has a place.
bool TaskBarShows(Display* display) {
    const std::string tray = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, tray.c_str(), False)) != 0 && TaskBarWindow(display) != 0;
}

}  // namespace

const char* NameOf(DeskKind kind) { return kind == DeskKind::Jwm ? "jwm" : "openbox"; }

std::optional<DeskKind> DeskKindNamed(const std::string& name) {
    for (const DeskKind kind : kDeskKinds) {
        if (name == NameOf(kind)) return kind;
    }
    return std::nullopt;
}

WindowManager::WindowManager(const std::string& display, const std::string& logFile, DeskKind kind) {
    std::string folder = (std::filesystem::temp_directory_path() / "ovdesk_XXXXXX").string();
    if (!mkdtemp(folder.data())) return;
    settings_ = folder;
    const int output =
        logFile.empty() ? -1 : open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::unique_ptr<Display, void (*)(Display*)> watch(OpenDisplay(display), [](Display* x) {
        if (x) XCloseDisplay(x);
    });
    // A program that is not installed, or fails, ends at once: no need to wait the time out.
    const auto waitFor = [this](const char* name, pid_t& program, auto shows) {
        int status = 0;
        pid_t ended = 0;
        const bool shown = Eventually([&] { return shows() || (ended = waitpid(program, &status, WNOHANG)) != 0; },
                                      std::chrono::milliseconds(kDesktopStartMs));
        if (shown && shows()) return true;
        if (ended != 0) {
            program = -1;  // reaped
            problem_ = std::string(name) + " ended (status " + std::to_string(status) + ")";
        } else {
            problem_ = std::string(name) + " did not show in time";
        }
        return false;
    };
    const auto write = [this](const std::filesystem::path& file, const char* text) {
        std::error_code made;
        std::filesystem::create_directories(file.parent_path(), made);
        std::ofstream(file) << text;
        return file.string();
    };
    problem_ = "no display";
    if (watch && kind == DeskKind::Jwm) {
        const std::string jwmSettings = write(std::filesystem::path(settings_) / "jwmrc", kJwmSettings);
        manager_ = StartDeskProgram({"jwm", "-f", jwmSettings}, display, settings_, output);
        ready_ = manager_ > 0 && waitFor("jwm", manager_, [&] {
                     return ManagerWindow(watch.get()) != 0 && TaskBarShows(watch.get());
                 });
    } else if (watch) {
        // The manager first: the task bar asks it for room along the bottom of the screen.
        manager_ = StartDeskProgram({"openbox", "--sm-disable"}, display, settings_, output);
        if (manager_ > 0 && waitFor("openbox", manager_, [&] { return ManagerWindow(watch.get()) != 0; })) {
            const std::string taskBarSettings =
                write(std::filesystem::path(settings_) / "tint2" / "tint2rc", kTaskBarSettings);
            taskBar_ = StartDeskProgram({"tint2", "-c", taskBarSettings}, display, settings_, output);
            ready_ = taskBar_ > 0 && waitFor("tint2", taskBar_, [&] { return TaskBarShows(watch.get()); });
        }
    }
    if (ready_) problem_.clear();
    if (output >= 0) close(output);
}

WindowManager::~WindowManager() {
    EndDeskProgram(taskBar_);
    EndDeskProgram(manager_);
    std::error_code ignored;
    if (!settings_.empty()) std::filesystem::remove_all(settings_, ignored);
}

bool WindowManagerRuns(const std::string& display) {
    std::unique_ptr<Display, void (*)(Display*)> x(OpenDisplay(display), [](Display* opened) {
        if (opened) XCloseDisplay(opened);
    });
    return x && ManagerWindow(x.get()) != 0;
}

DisplayVariable::DisplayVariable(const std::string& display) {
    if (const char* value = std::getenv("DISPLAY")) saved_ = value;
    setenv("DISPLAY", display.c_str(), 1);
}

DisplayVariable::~DisplayVariable() {
    if (saved_) {
        setenv("DISPLAY", saved_->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

CompositorAnnouncement::CompositorAnnouncement(const std::string& display) {
    display_ = OpenDisplay(display);
    if (!display_) return;
    const Window announcer = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "_NET_WM_CM_S0", False), announcer, CurrentTime);
    XSync(display_, False);
}

CompositorAnnouncement::~CompositorAnnouncement() {
    // The selection goes with the connection, as when a compositing manager ends.
    if (display_) XCloseDisplay(display_);
}

DesktopUser::DesktopUser(const std::string& display) {
    display_ = OpenDisplay(display);
    if (!display_) return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

DesktopUser::~DesktopUser() {
    if (display_) XCloseDisplay(display_);
}

bool DesktopUser::FocusWindowTitled(const std::string& prefix, std::chrono::milliseconds timeout) {
    if (!display_) return false;
    Window window = 0;
    if (!Eventually([&] { return (window = FindWindow(display_, prefix)) != 0; }, timeout)) return false;
    const std::optional<DeskRect> place = PlaceOf(display_, window);
    if (!place) return false;  // gone again
    if (ManagerWindow(display_)) {
        // The manager stacks and focuses the windows it looks after: it is asked as a task
        // bar asks it when the person picks a task.
        SendToManager(display_, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    } else {
        XRaiseWindow(display_, window);
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    }
    // A hand already over the window stays where it is: moving it would reach the program as
    // a movement of its own, ahead of the ones the caller makes.
    Window root = 0, child = 0;
    int x = -1, y = -1, inX = 0, inY = 0;
    unsigned buttons = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &inX, &inY, &buttons);
    const bool inside = x >= place->x && x < place->x + place->width && y >= place->y && y < place->y + place->height;
    if (!inside) {
        XTestFakeMotionEvent(display_, DefaultScreen(display_), place->x + place->width / 2,
                             place->y + place->height / 2, CurrentTime);
    }
    XSync(display_, False);
    return true;
}

bool DesktopUser::KeyboardHeld(std::chrono::milliseconds timeout) {
    if (!display_) return false;
    return Eventually(
        [this] {
            const int result = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                                             GrabModeAsync, CurrentTime);
            if (result == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
            XSync(display_, False);
            return result == AlreadyGrabbed;
        },
        timeout);
}

bool DesktopUser::PointInWindow(const std::string& prefix, int x, int y, std::chrono::milliseconds timeout) {
    if (!FocusWindowTitled(prefix, timeout)) return false;
    const Window window = FindWindow(display_, prefix);
    const std::optional<DeskRect> place = window ? PlaceOf(display_, window) : std::nullopt;
    if (!place) return false;
    const int left = place->x + (x < 0 ? place->width + x : x);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), left, place->y + y, CurrentTime);
    XSync(display_, False);
    return true;
}

bool DesktopUser::ClickInWindow(const std::string& prefix, int x, int y, std::chrono::milliseconds timeout) {
    if (!PointInWindow(prefix, x, y, timeout)) return false;
    Button(1, true);
    Button(1, false);
    return true;
}

std::vector<DeskWindow> DesktopUser::Windows() {
    std::vector<DeskWindow> windows;
    if (!display_) return windows;
    ForEachWindow(display_, [&](Window window) {
        windows.push_back({WindowName(display_, window), WindowClass(display_, window)});
        return true;
    });
    return windows;
}

std::optional<DeskRect> DesktopUser::WindowTitled(const std::string& prefix, std::chrono::milliseconds timeout) {
    if (!display_) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const Window window = FindWindow(display_, prefix)) {
            if (const std::optional<DeskRect> place = PlaceOf(display_, window)) return place;
        }
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool DesktopUser::CloseWindowTitled(const std::string& prefix, std::chrono::milliseconds timeout) {
    if (!display_) return false;
    Window window = 0;
    if (!Eventually([&] { return (window = FindWindow(display_, prefix)) != 0; }, timeout)) return false;
    if (ManagerWindow(display_)) {
        SendToManager(display_, window, "_NET_CLOSE_WINDOW", CurrentTime, 2);
    } else {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
    }
    XSync(display_, False);
    return true;
}

void DesktopUser::ClickAt(int x, int y) {
    MoveTo(x, y);
    // The program sees the hand arrive before the press, as from a person.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Button(1, true);
    Button(1, false);
}

void DesktopUser::Type(const std::string& text) {
    for (const char c : text) {
        const bool shifted = (c >= 'A' && c <= 'Z') || c == '_';
        KeySym keysym = NoSymbol;
        if (c >= 'A' && c <= 'Z') {
            keysym = XK_a + (c - 'A');
        } else if (c == '_' || c == '-') {
            keysym = XK_minus;
        } else if (c == '.') {
            keysym = XK_period;
        } else {
            keysym = static_cast<KeySym>(static_cast<unsigned char>(c));  // letters and digits are their own keysyms
        }
        if (shifted) PressKey(XK_Shift_L);
        PressKey(keysym);
        ReleaseKey(keysym);
        if (shifted) ReleaseKey(XK_Shift_L);
    }
}

void DesktopUser::PressKey(unsigned long keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), True, CurrentTime);
    XSync(display_, False);
}

void DesktopUser::ReleaseKey(unsigned long keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), False, CurrentTime);
    XSync(display_, False);
}

void DesktopUser::MoveBy(int dx, int dy) {
    XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
    XSync(display_, False);
}

void DesktopUser::MoveTo(int x, int y) {
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
}

void DesktopUser::Button(unsigned button, bool down) {
    XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
    XSync(display_, False);
}

namespace {

// What /proc says of a process: its name, state and parent; nothing once it is gone.
struct ProcessStat {
    std::string name;
    char state = 0;
    int parent = 0;
};

std::optional<ProcessStat> StatOf(const std::filesystem::path& process) {
    std::ifstream stat(process / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state parent ...": the name may hold blanks and parentheses.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) return std::nullopt;
    ProcessStat found;
    found.name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    rest >> found.state >> found.parent;
    return found;
}

}  // namespace

std::vector<pid_t> RunningChildren(const std::string& name, pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::optional<ProcessStat> stat = StatOf(entry.path());
        if (stat && stat->name == name && stat->parent == parent && stat->state != 'Z') children.push_back(std::stoi(pid));
    }
    return children;
}

bool ProcessRuns(pid_t process) {
    const std::optional<ProcessStat> stat = StatOf("/proc/" + std::to_string(process));
    return stat && stat->state != 'Z';
}

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// The value of a mask's bits in a pixel, scaled to 8 bits.
unsigned char Channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long maximum = mask >> shift;
    return static_cast<unsigned char>(value * 255 / maximum);
}

// Windows with an alpha channel (32-bit depth: toasts, rounded dialogs) are not part of what
// the root hands out, the server composes them only for the screen: blend each over the shot
// as a compositor would, bottom to top. Their pixels are premultiplied.
void BlendTranslucentWindows(Display* display, Window root, int width, int height, std::vector<unsigned char>& rgb) {
    Window parent = 0, top = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &top, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes window{};
        if (!XGetWindowAttributes(display, children[i], &window) || window.map_state != IsViewable ||
            window.depth != 32) {
            continue;
        }
        XImage* image = XGetImage(display, children[i], 0, 0, static_cast<unsigned>(window.width),
                                  static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
        if (!image) continue;
        for (int y = 0; y < window.height; ++y) {
            for (int x = 0; x < window.width; ++x) {
                const int screenX = window.x + x, screenY = window.y + y;
                if (screenX < 0 || screenY < 0 || screenX >= width || screenY >= height) continue;
                const unsigned long pixel = XGetPixel(image, x, y);
                const unsigned alpha = (pixel >> 24) & 0xff;
                unsigned char* out = &rgb[(static_cast<size_t>(screenY) * width + screenX) * 3];
                const unsigned char source[3] = {Channel(pixel, image->red_mask), Channel(pixel, image->green_mask),
                                                 Channel(pixel, image->blue_mask)};
                for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(source[c] + out[c] * (255 - alpha) / 255);
            }
        }
        XDestroyImage(image);
    }
    if (children) XFree(children);
}

}  // namespace

std::optional<ScreenImage> GrabScreen(const std::string& name) {
    std::unique_ptr<Display, DisplayCloser> display(OpenDisplay(name));
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), root, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    ScreenImage screen{
        attributes.width, attributes.height,
        std::vector<unsigned char>(static_cast<size_t>(attributes.width) * attributes.height * 3)};
    std::vector<unsigned char>& rgb = screen.rgb;
    size_t at = 0;
    // The common 32-bit layout is read in place: a pixel at a time through XGetPixel takes
    // seconds for a whole screen, longer than a toast stays up.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < attributes.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
            rgb[at++] = Channel(pixel, image->red_mask);
            rgb[at++] = Channel(pixel, image->green_mask);
            rgb[at++] = Channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    BlendTranslucentWindows(display.get(), root, attributes.width, attributes.height, rgb);
    return screen;
}

bool SavePng(const ScreenImage& image, const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    const bool written = png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return written;
}

bool SaveScreenshot(const std::string& display, const std::string& path) {
    const std::optional<ScreenImage> screen = GrabScreen(display);
    return screen && SavePng(*screen, path);
}

std::optional<std::pair<int, int>> FindColour(const std::string& name, unsigned char red, unsigned char green,
                                              unsigned char blue, int tolerance) {
    std::unique_ptr<Display, DisplayCloser> display(OpenDisplay(name));
    if (!display) return std::nullopt;
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), root, &attributes)) return std::nullopt;
    XImage* image = XGetImage(display.get(), root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const auto near = [tolerance](unsigned char a, unsigned char b) { return std::abs(int(a) - int(b)) <= tolerance; };
    int left = attributes.width, top = attributes.height, right = -1, bottom = -1;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            if (!near(Channel(pixel, image->red_mask), red) || !near(Channel(pixel, image->green_mask), green) ||
                !near(Channel(pixel, image->blue_mask), blue)) {
                continue;
            }
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    XDestroyImage(image);
    if (right < 0) return std::nullopt;
    return std::make_pair((left + right) / 2, (top + bottom) / 2);
}

namespace {

// One property's bytes, or nothing.
std::string PropertyOf(Display* x, Window window, Atom atom, Atom kind, long length) {
    std::string bytes;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, atom, 0, length, False, kind, &type, &format, &items, &after, &data) ==
            Success &&
        data) {
        // Xlib hands 32-bit items out as longs, 16-bit ones as shorts.
        const size_t size = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        if (type == kind) bytes.assign(reinterpret_cast<char*>(data), items * size);
        XFree(data);
    }
    return bytes;
}

// The 32-bit items of a property (atoms, windows) as Xlib hands them out.
std::vector<unsigned long> ItemsOf(Display* x, Window window, Atom atom, Atom kind) {
    const std::string bytes = PropertyOf(x, window, atom, kind, 64);
    std::vector<unsigned long> items(bytes.size() / sizeof(long));
    std::copy_n(bytes.data(), items.size() * sizeof(long), reinterpret_cast<char*>(items.data()));
    return items;
}

// Runs `shown` with each mapped top-level window of process `pid` (by _NET_WM_PID) and its
// attributes, its place on the screen in x and y whatever frames it, bottom first.
template <typename Shown>
void ForEachShownWindowOf(const std::string& name, pid_t pid, Shown shown) {
    std::unique_ptr<Display, DisplayCloser> display(OpenDisplay(name));
    if (!display) return;
    Display* x = display.get();
    const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    ForEachWindow(x, [&](Window window) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(x, window, &attributes) || attributes.map_state != IsViewable) return true;
        const std::vector<unsigned long> owner = ItemsOf(x, window, pidAtom, XA_CARDINAL);
        if (owner.size() != 1 || static_cast<pid_t>(owner.front()) != pid) return true;
        const std::optional<DeskRect> place = PlaceOf(x, window);
        if (!place) return true;
        attributes.x = place->x;
        attributes.y = place->y;
        shown(x, window, attributes);
        return true;
    });
}

std::string TitleOf(Display* x, Window window) {
    return PropertyOf(x, window, XInternAtom(x, "_NET_WM_NAME", False), XInternAtom(x, "UTF8_STRING", False), 1024);
}

// Whether an image shows more than one colour.
bool Painted(const XImage& image) {
    const int bytes = std::max(1, image.bits_per_pixel / 8);
    for (int y = 0; y < image.height; ++y) {
        const char* row = image.data + static_cast<size_t>(y) * image.bytes_per_line;
        for (int x = 0; x < image.width; ++x) {
            if (std::memcmp(row + x * bytes, image.data, static_cast<size_t>(bytes)) != 0) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::vector<std::string>> WindowPixelsOf(const std::string& name, pid_t pid,
                                                       const std::vector<std::string>& titles) {
    std::vector<std::string> pixels;
    std::vector<bool> painted(titles.size(), false);
    ForEachShownWindowOf(name, pid, [&](Display* x, Window window, const XWindowAttributes& attributes) {
        const auto title = std::find(titles.begin(), titles.end(), TitleOf(x, window));
        if (title == titles.end()) return;
        // Only the part on the screen can be read.
        const int left = std::max(0, -attributes.x), top = std::max(0, -attributes.y);
        const int right = std::min(attributes.width, WidthOfScreen(attributes.screen) - attributes.x);
        const int bottom = std::min(attributes.height, HeightOfScreen(attributes.screen) - attributes.y);
        if (right <= left || bottom <= top) return;
        XImage* image = XGetImage(x, window, left, top, static_cast<unsigned>(right - left),
                                  static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
        if (!image) return;  // gone in the meantime
        if (Painted(*image)) painted[static_cast<size_t>(title - titles.begin())] = true;
        pixels.emplace_back(image->data, static_cast<size_t>(image->bytes_per_line) * image->height);
        XDestroyImage(image);
    });
    if (std::find(painted.begin(), painted.end(), false) != painted.end()) return std::nullopt;
    return pixels;
}

struct WindowWatch::Impl {
    std::unique_ptr<Display, DisplayCloser> display;
    int wake[2] = {-1, -1};  // written to end the thread
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Each map the watch heard of, oldest first, with the root's child it came as.
    std::vector<std::pair<Window, MappedWindow>> seen;

    // The owner and title of what was mapped on the root: the window itself, or under a window
    // manager the program's window inside the frame it mapped.
    std::optional<std::pair<pid_t, std::string>> OwnerOf(Display* x, Window window, int depth = 0) const {
        const std::vector<unsigned long> owner = ItemsOf(x, window, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL);
        if (owner.size() == 1) return std::make_pair(static_cast<pid_t>(owner.front()), TitleOf(x, window));
        if (depth == 2) return std::nullopt;
        std::optional<std::pair<pid_t, std::string>> found;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, window, &root, &parent, &children, &count)) return std::nullopt;
        for (unsigned i = 0; i < count && !found; ++i) found = OwnerOf(x, children[i], depth + 1);
        if (children) XFree(children);
        return found;
    }

    void Run() {
        Display* x = display.get();
        const Window root = DefaultRootWindow(x);
        for (;;) {
            while (XPending(x) > 0) {
                XEvent event{};
                XNextEvent(x, &event);
                const auto now = std::chrono::steady_clock::now();
                if (event.type == MapNotify && event.xmap.event == root) {
                    // Read at once: a window that goes again soon may be gone when asked later.
                    const auto owner = OwnerOf(x, event.xmap.window);
                    std::lock_guard lock(mutex);
                    seen.emplace_back(event.xmap.window, MappedWindow{owner ? owner->first : 0,
                                                                      owner ? owner->second : std::string(), now,
                                                                      std::nullopt});
                } else if ((event.type == UnmapNotify && event.xunmap.event == root) ||
                           (event.type == DestroyNotify && event.xdestroywindow.event == root)) {
                    const Window window =
                        event.type == UnmapNotify ? event.xunmap.window : event.xdestroywindow.window;
                    std::lock_guard lock(mutex);
                    for (auto record = seen.rbegin(); record != seen.rend(); ++record) {
                        if (record->first != window) continue;
                        if (!record->second.unmapped) record->second.unmapped = now;
                        break;
                    }
                } else {
                    continue;
                }
                changed.notify_all();
            }
            pollfd ready[2] = {{ConnectionNumber(x), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll(ready, 2, -1) < 0 && errno != EINTR) return;
            if (ready[1].revents) return;
            if (ready[0].revents & (POLLERR | POLLHUP)) return;
        }
    }

    std::optional<MappedWindow> LatestLocked(pid_t pid, const std::string& title,
                                             std::chrono::steady_clock::time_point since) const {
        for (auto record = seen.rbegin(); record != seen.rend(); ++record) {
            const MappedWindow& window = record->second;
            if (window.mapped < since) break;
            if (window.pid == pid && window.title == title) return window;
        }
        return std::nullopt;
    }
};

WindowWatch::WindowWatch(const std::string& display) : impl_(std::make_unique<Impl>()) {
    impl_->display.reset(OpenDisplay(display));
    if (!impl_->display || pipe2(impl_->wake, O_CLOEXEC) != 0) {
        impl_->display.reset();
        return;
    }
    Display* x = impl_->display.get();
    // Maps and unmaps of the root's children: the top-level windows, or their managers' frames.
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
    XSync(x, False);
    impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

WindowWatch::~WindowWatch() {
    if (impl_->thread.joinable()) {
        [[maybe_unused]] const ssize_t written = write(impl_->wake[1], "x", 1);
        impl_->thread.join();
    }
    for (const int end : impl_->wake) {
        if (end >= 0) close(end);
    }
}

bool WindowWatch::Watching() const { return impl_->thread.joinable(); }

std::optional<MappedWindow> WindowWatch::Latest(pid_t pid, const std::string& title,
                                                std::chrono::steady_clock::time_point since) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->LatestLocked(pid, title, since);
}

std::optional<MappedWindow> WindowWatch::WaitForMap(pid_t pid, const std::string& title,
                                                    std::chrono::steady_clock::time_point since,
                                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    std::optional<MappedWindow> found;
    impl_->changed.wait_for(lock, timeout, [&] { return (found = impl_->LatestLocked(pid, title, since)).has_value(); });
    return found;
}

bool WindowWatch::WaitForUnmap(pid_t pid, const std::string& title, std::chrono::steady_clock::time_point since,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] {
        const std::optional<MappedWindow> found = impl_->LatestLocked(pid, title, since);
        return found && found->unmapped;
    });
}

std::vector<std::string> VisibleWindowTitlesOf(const std::string& name, pid_t pid) {
    std::vector<std::string> titles;
    ForEachShownWindowOf(name, pid, [&](Display* x, Window window, const XWindowAttributes&) {
        titles.push_back(TitleOf(x, window));
    });
    return titles;
}

std::vector<std::string> TaskListOf(const std::string& name, pid_t pid) {
    std::vector<std::string> titles;
    ForEachShownWindowOf(name, pid, [&](Display* x, Window window, const XWindowAttributes& attributes) {
        // Not managed: tool tips, pop-ups, windows that bypass the manager.
        if (attributes.override_redirect) return;
        const auto atom = [x](const char* atomName) { return static_cast<unsigned long>(XInternAtom(x, atomName, False)); };
        const std::vector<unsigned long> states = ItemsOf(x, window, XInternAtom(x, "_NET_WM_STATE", False), XA_ATOM);
        if (std::count(states.begin(), states.end(), atom("_NET_WM_STATE_SKIP_TASKBAR"))) return;
        const std::vector<unsigned long> types =
            ItemsOf(x, window, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), XA_ATOM);
        // The first of the standard types counts (a maker's own, such as KDE's, is passed over);
        // a window without one is a normal one.
        unsigned long type = atom("_NET_WM_WINDOW_TYPE_NORMAL");
        for (const unsigned long each : types) {
            char* eachName = XGetAtomName(x, each);
            const bool standard = eachName && std::string(eachName).rfind("_NET_WM_WINDOW_TYPE_", 0) == 0;
            if (eachName) XFree(eachName);
            if (standard) {
                type = each;
                break;
            }
        }
        Window owner = 0;
        const bool transient = XGetTransientForHint(x, window, &owner) && owner != 0;
        if (type == atom("_NET_WM_WINDOW_TYPE_NORMAL") || (type == atom("_NET_WM_WINDOW_TYPE_DIALOG") && !transient)) {
            titles.push_back(TitleOf(x, window));
        }
    });
    return titles;
}

int TasksShown(const std::string& name) {
    std::unique_ptr<Display, void (*)(Display*)> display(OpenDisplay(name), [](Display* x) {
        if (x) XCloseDisplay(x);
    });
    if (!display) return -1;
    Display* x = display.get();
    const Window bar = TaskBarWindow(x);
    const std::optional<DeskRect> place = bar ? PlaceOf(x, bar) : std::nullopt;
    if (!place || place->width <= 0) return -1;
    // A row near the buttons' top edge, above their text.
    XImage* row = XGetImage(x, DefaultRootWindow(x), place->x, place->y + 2, static_cast<unsigned>(place->width), 1,
                            AllPlanes, ZPixmap);
    if (!row) return -1;
    const auto near = [](unsigned char a, unsigned char b) { return std::abs(int(a) - int(b)) <= 8; };
    int tasks = 0, run = 0;
    for (int i = 0; i <= place->width; ++i) {
        bool task = false;
        if (i < place->width) {
            const unsigned long pixel = XGetPixel(row, i, 0);
            task = near(Channel(pixel, row->red_mask), kTaskColour[0]) &&
                   near(Channel(pixel, row->green_mask), kTaskColour[1]) &&
                   near(Channel(pixel, row->blue_mask), kTaskColour[2]);
        }
        if (task) {
            ++run;
        } else {
            // A button is wide; a stray pixel of that colour in the tray or clock is not one.
            if (run >= 16) ++tasks;
            run = 0;
        }
    }
    XDestroyImage(row);
    return tasks;
}

namespace {

// A window of the desk's own on the display, gone with the object.
class DeskWindowOfItsOwn {
  public:
    DeskWindowOfItsOwn(Display* x, bool task) : x_(x) {
        window_ = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        if (!task) return;
        // A task the person never sees or clicks: a pixel without a frame in the screen's
        // corner, which leaves the focus where it is.
        const std::string title = "desk";
        XChangeProperty(x, window_, XInternAtom(x, "_NET_WM_NAME", False), XInternAtom(x, "UTF8_STRING", False), 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;
        XSetWMHints(x, window_, &hints);
        const long never = 0;
        XChangeProperty(x, window_, XInternAtom(x, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&never), 1);
        const long noDecorations[5] = {2 /* decorations given */, 0, 0, 0, 0};
        const Atom motif = XInternAtom(x, "_MOTIF_WM_HINTS", False);
        XChangeProperty(x, window_, motif, motif, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(noDecorations), 5);
        XMapWindow(x, window_);
        XSync(x, False);
    }
    ~DeskWindowOfItsOwn() {
        XDestroyWindow(x_, window_);
        XSync(x_, False);
    }
    DeskWindowOfItsOwn(const DeskWindowOfItsOwn&) = delete;
    DeskWindowOfItsOwn& operator=(const DeskWindowOfItsOwn&) = delete;

    Window Id() const { return window_; }

  private:
    Display* x_;
    Window window_ = 0;
};

}  // namespace

bool TasksShownOnceCaughtUp(const std::string& name, int tasks, std::chrono::milliseconds timeout) {
    std::unique_ptr<Display, DisplayCloser> display(OpenDisplay(name));
    if (!display) return false;
    {
        const DeskWindowOfItsOwn task(display.get(), true);
        if (!Eventually([&] { return TasksShown(name) == tasks + 1; }, timeout)) return false;
    }
    return Eventually([&] { return TasksShown(name) == tasks; }, timeout);
}

bool WindowManagerCaughtUp(const std::string& name, std::chrono::milliseconds timeout) {
    std::unique_ptr<Display, DisplayCloser> display(OpenDisplay(name));
    if (!display) return false;
    Display* x = display.get();
    if (!ManagerWindow(x)) return true;
    // A manager answers this request, for a window that is not shown yet, by writing the
    // window's frame's sizes on it.
    const DeskWindowOfItsOwn window(x, false);
    SendToManager(x, window.Id(), "_NET_REQUEST_FRAME_EXTENTS", 0, 0);
    XSync(x, False);
    const Atom extents = XInternAtom(x, "_NET_FRAME_EXTENTS", False);
    return Eventually([&] { return ItemsOf(x, window.Id(), extents, XA_CARDINAL).size() == 4; }, timeout);
}

}  // namespace testbed
