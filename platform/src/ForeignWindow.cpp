#include "platform/ForeignWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "X11ErrorTrap.h"
#include "X11ManagerRequest.h"

namespace platform {
namespace {

// One connection per call: these are rare user actions, and a connection of our own keeps
// them independent of the toolkit's.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<Display, DisplayCloser>;

Connection Open() { return Connection(XOpenDisplay(nullptr)); }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool HasClass(Display* display, Window window, std::string_view className) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    const bool same = hint.res_class && SameIgnoringCase(hint.res_class, className);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return same;
}

std::vector<Window> Children(Display* display, Window parent) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> list;
    if (XQueryTree(display, parent, &root, &up, &children, &count)) {
        list.assign(children, children + count);
        if (children) XFree(children);
    }
    return list;
}

// A client window is a child of the root, or one level below when a window manager framed it.
std::vector<Window> FindClients(Display* display, std::string_view className, bool firstOnly) {
    std::vector<Window> found;
    for (Window top : Children(display, DefaultRootWindow(display))) {
        if (HasClass(display, top, className)) {
            found.push_back(top);
        } else {
            for (Window inner : Children(display, top)) {
                if (HasClass(display, inner, className)) found.push_back(inner);
            }
        }
        if (firstOnly && !found.empty()) break;
    }
    return found;
}

// Whether the window still exists, without letting Xlib's default handler end the process.
bool Exists(Display* display, Window window) {
    const ErrorTrap trap(display);
    XWindowAttributes attributes{};
    const bool exists = window != 0 && XGetWindowAttributes(display, window, &attributes) != 0;
    return trap.Check(display) == 0 && exists;
}

// The window's _NET_WM_STATE.
std::vector<Atom> StatesOf(Display* display, Window window) {
    std::vector<Atom> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 1024, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
        if (format == 32) {
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            states.assign(atoms, atoms + count);
        }
        XFree(data);
    }
    return states;
}

// Adds `name` to the window's _NET_WM_STATE or takes it away, every other state it has kept:
// the property itself, for a window no manager looks after (and for the one that reads it at
// the next map), and a request to the manager, to whom a managed window's state belongs.
void ChangeState(Display* display, Window window, const char* name, bool on) {
    const Atom state = XInternAtom(display, name, False);
    std::vector<Atom> states = StatesOf(display, window);
    states.erase(std::remove(states.begin(), states.end(), state), states.end());
    if (on) states.push_back(state);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(states.data()), static_cast<int>(states.size()));
    SendToWindowManager(display, window, "_NET_WM_STATE", on ? 1 : 0 /* add, remove */, static_cast<long>(state), 0);
}

// Whether a window manager following the desktop conventions runs on the display.
bool ManagerRuns(Display* display) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display),
                                          XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                          XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                       data && format == 32 && count == 1;
    if (data) XFree(data);
    return found;
}

// Whether the window manager keeps the window iconic (ICCCM's WM_STATE).
bool Iconic(Display* display, Window window) {
    const Atom state = XInternAtom(display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool iconic = XGetWindowProperty(display, window, state, 0, 2, False, state, &type, &format, &count,
                                           &after, &data) == Success &&
                        data && format == 32 && count >= 1 && reinterpret_cast<const long*>(data)[0] == IconicState;
    if (data) XFree(data);
    return iconic;
}

}  // namespace

ForeignWindow FindWindowByClass(std::string_view className) {
    Connection display = Open();
    if (!display) return 0;
    const std::vector<Window> found = FindClients(display.get(), className, true);
    return found.empty() ? 0 : found.front();
}

std::vector<ForeignWindow> FindWindowsByClass(std::string_view className) {
    Connection display = Open();
    if (!display) return {};
    const std::vector<Window> found = FindClients(display.get(), className, false);
    return std::vector<ForeignWindow>(found.begin(), found.end());
}

