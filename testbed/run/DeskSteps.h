// The steps the run's roads take at the user's desk with a ClientShell: find its windows, shoot
// the screen once they have painted, answer a box, wait for the player to hold the keyboard; and
// what a road needs to start a ClientShell there. Every road takes these from here, none from
// another road; the main job runs the roads one after the other, or one alone.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Report.h"
#include "testbed/Desk.h"

namespace testbed {
class ClientShellProcess;
class RemoteMachine;
}  // namespace testbed

// A ClientShell on a virtual display, and the folder its road's shots go to.
class DeskSteps {
  public:
    // The main window's title; the floating ball's, which shows whenever a player of this user
    // runs, whoever started it; a toast's.
    static const char kMainTitle[];
    static const char kBallTitle[];
    static const char kToastTitle[];
    // The settings menu's and the return card's, windows of their own over the main window.
    static const char kMenuTitle[];
    static const char kReturnCardTitle[];
    // Whether a window of this title is one the client shows beside its boxes and dialogs: the
    // main window and what opens over it (settings menu, user panel, return card), the ball,
    // the toast, and windows without a title.
    static bool Standing(const std::string& title);

    DeskSteps(std::string display, const testbed::ClientShellProcess& client, std::filesystem::path shots);

    const std::string& display() const { return display_; }
    const testbed::ClientShellProcess& client() const { return client_; }
    const std::filesystem::path& shots() const { return shots_; }

    // Whether the client shows a window of every title.
    bool Shows(const std::vector<std::string>& titles) const;
    // Whether the window titled so lies above the streaming player's window, where the client
    // puts its session's windows a moment after the player's shows.
    bool AbovePlayer(const std::string& title) const;
    // Whether the client shows a window titled so, and none of its windows titled `over` lies
    // above it: a click at their common place reaches it.
    bool Uncovered(const std::string& title, const std::string& over) const;
    // Waits until the client shows windows of these titles, painted, and shoots the screen once
    // their painting has settled; false when they never showed.
    bool Shoot(const std::vector<std::string>& titles, const std::filesystem::path& path) const;
    // Shoots the screen once a window of the title shows painted and its painting has settled,
    // or as it shows when it goes before then (one the client closes of its own accord); false
    // when it never showed.
    bool ShootWhenShown(const std::string& title, const std::filesystem::path& path) const;
    // Waits until the client shows windows of these titles, painted, and their painting has
    // settled: what a person looks at before they click.
    bool Settled(const std::vector<std::string>& titles) const;
    // Presses a point of the window titled so (negative x: from its right edge) that opens a page
    // of it, and waits until the page has been drawn: much of the window changed, and settled
    // again. False when the window never showed or no page came.
    bool OpenPage(const std::string& title, int x, int y) const;

    // A window the client shows for a while of its own choosing (a toast hides itself after 3 s,
    // a busy machine may spend them painting): shot while it shows, else only seen.
    enum class Passing { Shot, ShownNotShot, NeverShown };
    // Waits up to `timeout` for the client to map a window titled `passing` at or after `since`,
    // as `watch` (made before then) heard, and shoots the screen while it shows: with the windows
    // of `beside` once they have painted too, else with what they show by the time it goes.
    Passing ShootPassing(const testbed::WindowWatch& watch, std::chrono::steady_clock::time_point since,
                         const std::vector<std::string>& beside, const std::string& passing,
                         const std::filesystem::path& path,
                         std::chrono::milliseconds timeout = ovrun::kWhile) const;
    // Waits until such a window, mapped at or after `since`, has shown and gone again.
    void AwaitPassed(const testbed::WindowWatch& watch, std::chrono::steady_clock::time_point since,
                     const std::string& passing, std::chrono::milliseconds timeout = ovrun::kWhile) const;

