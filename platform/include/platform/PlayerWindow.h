// The player's one top-level window, its message loop and what is drawn in it: the stand-in
// for a Win32 window with its window procedure, PostMessage, message boxes and the device the
// pictures are presented on. Implemented with SDL2.
//
// The shape is a Windows window's, so the player's code reads the same: a window procedure
// gets (message, wparam, lparam) on the window's own thread (the thread that runs the message
// loop, which must be the one that created the window); any thread may post a message.
// Pictures are handed over by the decode thread and drawn on the window's thread: only the
// newest picture is kept, so a slow screen drops pictures instead of queueing them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct PlayerWindow;

// The message numbers the window procedure sees; those from the system keep their Windows
// values, the player's own start at kMessageUser.
enum : uint32_t {
    kMessageCreate = 0x0001,
    kMessageDestroy = 0x0002,
    kMessagePaint = 0x000F,
    kMessageClose = 0x0010,  // wparam: close reason, lparam: detail
    kMessageKeyDown = 0x0100,  // wparam: Windows virtual-key code
    kMessageKeyUp = 0x0101,
    kMessageMouseMove = 0x0200,  // lparam: client x in the low 16 bits, y in the high 16 bits
    kMessageLeftButtonDown = 0x0201,
    kMessageLeftButtonUp = 0x0202,
    kMessageRightButtonDown = 0x0204,
    kMessageRightButtonUp = 0x0205,
    kMessageMiddleButtonDown = 0x0207,
    kMessageMiddleButtonUp = 0x0208,
    kMessageMouseWheel = 0x020A,  // upper 16 bits of wparam: the wheel delta (120 per notch)
    kMessageUser = 0x0400,
};

// Windows virtual-key codes the window procedure tests.
enum : int {
    kKeyEnter = 0x0D,
    kKeyShift = 0x10,
    kKeyControl = 0x11,
    kKeyAlt = 0x12,
    kKeyEscape = 0x1B,
    kKeyCapsLock = 0x14,
    kKeyNumLock = 0x90,
};

using WindowProcedure = intptr_t (*)(PlayerWindow* window, uint32_t message, uintptr_t wparam,
                                     intptr_t lparam, void* context);

struct PlayerWindowSpec {
    std::string title;
    std::string className;  // kept as the window's class, as a peer finds it by
    int x = 0, y = 0, width = 0, height = 0;
    bool borderless = false;  // a full-screen pop-up
    WindowProcedure procedure = nullptr;
    void* context = nullptr;  // handed to every call of the procedure
};

// The size of the primary screen; false when there is no display at all.
bool PrimaryScreenSize(int* width, int* height);

// Creates the window and delivers kMessageCreate to its procedure before returning. Null when
// no window can be made (no video driver, for example).
PlayerWindow* CreatePlayerWindow(const PlayerWindowSpec& spec);
void ShowPlayerWindow(PlayerWindow* window);

// Any thread. False when the window is gone or the queue refused the message.
bool PostWindowMessage(PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Runs the loop on the window's thread until the procedure ends it with PostQuitMessage; the
// result is the value given there. kMessageClose goes to the procedure, whose default
// handling destroys the window (kMessageDestroy).
int RunMessageLoop(PlayerWindow* window);
void PostQuitMessage(PlayerWindow* window, int exitValue);

// What a procedure returns for a message it leaves alone: close destroys the window, the
// rest is ignored.
intptr_t DefaultWindowProcedure(PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

void SetPlayerWindowTitle(PlayerWindow* window, const std::string& title);
std::string PlayerWindowTitle(PlayerWindow* window);
void PlayerWindowClientSize(PlayerWindow* window, int* width, int* height);

// Confines the pointer to the client area, or lifts the confinement.
void ConfinePointer(PlayerWindow* window, bool confined);

// Whether a key is held now (a Windows virtual-key code), and the toggle state of a lock key.
bool KeyHeld(int virtualKey);
bool KeyToggled(int virtualKey);

enum class MessageBoxIcon { kWarning, kError };
// A modal message box, owned by `owner` when given. Where no display can show it, the text
// goes to standard error and the call returns at once.
void ShowMessageBox(PlayerWindow* owner, const std::string& text, const std::string& title, MessageBoxIcon icon);

// Draws an RGBA picture 1:1 into the client area, taking the client-sized rectangle at
// (sourceX, sourceY) of the picture: how the window paints its splash picture. Window thread.
void PaintPicture(PlayerWindow* window, const uint8_t* rgba, int width, int height, int sourceX, int sourceY);

// Runs `task` on the window's thread (from the loop); any thread.
bool RunOnWindowThread(PlayerWindow* window, std::function<void()> task);

}  // namespace platform
