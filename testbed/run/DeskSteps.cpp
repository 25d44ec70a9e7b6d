#include "DeskSteps.h"

#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "Report.h"
#include "platform/Process.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WaitStretch.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::kMoment;

// The last `count` lines of a log, each indented as the report's.
std::string LogTail(const std::string& log, size_t count) {
    size_t start = log.size();
    for (size_t lines = 0; start > 0 && lines <= count;) {
        if (log[--start] == '\n') ++lines;
    }
    std::string tail;
    size_t at = start == 0 ? 0 : start + 1;
    while (at < log.size()) {
        const size_t end = std::min(log.find('\n', at), log.size());
        tail += "     " + log.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return tail;
}

}  // namespace

const char DeskSteps::kMainTitle[] = "晴舟岚机";
const char DeskSteps::kBallTitle[] = "悬浮球";
const char DeskSteps::kToastTitle[] = "提示";
const char DeskSteps::kMenuTitle[] = "设置";
const char DeskSteps::kReturnCardTitle[] = "回到游戏";

bool DeskSteps::Standing(const std::string& title) {
    static const std::vector<std::string> standing = {kMainTitle,       kMenuTitle, "网络带宽", "用户信息",
                                                      kReturnCardTitle, kBallTitle, kToastTitle};
    return title.empty() || std::find(standing.begin(), standing.end(), title) != standing.end();
}

DeskSteps::DeskSteps(std::string display, const testbed::ClientShellProcess& client, fs::path shots)
    : display_(std::move(display)), client_(client), shots_(std::move(shots)) {}

bool DeskSteps::Shows(const std::vector<std::string>& titles) const {
    const std::vector<std::string> shown = testbed::VisibleWindowTitlesOf(display_, client_.pid());
    for (const std::string& title : titles) {
        if (std::find(shown.begin(), shown.end(), title) == shown.end()) return false;
    }
    return true;
}

bool DeskSteps::AbovePlayer(const std::string& title) const {
    // The desk lists the windows bottom first.
    const std::vector<testbed::DeskWindow> windows = testbed::DesktopUser(display_).Windows();
    int window = -1, player = -1;
    for (size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].title == title) window = static_cast<int>(i);
        if (windows[i].className == "STREAMPLAYER") player = static_cast<int>(i);
    }
    return player >= 0 && window > player;
}

bool DeskSteps::Uncovered(const std::string& title, const std::string& over) const {
    // Bottom first, the shown ones only: a toolkit keeps unmapped windows under the program's
    // name too.
    const std::vector<std::string> shown = testbed::VisibleWindowTitlesOf(display_, client_.pid());
    const auto window = std::find(shown.rbegin(), shown.rend(), title);
    return window != shown.rend() && std::find(shown.rbegin(), window, over) == window;
}

// Painting has finished when the windows' own pixels agree in two reads a moment apart: what
// lies around them (a streaming player, say) never settles and is not waited for. The screen is
// grabbed between each two reads that find them all painted, so the grab kept shows them, and the
// latest such grab is kept: `going` ends the reads early, once a window to be shown has gone.
std::optional<testbed::ScreenImage> DeskSteps::SettledGrab(const std::vector<std::string>& titles, int reads,
                                                            const std::function<bool()>& going) const {
    std::optional<testbed::ScreenImage> kept;
    std::optional<std::vector<std::string>> pixels = testbed::WindowPixelsOf(display_, client_.pid(), titles);
    for (int read = 0; read < reads && pixels && !going(); ++read) {
        if (read > 0) std::this_thread::sleep_for(150ms);
        std::optional<testbed::ScreenImage> screen = testbed::GrabScreen(display_);
        std::optional<std::vector<std::string>> after =
            testbed::WindowPixelsOf(display_, client_.pid(), titles);
        if (!screen || !after) break;
        kept = std::move(screen);
        if (read > 0 && *after == *pixels) break;
        pixels = std::move(after);
    }
    return kept;
}

bool DeskSteps::Shoot(const std::vector<std::string>& titles, const fs::path& path) const {
    // A window that slides open (the settings menu) or grows is painted in its first rows and
    // not yet in the rest for a moment: one such read starts the grabs over rather than ending
    // them with no shot.
    std::optional<testbed::ScreenImage> kept;
    testbed::Eventually(
        [&] {
            kept = SettledGrab(titles, 20, [] { return false; });
            return kept.has_value();
        },
        kMoment);
    return kept && testbed::SavePng(*kept, path.string());
}