    // Waits until no window of the title shows.
    bool Gone(const std::string& title, std::chrono::milliseconds timeout = ovrun::kMoment) const;
    // The first window of the client that is no standing one and none of `known`; empty when
    // none came in time.
    std::string NewWindow(const std::vector<std::string>& known,
                          std::chrono::milliseconds timeout = ovrun::kMoment) const;
    // Presses (or only points at) a place given from the main window's edges (negative x: from
    // its right) where one of its overlays lies, a window of its own titled `overlay` (settings
    // menu, user panel, return card): the desk raises that window, never the main window, which
    // without a window manager would then cover it.
    bool ClickOver(const std::string& overlay, int x, int y) const;
    bool PointOver(const std::string& overlay, int x, int y) const;
    // Focuses the window of the title and presses Return in it; false when it never showed.
    bool PressReturnIn(const std::string& title) const;
    // Presses a message box's first button: the two 116-wide buttons sit 30 apart in the middle
    // of its bottom, 25 above its edge.
    bool ClickFirstButton(const std::string& title) const;
    // Waits until a program on the display holds the whole keyboard, as the focused player does
    // once it has taken the focus: keys typed before then may reach no one.
    bool KeyboardHeld(std::chrono::milliseconds timeout) const;

  private:
    std::optional<testbed::ScreenImage> SettledGrab(const std::vector<std::string>& titles, int reads,
                                                    const std::function<bool()>& going) const;

    const std::string display_;
    const testbed::ClientShellProcess& client_;
    const std::filesystem::path shots_;
};

// Waits until the machine has sent `frames` more frames of its stream, for a shot of the stream
// going on; false when it stopped.
bool AwaitFramesSent(const testbed::RemoteMachine& machine, size_t frames);

// The run's check that a passing window showed, and a line that says whether it was shot.
void CheckPassing(DeskSteps::Passing outcome, const std::string& what, const std::filesystem::path& shot);

// Where the floating panel's controls lie, from its window's edges, for the roads that press
// them: the item row sits under the 50-pixel title bar and the 206-pixel page, its items 76 wide,
// 12 apart, 13 from the right edge; places counted from "注销" at 0.
namespace panel {
constexpr char kTitle[] = "在线时长";
constexpr int kItemRowY = 50 + 206 + 50;
inline int ItemFromRight(int place) { return -(13 + place * (76 + 12) + 38); }
constexpr int kLeavePlace = 3;
constexpr int kSleepTimerPlace = 4;
constexpr int kRepairPlace = 2;
constexpr int kQualityPlace = 5;
constexpr int kMonitorPlace = 6;
// A page's "保存并应用", from the right edge and the top.
constexpr int kApplyX = -74;
constexpr int kApplyY = 226;
}  // namespace panel

// How many times `needle` occurs in `text`: the lines of a kind a program has logged so far.
size_t Occurrences(const std::string& text, const std::string& needle);

// The ClientShell program beside this one.
std::string ClientShellProgram();

// How Qt Quick draws the home page's web view: with OpenGL, as on a PC with a graphics driver
// (here Mesa's software rasteriser), or with Qt's software back end.
enum class QuickBackEnd { OpenGl, Software };
const char* NameOf(QuickBackEnd backEnd);

// What ClientShell is started with on the virtual screen, besides its per-user folders.
std::vector<std::string> ScreenEnvironment(const std::string& display, const std::string& deployment,
                                           QuickBackEnd backEnd = QuickBackEnd::Software);

// A ClientShell's per-user folders: its data folder, and a private runtime folder of its own in
// /tmp (sockets want a short path) named after `tag`, removed with this object.
class ClientFolders {
  public:
    ClientFolders(std::filesystem::path data, const std::string& tag);
    ~ClientFolders();
    ClientFolders(const ClientFolders&) = delete;
    ClientFolders& operator=(const ClientFolders&) = delete;

    const std::filesystem::path& data() const { return data_; }
    // XDG_DATA_HOME and XDG_RUNTIME_DIR pointing at them, the folders made.
    std::vector<std::string> Environment() const;

  private:
    const std::filesystem::path data_;
    std::filesystem::path runtime_;
};

