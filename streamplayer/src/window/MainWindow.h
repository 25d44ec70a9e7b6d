// The player's start-up and its one window: the command line becomes the parameter block, the
// screen and the remembered resolution are checked, the window and the session are made, and
// the window procedure turns a few keys, the mouse and the close reasons into session calls and
// boxes.
//
// The decisions are plain functions, so they can be checked without a screen; the window
// procedure is a thin switch over them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlayerWindow.h"
#include "window/Splash.h"

struct PlayerParams;
struct PlayerSession;

// A box the start-up shows before the process ends.
struct StartupBox {
    const char* text;
    const char* title;
    platform::MessageBoxIcon icon;
};

extern const StartupBox kParameterErrorBox;   // the command line cannot be used
extern const StartupBox kResolutionErrorBox;  // screen or chosen size below 800x600
extern const StartupBox kMemoryErrorBox;      // no session object

// Where the secrets the command line names by placeholder are looked up: the environment.
using SecretLookup = std::function<const char*(const char*)>;

// Fills the block from the command-line text (program entry first) and logs what it read; the
// game-account password and the session key are never logged. Expects screenWidth and
// screenHeight to be set: the asked resolution starts as the screen size. Null on success, else
// the box to show: fewer than 22 entries, an unresolved secret, or an address or session key
// that does not convert or does not fit (31 and 63 characters).
const StartupBox* ReadPlayerCommandLine(std::string_view commandLine, PlayerParams* params,
                                        const SecretLookup& lookup = std::getenv);

// Whether a remembered remote size may replace the screen size: only for a resumed session
// (appMode 0) and only from 800x600 up to 4000x2160.
bool RememberedResolutionUsable(int appMode, int width, int height);
// Takes the remembered size of this session key from the resolution file when it is usable.
void ApplyRememberedResolution(PlayerParams* params);
// Null, or the resolution box when the screen or the asked size is below 800x600.
const StartupBox* CheckScreenSize(const PlayerParams& params);
// What the block gets once the window exists.
void CompleteParams(PlayerParams* params, platform::PlayerWindow* window, void* module);

// The text of the box for a close reason, with the detail in place of "%d"; none for the codes
// that close without a box.
std::optional<std::string> CloseReasonText(uintptr_t reason, intptr_t detail);

enum class KeyAction { kNone, kToggleArrowLock, kCloseWithoutBox, kShowPanel };
// What a key that reached the window does, given the modifiers held.
KeyAction KeyDownAction(int virtualKey, bool control, bool alt, bool shift);

// A mouse message as the session's input operation takes it.
struct MouseInput {
    int kind;       // 1 button or wheel, 2 pointer position
    int64_t value;  // button bit, 0xFFFF for the wheel, or the packed client position
    int flag;       // 1 down, 0 up, or the wheel delta
};
std::optional<MouseInput> MouseInputFor(uint32_t message, uintptr_t wparam, intptr_t lparam);

// A command-line field in the narrow code page (the ANSI code page of the system) or in UTF-8:
// 0, -1 (no memory) or -2 (the text is not valid in its encoding).
int WideToAnsi(std::string_view wide, std::string* out);
int WideToUtf8(std::string_view wide, std::string* out);

// What the window procedure works with.
struct MainWindow {
    PlayerParams* params = nullptr;
    PlayerSession* session = nullptr;  // null until the session exists
    platform::PlayerWindow* window = nullptr;
    std::map<int, std::optional<PngBitmap>> splash;  // each picture is loaded once
    void* remoteCursor = nullptr;  // the cursor channel's current shape (params->cursorHandle)
    int cursorState = 0;            // params->cursorState
};

// Remembers the class the window is made of. Always 1: there is nothing to register with.
int RegisterPlayerClass(void* module);
// Makes and shows the window for `main`'s block: borderless when fullScreen is set, at (0, 0)
// with the screen's size. 1, or 0 when no window can be made.
int CreatePlayerWindow(MainWindow* main);
intptr_t PlayerWndProc(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                       void* context);

// The whole start-up and the message loop, from the Windows command-line text. The process's
// exit value: always 0.
int PlayerMain(std::string_view commandLine);