DeskSteps::Passing DeskSteps::ShootPassing(const testbed::WindowWatch& watch,
                                           std::chrono::steady_clock::time_point since,
                                           const std::vector<std::string>& beside, const std::string& passing,
                                           const fs::path& path, std::chrono::milliseconds timeout) const {
    if (!watch.WaitForMap(client_.pid(), passing, since, timeout)) return Passing::NeverShown;
    const auto gone = [&] {
        const std::optional<testbed::MappedWindow> window = watch.Latest(client_.pid(), passing, since);
        return !window || window->unmapped.has_value();
    };
    std::vector<std::string> all = beside;
    all.push_back(passing);
    // With the windows beside it once they have painted too; until then the latest grab with
    // what they show so far.
    std::optional<testbed::ScreenImage> kept;
    for (bool withAll = false; !withAll && !gone();) {
        std::optional<testbed::ScreenImage> grab = SettledGrab(all, 20, gone);
        withAll = grab.has_value();
        if (!withAll) grab = SettledGrab({passing}, 1, gone);
        if (grab) kept = std::move(grab);
        if (!withAll) std::this_thread::sleep_for(100ms);
    }
    if (!kept || !testbed::SavePng(*kept, path.string())) return Passing::ShownNotShot;
    return Passing::Shot;
}

void DeskSteps::AwaitPassed(const testbed::WindowWatch& watch, std::chrono::steady_clock::time_point since,
                            const std::string& passing, std::chrono::milliseconds timeout) const {
    watch.WaitForUnmap(client_.pid(), passing, since, timeout);
}

bool DeskSteps::ShootWhenShown(const std::string& title, const fs::path& path) const {
    if (!testbed::Eventually(
            [&] { return testbed::WindowPixelsOf(display_, client_.pid(), {title}).has_value(); }, kMoment)) {
        return false;
    }
    const std::optional<testbed::ScreenImage> kept =
        SettledGrab({title}, 20, [&] { return !Shows({title}); });
    return kept ? testbed::SavePng(*kept, path.string()) : testbed::SaveScreenshot(display_, path.string());
}

bool DeskSteps::Settled(const std::vector<std::string>& titles) const {
    return testbed::Eventually([&] { return SettledGrab(titles, 20, [] { return false; }).has_value(); },
                               kMoment);
}

namespace {

// Whether much of a window differs between two reads of its pixels: a page of it was drawn,
// where a ticking clock or a blinking caret changes a few characters' worth.
bool MuchChanged(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    if (before.size() != after.size()) return true;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].size() != after[i].size()) return true;
        size_t changed = 0;
        for (size_t at = 0; at + 4 <= before[i].size(); at += 4) {
            changed += before[i].compare(at, 4, after[i], at, 4) != 0;
        }
        if (changed * 4 * 50 > before[i].size()) return true;  // over 2 % of its pixels
    }
    return false;
}

}  // namespace

bool DeskSteps::OpenPage(const std::string& title, int x, int y) const {
    const auto pixels = [&] { return testbed::WindowPixelsOf(display_, client_.pid(), {title}); };
    testbed::DesktopUser user(display_);
    if (!testbed::Eventually([&] { return pixels().has_value(); }, kMoment)) return false;
    const std::vector<std::string> before = *pixels();
    if (!user.ClickInWindow(title, x, y, kMoment)) return false;
    // Two reads a moment apart that agree, and differ much from before the press.
    std::optional<std::vector<std::string>> last;
    return testbed::Eventually(
        [&] {
            std::optional<std::vector<std::string>> now = pixels();
            const bool drawn = now && last && *now == *last && MuchChanged(before, *now);
            last = std::move(now);
            if (!drawn) std::this_thread::sleep_for(150ms);
            return drawn;
        },
        kMoment);
}

bool DeskSteps::Gone(const std::string& title, std::chrono::milliseconds timeout) const {
    return testbed::Eventually([&] { return !Shows({title}); }, timeout);
}

std::string DeskSteps::NewWindow(const std::vector<std::string>& known,
                                 std::chrono::milliseconds timeout) const {
    std::string found;
    std::vector<std::string> shown;
    testbed::Eventually(
        [&] {
            shown = testbed::VisibleWindowTitlesOf(display_, client_.pid());
            for (const std::string& title : shown) {
                if (Standing(title) || std::find(known.begin(), known.end(), title) != known.end()) {
                    continue;
                }
                found = title;
                return true;
            }
            return false;
        },
        timeout);
    if (found.empty()) {
        std::string titles;
        for (const std::string& title : shown) titles += " \"" + title + "\"";
        ovrun::Print(
            "   no new window of the client came in %lld s; it shows:%s\n   the end of its log:\n%s",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()),
            titles.c_str(), LogTail(client_.errors(), 20).c_str());
    }
    return found;
}