long WindowProcessId(ForeignWindow window) {
    Connection display = Open();
    if (!display || !Exists(display.get(), window)) return 0;
    Display* x = display.get();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        if (format == 32 && count == 1) pid = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

bool ClassWindowAbove(ForeignWindow window, std::string_view className) {
    Connection display = Open();
    if (!display || window == 0) return false;
    Display* x = display.get();
    // Windows come and go while they are listed; one gone meanwhile is simply not matched.
    const ErrorTrap trap(x);
    // The root's children come bottom first: the window is above everything seen before it.
    bool passedOwn = false;
    for (Window top : Children(x, DefaultRootWindow(x))) {
        const std::vector<Window> inner = Children(x, top);
        if (top == window || std::find(inner.begin(), inner.end(), window) != inner.end()) {
            passedOwn = true;
            continue;
        }
        if (!passedOwn) continue;
        if (HasClass(x, top, className)) return true;
        for (Window client : inner) {
            if (HasClass(x, client, className)) return true;
        }
    }
    return false;
}

bool SetToolWindowStyle(ForeignWindow window, bool toolWindow) {
    Connection display = Open();
    if (!display || !Exists(display.get(), window)) return false;
    ChangeState(display.get(), window, "_NET_WM_STATE_SKIP_TASKBAR", toolWindow);
    XSync(display.get(), False);
    return true;
}

bool HasToolWindowStyle(ForeignWindow window) {
    Connection display = Open();
    if (!display || !Exists(display.get(), window)) return false;
    const std::vector<Atom> states = StatesOf(display.get(), window);
    const Atom skip = XInternAtom(display.get(), "_NET_WM_STATE_SKIP_TASKBAR", False);
    return std::find(states.begin(), states.end(), skip) != states.end();
}

bool MoveWindowTo(ForeignWindow window, int x, int y) {
    Connection display = Open();
    if (!display || !Exists(display.get(), window)) return false;
    Display* d = display.get();
    XMoveWindow(d, window, x, y);
    if (ManagerRuns(d)) {
        // A window manager keeps part of every window it manages on the screen, whatever place
        // it is asked for: a window sent wholly off the screen is iconified instead, and shows
        // again when it is moved back.
        XWindowAttributes own{}, root{};
        if (XGetWindowAttributes(d, window, &own) && XGetWindowAttributes(d, DefaultRootWindow(d), &root)) {
            const bool offScreen = x >= root.width || y >= root.height || x + own.width <= 0 || y + own.height <= 0;
            if (offScreen) {
                XIconifyWindow(d, window, DefaultScreen(d));
            } else if (Iconic(d, window)) {
                XMapWindow(d, window);
            }
        }
    }
    XSync(d, False);
    return true;
}

bool BringWindowToFront(ForeignWindow window) {
    Connection display = Open();
    if (!display || !Exists(display.get(), window)) return false;
    Display* x = display.get();
    XRaiseWindow(x, window);
    SendToWindowManager(x, window, "_NET_ACTIVE_WINDOW", 1, CurrentTime, 0);
    XWindowAttributes attributes{};
    XGetWindowAttributes(x, window, &attributes);
    // Focus can only go to a viewable window; an unmapped one is raised for when it shows.
    if (attributes.map_state == IsViewable) XSetInputFocus(x, window, RevertToParent, CurrentTime);
    XSync(x, False);
    return true;
}

bool KeepAbove(ForeignWindow window, ForeignWindow owner) {
    Connection display = Open();
    if (!display || window == 0 || owner == 0 || window == owner) return false;
    Display* x = display.get();
    if (!Exists(x, window) || !Exists(x, owner)) return false;
    // A window manager reads the owner named in WM_TRANSIENT_FOR as the property changes, and
    // takes it only for a window it manages: named before the manager has mapped it, the owner
    // would never count.
    XWindowAttributes shown{};
    if (!XGetWindowAttributes(x, owner, &shown) || shown.map_state != IsViewable) return false;
    ErrorTrap trap(x);
    // Named each time, also when the hint already holds this number: the X server hands a gone
    // program's window numbers to the next program, so it may have named an earlier window,
    // which the manager has forgotten; a hint written anew is read afresh.
    XSetTransientForHint(x, window, owner);
    // The desktop conventions keep an owned window above its owner, and a manager may do so
    // only among the windows of the owner's layer: one that also asks to stay on top stands in
    // the layer above the normal windows, which a focused full-screen owner leaves beneath it.
    // While it is owned it takes its owner's layer; the owner named first, so that the manager
    // stacks it by its owner as it moves it.
    ChangeState(x, window, "_NET_WM_STATE_ABOVE", false);
    // Raised each time: where no manager runs, that keeps it over the owner. A manager answers
    // the request with where the window lies on the screen, as the conventions ask of it, which
    // puts right a place the program may have read for it while the manager was still putting
    // its frame where it belongs: the program would place its other windows by the wrong one.
    XRaiseWindow(x, window);
    return trap.Check(x) == 0;
}

void SendToWindowManager(Display* display, Window window, const char* type, long a, long b, long c) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = a;
    event.xclient.data.l[1] = b;
    event.xclient.data.l[2] = c;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace platform
