// The input channel to the remote machine: the list of held keys, sent whole every
// `keyInterval` ms so that a lost datagram never leaves a key stuck, and the channel's UDP
// client that the key sender and the mouse sender (DxInput.h) share with one sequence counter.
#pragma once

#include <cstdint>
#include <mutex>

struct PlayerParams;

constexpr int kMaxHeldKeys = 10;
constexpr int kKeyPacketSize = 28;
constexpr int kMousePacketSize = 31;
constexpr int kInputHeaderSize = 16;
constexpr uint16_t kInputPacketMark = 0x0303;

enum InputPacketKind : uint8_t { kInputKeys = 0, kInputMouse = 1 };

// Mouse button bits as they go on the wire.
enum : uint8_t { kMouseLeft = 1, kMouseRight = 2, kMouseMiddle = 4 };
constexpr int64_t kWheelValue = 0xFFFF;

void BuildKeyPacket(uint64_t sequence, const uint8_t* keys, int count, uint8_t out[kKeyPacketSize]);
void BuildMousePacket(uint64_t sequence, uint8_t buttons, uint8_t wheel, float fractionX, float fractionY,
                      int16_t moveX, int16_t moveY, uint8_t out[kMousePacketSize]);

// The wheel byte for a delta: clamped to a signed byte, so a fast spin keeps its direction.
uint8_t WheelByte(int delta);

// Held-key list. Results of a key down: 0 added, 1 list full, 2 already held; a key up gives 0.
// -1 when the list stays busy for 100 ms ("key input timeout. ").
int KeyInputEvent(int virtualKey, bool down);
// Copies the held keys in pressing order; -1 when the list could not be taken within
// `waitMs`.
int CopyHeldKeys(uint8_t out[kMaxHeldKeys], int waitMs);
// Holds the list as a slow writer would, so tests can show what the sender does meanwhile.
std::unique_lock<std::timed_mutex> HoldKeyListForTesting();
// The key sender's rounds so far that could not take the list, so tests can wait for them.
uint64_t KeyRoundsFoundBusyForTesting();
// Forgets every held key and mouse button: the remote side sees them released with the next
// packets. Used when the window loses focus, as their key-up events go elsewhere.
void ReleaseAllInput();

// Channel. StartOptionStream: 0, -1 no memory, -2 no UDP client, -3 the client cannot start.
// The token is not needed on this channel (it registers nothing) and is not kept.
int StartOptionStream(const char* token, const char* address, int port, int interval);
// After a reconnect: a new UDP client to the same (or a new) address; the held keys and the
// sequence counter stay. 0 or the start codes above.
int RestartOptionStream(const char* address, int port);
// Closes the UDP client only (the senders skip their packets until a restart).
void CloseOptionClient();
// Stops and joins the key sender, the mouse threads (when running) and closes the client.
void StopOptionStream();
// Numbers the packet (bytes 8-15) with the channel's counter and sends it: bytes sent, -1 send
// failure or no client, -2 channel busy for 1000 ms, -3 channel stopping.
int SendInputPacket(uint8_t* packet, int length);

// The mouse packet's state: the window's thread sets the buttons, the wheel and the pointer's
// place, the mouse capture adds the movement (DxInput.h).
void SetMouseButton(uint8_t bit, bool down);
void SetMouseWheel(uint8_t wheel);
void SetPointerFraction(float x, float y);
void ReleaseMouseButtons();

// Adds to the movement sums, saturating at the range of their 16-bit fields.
void AddMouseMovement(int dx, int dy);
// Builds and sends one mouse packet from the current state, then clears the sums and the wheel:
// what the sender does every 5 ms. The send result of SendInputPacket.
int SendMouseState();

// The mouse capture (DxInput.h) sends through this channel from threads of its own. It hands
// their stop over when it starts them; StopOptionStream runs it before the channel closes, so
// they never outlive the channel or the device they read.
void SetMouseCaptureStop(void (*stop)());

// Whether the player's window has focus. Input is only taken and sent while it has; losing it
// releases every held key and button.
void SetInputFocus(bool focused);
bool InputFocused();

// The input operation of a connected session: kind 0 key (value = virtual-key code, flag
// 1 down / 0 up), kind 1 mouse button (value = button bit, flag 1 down / 0 up) or wheel
// (value 0xFFFF, flag = delta), kind 2 pointer position (value: client x low, y high 16 bits),
// with the client size of the window. 0 taken, 1 or 2 key not added (list full / already
// held), -1 key list busy, -4 ignored (no focus or unknown kind).
int OptionStreamInput(const PlayerParams& params, int kind, int64_t value, int flag, int clientWidth,
                      int clientHeight);

// What the keyboard hook does with one key event of the player's window.
struct HookKey {
    int virtualKey = 0;  // with its side for modifiers (left/right Windows key 0x5B/0x5C)
    bool down = false;
    bool altFlag = false;  // the event's own Alt flag
    bool ctrlHeld = false, shiftHeld = false, altHeld = false;
};
struct HookDecision {
    int send = -1;         // -1 nothing, else the `flag` of a kind-0 input: 1 down, 0 up
    bool swallow = false;  // kept from the local desktop
};
// The win-key switch: whether the Windows keys and the Ctrl+Shift+Esc and Ctrl+Alt+Del chords
// reach the remote machine. Set at start; an application session (`startMode` 1 or 2) clears
// it at its first key.
HookDecision KeyboardHookDecision(int startMode, bool windowActive, const HookKey& key);
bool WinKeySwitch();

// The pointer's fraction of the picture for one axis: a picture of `picture` pixels centred in
// `client` pixels, or stretched over it.
float PointerFraction(int position, int client, int picture, bool stretched);