namespace {

// The place from the main window's edges as one in the overlay's window, or nothing while
// either is missing.
std::optional<std::pair<int, int>> PlaceOver(testbed::DesktopUser& user, const std::string& overlay, int x,
                                             int y) {
    const std::optional<testbed::DeskRect> main = user.WindowTitled(DeskSteps::kMainTitle, kMoment);
    const std::optional<testbed::DeskRect> over = user.WindowTitled(overlay, kMoment);
    if (!main || !over) return std::nullopt;
    return std::make_pair(main->x + (x < 0 ? main->width + x : x) - over->x, main->y + y - over->y);
}

}  // namespace

bool DeskSteps::ClickOver(const std::string& overlay, int x, int y) const {
    testbed::DesktopUser user(display_);
    const auto place = PlaceOver(user, overlay, x, y);
    return place && user.ClickInWindow(overlay, place->first, place->second, kMoment);
}

bool DeskSteps::PointOver(const std::string& overlay, int x, int y) const {
    testbed::DesktopUser user(display_);
    const auto place = PlaceOver(user, overlay, x, y);
    return place && user.PointInWindow(overlay, place->first, place->second, kMoment);
}

bool DeskSteps::PressReturnIn(const std::string& title) const {
    testbed::DesktopUser user(display_);
    if (!user.FocusWindowTitled(title, kMoment)) return false;
    user.PressKey(XK_Return);
    user.ReleaseKey(XK_Return);
    return true;
}

bool DeskSteps::ClickFirstButton(const std::string& title) const {
    testbed::DesktopUser user(display_);
    const std::optional<testbed::DeskRect> box = user.WindowTitled(title, kMoment);
    return box && user.ClickInWindow(title, box->width / 2 - 15 - 58, box->height - 25 - 19, kMoment);
}

bool DeskSteps::KeyboardHeld(std::chrono::milliseconds timeout) const {
    return testbed::DesktopUser(display_).KeyboardHeld(timeout);
}

bool AwaitFramesSent(const testbed::RemoteMachine& machine, size_t frames) {
    const size_t sent = machine.SentFrames().size();
    return machine.WaitFor([&] { return machine.SentFrames().size() >= sent + frames; }, kMoment);
}

void CheckPassing(DeskSteps::Passing outcome, const std::string& what, const fs::path& shot) {
    ovrun::Check(outcome != DeskSteps::Passing::NeverShown, (what + " showed").c_str());
    if (outcome == DeskSteps::Passing::Shot) {
        ovrun::Print("   shot: %s\n", shot.c_str());
    } else if (outcome == DeskSteps::Passing::ShownNotShot) {
        ovrun::Print("   not shot: %s went again before the screen could be read\n", what.c_str());
    }
}

size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

std::string ClientShellProgram() {
    return platform::ModuleDirectory(reinterpret_cast<const void*>(&ClientShellProgram)) + "/ClientShell";
}

const char* NameOf(QuickBackEnd backEnd) { return backEnd == QuickBackEnd::OpenGl ? "opengl" : "software"; }

std::vector<std::string> ScreenEnvironment(const std::string& display, const std::string& deployment,
                                           QuickBackEnd backEnd) {
    std::vector<std::string> values = testbed::TestDesktopEnvironment();
    // Left unset, Qt Quick takes OpenGL.
    if (backEnd == QuickBackEnd::OpenGl) {
        values.erase(
            std::remove_if(values.begin(), values.end(),
                           [](const std::string& value) { return value.rfind("QT_QUICK_BACKEND=", 0) == 0; }),
            values.end());
    }
    values.insert(values.end(), {"DISPLAY=" + display, "OV_DEPLOYMENT=" + deployment, "QT_QPA_PLATFORM=xcb"});
#if defined(OV_TESTS_SANITIZED)
    // The GL driver the toolkit loads keeps a block of its own on some processors and is
    // unloaded with the application; behind the stand-in that keeps one on every processor,
    // each exit of the front end shows whether the leak checker still passes it there.
    const std::string keptBlockDriver = platform::ModuleDirectory(reinterpret_cast<const void*>(&ScreenEnvironment)) +
                                        "/kept-block-dri";
    if (fs::exists(keptBlockDriver + "/swrast_dri.so")) values.push_back("LIBGL_DRIVERS_PATH=" + keptBlockDriver);
#endif
    return values;
}

ClientFolders::ClientFolders(fs::path data, const std::string& tag) : data_(std::move(data)) {
    std::string pattern = "/tmp/ovrun-" + tag + "-XXXXXX";
    if (mkdtemp(pattern.data())) runtime_ = pattern;
}

ClientFolders::~ClientFolders() {
    std::error_code error;
    if (!runtime_.empty()) fs::remove_all(runtime_, error);
}

std::vector<std::string> ClientFolders::Environment() const {
    return testbed::UserFolders(data_.string(), runtime_.string());
}

