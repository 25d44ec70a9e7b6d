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
    kMessageSetFocus = 0x0007,   // the window got the keyboard focus
    kMessageKillFocus = 0x0008,  // the window lost it: key-up events now go elsewhere
    kMessagePaint = 0x000F,
    kMessageClose = 0x0010,  // wparam: close reason, lparam: detail
    // wparam: the Windows virtual-key code (side-less for Shift, Ctrl and Alt); lparam as
    // Windows packs it: repeat count 1, scan code in bits 16-23, extended key bit 24, bit 30
    // the previous state (1 for a repeat and for key up), bit 31 set for key up.
    kMessageKeyDown = 0x0100,
    kMessageKeyUp = 0x0101,
    // Mouse messages: wparam holds the Windows MK_ flags of the buttons and modifiers held
    // (left 0x1, right 0x2, Shift 0x4, Ctrl 0x8, middle 0x10), lparam the client x in the low
    // 16 bits and y in the high 16 bits (the wheel: screen coordinates).
    kMessageMouseMove = 0x0200,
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

struct PlayerWindowOptions {
    std::string title;
    std::string className;  // the window's class (its X class on an X display), as a peer finds it by
    int x = 0, y = 0, width = 0, height = 0;
    bool borderless = false;  // a full-screen pop-up
    WindowProcedure procedure = nullptr;
    void* context = nullptr;  // handed to every call of the procedure
    // The player's window turns SIGTERM into its close message. A window that a library makes
    // inside someone else's program leaves the process's signals alone.
    bool closeOnTerminateSignal = true;
};

// The size of the primary screen; false when there is no display at all.
bool PrimaryScreenSize(int* width, int* height);

// Creates the window and delivers kMessageCreate to its procedure before returning. Null when
// no window can be made (no video driver, for example). From then on, unless the options say
// otherwise, SIGTERM (how a peer closes the player on Linux) arrives as kMessageClose(0, 0) on
// the window's thread.
PlayerWindow* CreatePlayerWindow(const PlayerWindowOptions& options);
void ShowPlayerWindow(PlayerWindow* window);
// Frees what is left of a window after its loop ended. No thread may use the window after
// this (posting included); a program that just exits need not call it.
void ReleasePlayerWindow(PlayerWindow* window);

// Any thread. False when the window is gone or the queue refused the message.
bool PostWindowMessage(PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Runs the loop on the window's thread until the procedure ends it with PostQuitMessage; the
// result is the value given there. kMessageClose goes to the procedure, whose default
// handling destroys the window (kMessageDestroy).
int RunMessageLoop(PlayerWindow* window);
void PostQuitMessage(PlayerWindow* window, int exitValue);
// How often the loop's own wait (headless drivers) has returned: posted events and pictures
// wake it, nothing else does while the window is idle.
uint64_t MessageLoopWakeupsForTesting(PlayerWindow* window);
// Handles the messages waiting now without blocking (a PeekMessage loop); false once the
// quit message was seen. Window's thread.
bool PumpWindowMessages(PlayerWindow* window);

// What a procedure returns for a message it leaves alone: close destroys the window, the
// rest is ignored.
intptr_t DefaultWindowProcedure(PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Any thread; the title shows once the window's thread gets to it.
void SetPlayerWindowTitle(PlayerWindow* window, const std::string& title);
std::string PlayerWindowTitle(PlayerWindow* window);
// Any thread: the size as of the last resize the window's thread saw.
void PlayerWindowClientSize(PlayerWindow* window, int* width, int* height);
// Window's thread: resizes the client area (the user dragging the frame does the same).
void SetPlayerWindowClientSize(PlayerWindow* window, int width, int height);

// Confines the pointer to the client area, or lifts the confinement.
void ConfinePointer(PlayerWindow* window, bool confined);

// Whether a key is held now (a Windows virtual-key code), and the toggle state of a lock key.
bool KeyHeld(int virtualKey);
bool KeyToggled(int virtualKey);

enum class MessageBoxIcon { kWarning, kError };
// A modal message box, owned by `owner` when given. Where nobody can click it away (the
// offscreen or dummy video driver, no display, or OV_PLAYER_UNATTENDED=1) the title and text
// go to standard error as one line and the call returns at once.
void ShowMessageBox(PlayerWindow* owner, const std::string& text, const std::string& title,
                    MessageBoxIcon icon);
// While set, every box goes to `sink` instead (tests); an empty function restores the boxes.
using MessageBoxSink =
    std::function<void(const std::string& text, const std::string& title, MessageBoxIcon icon)>;
void SetMessageBoxSinkForTesting(MessageBoxSink sink);

// Draws an RGBA picture 1:1 into the client area, taking the client-sized rectangle at
// (sourceX, sourceY) of the picture: how the window paints its splash picture. Window thread.
void PaintPicture(PlayerWindow* window, const uint8_t* rgba, int width, int height, int sourceX, int sourceY);

// Runs `task` on the window's thread (from the loop); any thread.
bool RunOnWindowThread(PlayerWindow* window, std::function<void()> task);

}  // namespace platform
