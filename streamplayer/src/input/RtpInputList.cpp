/*
 * Builds and sends the player's input packets on one UDP channel. The window's thread records held
 * keys in a pressing-order list and mouse buttons, wheel and pointer place in atomics, and the
 * mouse capture adds movement sums. The key sender thread, started with the channel, sends the
 * whole held-key set every `interval` ms; the mouse capture's sender calls SendMouseState. Each
 * packet goes through SendInputPacket, which stamps the channel's sequence under the channel
 * mutex, so the zero the builders write is replaced in every packet that reaches the client. Timed
 * locks keep a busy list or sum from stalling the window thread or a sender for long.
 */
#include "input/RtpInputList.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "base/PlayerLog.h"
#include "base/PlayerParams.h"
#include "net/UdpSelectClient.h"

namespace {

constexpr int kKeyListWaitMs = 100;
constexpr int kKeySenderWaitMs = 10;
// A send gives up with -2 after a second without the channel mutex.
constexpr int kChannelWaitMs = 1000;
constexpr int kMovementWaitMs = 5;

// Clears kInputHeaderSize bytes, then writes the mark little-endian at 6..7, the sequence
// little-endian at 8..15 and the kind at 16.
void WriteHeader(uint64_t sequence, uint8_t kind, uint8_t* out) {
    std::memset(out, 0, kInputHeaderSize);
    out[6] = kInputPacketMark & 0xFF;
    out[7] = kInputPacketMark >> 8;
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    out[16] = kind;
}

void WriteLe16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

// The float's bits are written little-endian whatever the host order; 1.0f becomes 00 00 80 3F.
void WriteFloat(uint8_t* out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

// The held keys, in pressing order.
struct KeyList {
    std::timed_mutex mutex;
    // Distinct key codes; only the first `count` entries count.
    uint8_t keys[kMaxHeldKeys] = {};
    int count = 0;
};
KeyList keyList;

// What the next mouse packet carries: the window's thread sets the buttons, the wheel and the
// pointer's place, the mouse capture adds the movement.
struct MouseState {
    std::atomic<uint8_t> buttons{0};
    std::atomic<uint8_t> wheel{0};
    std::atomic<float> fractionX{0.0f}, fractionY{0.0f};

    std::timed_mutex movementMutex;
    // Movement since the last mouse packet, kept in int16 range by Saturate.
    int16_t sumX = 0, sumY = 0;
};
MouseState mouseState;

// Example: 32000 plus 1000 gives 32767 instead of wrapping negative.
int16_t Saturate(int value) {
    return static_cast<int16_t>(std::clamp(value, int{std::numeric_limits<int16_t>::min()},
                                           int{std::numeric_limits<int16_t>::max()}));
}

// Starts focused, so input before any focus change is accepted.
std::atomic<bool> inputFocused{true};
// Cleared by KeyboardHookDecision for start modes 1 and 2; nothing here sets it again.
std::atomic<bool> winKeySwitch{true};

constexpr int kVkTab = 0x09, kVkEscape = 0x1B, kVkDelete = 0x2E, kVkDecimal = 0x6E, kVkF4 = 0x73;
constexpr int kVkLeftWin = 0x5B, kVkRightWin = 0x5C;

// The channel: its client and counter under `mutex`; the key sender runs while `running`.
struct OptionChannel {
    std::timed_mutex mutex;
    UdpClient* client = nullptr;
    uint64_t sequence = 0;
    std::atomic<bool> stopping{false};

    std::mutex wakeMutex;
    std::condition_variable wake;
    bool running = false;  // under wakeMutex
    int interval = 10;
    std::thread keySender;
    // Rounds the key sender skipped because the list was busy.
    std::atomic<uint64_t> busyRounds{0};
};
OptionChannel channel;

// The mouse capture's stop, handed over when it starts its threads.
std::atomic<void (*)()> mouseCaptureStop{nullptr};

// Datagrams the remote machine sends back on this channel carry nothing the player uses.
void OnOptionData(void* /*context*/, int kind, int /*length*/, uint8_t* data) {
    // Datagram buffers are handed over to this callback and freed unread.
    if (kind == kUdpDatagram) std::free(data);
}

int NewStartedClient(const char* address, int port, UdpClient** out) {
    UdpClient* client = NewUdpClient(port, address, 0, nullptr, OnOptionData, nullptr);
    if (!client) return -2;
    // Failures become -2 (no client) and -3 (no start), the codes the start and restart pass on.
    if (kUdpSelectClientKind.start(client) != 0) {
        FreeUdpClient(client);
        return -3;
    }
    *out = client;
    return 0;
}

void KeySenderLoop() {
    // The lock covers only the check and the wait; it is dropped while copying and sending so a
    // stop is not held behind a send.
    std::unique_lock<std::mutex> lock(channel.wakeMutex);
    while (channel.running) {
        // The first key packet goes out one interval after start; a stop notifies and ends the
        // wait early.
        channel.wake.wait_for(lock, std::chrono::milliseconds(channel.interval));
        if (!channel.running) break;
        lock.unlock();
        uint8_t keys[kMaxHeldKeys];
        const int count = CopyHeldKeys(keys, kKeySenderWaitMs);
        // A busy list skips this round: an empty set would release every held key remotely.
        if (count < 0) {
            ++channel.busyRounds;
        } else {
            uint8_t packet[kKeyPacketSize];
            // Sent even with count 0, so keys released locally, or cleared by ReleaseAllInput, are
            // released remotely too.
            BuildKeyPacket(0, keys, count, packet);
            SendInputPacket(packet, kKeyPacketSize);
        }
        lock.lock();
    }
}

}  // namespace

void BuildKeyPacket(uint64_t sequence, const uint8_t* keys, int count, uint8_t out[kKeyPacketSize]) {
    std::memset(out, 0, kKeyPacketSize);
    WriteHeader(sequence, kInputKeys, out);
    // Negative counts become 0 and larger ones are cut, keeping the copy inside the packet.
    count = std::clamp(count, 0, kMaxHeldKeys);
    out[17] = static_cast<uint8_t>(count);
    if (count > 0) std::memcpy(out + 18, keys, count);
}

void BuildMousePacket(uint64_t sequence, uint8_t buttons, uint8_t wheel, float fractionX, float fractionY,
                      int16_t moveX, int16_t moveY, uint8_t out[kMousePacketSize]) {
    // After the header: buttons at 17, wheel at 18, the fractions as little-endian floats at 19
    // and 23, the movement as little-endian int16 at 27 and 29.
    WriteHeader(sequence, kInputMouse, out);
    out[17] = buttons;
    out[18] = wheel;
    WriteFloat(out + 19, fractionX);
    WriteFloat(out + 23, fractionY);
    WriteLe16(out + 27, static_cast<uint16_t>(moveX));
    WriteLe16(out + 29, static_cast<uint16_t>(moveY));
}

// Example: 300 clamps to 127 (0x7F), -200 to -128 (0x80), -1 becomes 0xFF.
uint8_t WheelByte(int delta) {
    return static_cast<uint8_t>(static_cast<int8_t>(
        std::clamp<int>(delta, std::numeric_limits<int8_t>::min(), std::numeric_limits<int8_t>::max())));
}

int KeyInputEvent(int virtualKey, bool down) {
    // After 100 ms the event is lost and -1 returned, so the window thread is not held behind a
    // slow copy.
    std::unique_lock<std::timed_mutex> lock(keyList.mutex, std::chrono::milliseconds(kKeyListWaitMs));
    if (!lock.owns_lock()) {
        PLOG_ERROR("key input timeout. ");
        return -1;
    }
    const uint8_t key = static_cast<uint8_t>(virtualKey);
    uint8_t* end = keyList.keys + keyList.count;
    uint8_t* found = std::find(keyList.keys, end, key);
    if (down) {
        // 1 for a full list and 2 for a key already held; neither changes the list.
        if (keyList.count == kMaxHeldKeys) return 1;
        if (found != end) return 2;
        keyList.keys[keyList.count++] = key;
    } else if (found != end) {
        // The later keys move down one place, keeping pressing order; releasing a key not held
        // changes nothing and returns 0.
        std::copy(found + 1, end, found);
        --keyList.count;
    }
    return 0;
}

int CopyHeldKeys(uint8_t out[kMaxHeldKeys], int waitMs) {
    std::unique_lock<std::timed_mutex> lock(keyList.mutex, std::chrono::milliseconds(waitMs));
    if (!lock.owns_lock()) return -1;
    // Only `count` bytes are written; the rest of `out` keeps its old content.
    std::memcpy(out, keyList.keys, keyList.count);
    return keyList.count;
}

std::unique_lock<std::timed_mutex> HoldKeyListForTesting() {
    return std::unique_lock<std::timed_mutex>(keyList.mutex);
}

uint64_t KeyRoundsFoundBusyForTesting() { return channel.busyRounds; }

// Keys and buttons are cleared, but not the wheel, pointer place or movement sums.
void ReleaseAllInput() {
    {
        std::lock_guard<std::timed_mutex> lock(keyList.mutex);
        keyList.count = 0;
    }
    ReleaseMouseButtons();
}

int StartOptionStream(const char* /*token*/, const char* address, int port, int interval) {
    // A joinable key sender marks a started stream; after StopOptionStream joins it a new start is
    // allowed.
    if (channel.keySender.joinable()) return -1;  // already started
    UdpClient* client = nullptr;
    const int started = NewStartedClient(address, port, &client);
    if (started != 0) return started;
    // Cleared before the client is published, so a new session sends no keys left from an earlier
    // one.
    ReleaseAllInput();  // a new session starts with nothing held
    {
        std::lock_guard<std::timed_mutex> lock(channel.mutex);
        channel.client = client;
        // The sequence restarts at zero on each start, not on a restart.
        channel.sequence = 0;
    }
    channel.stopping = false;
    {
        std::lock_guard<std::mutex> lock(channel.wakeMutex);
        channel.running = true;
        // A non-positive interval falls back to 10 ms.
        channel.interval = interval > 0 ? interval : 10;
    }
    channel.keySender = std::thread(KeySenderLoop);
    return 0;
}

int RestartOptionStream(const char* address, int port) {
    // The old client is taken out first, so sends in between still use up a sequence number and
    // return -1.
    CloseOptionClient();
    UdpClient* client = nullptr;
    const int started = NewStartedClient(address, port, &client);
    if (started != 0) return started;
    std::lock_guard<std::timed_mutex> lock(channel.mutex);
    channel.client = client;
    return 0;
}

void CloseOptionClient() {
    UdpClient* client;
    {
        std::lock_guard<std::timed_mutex> lock(channel.mutex);
        client = channel.client;
        channel.client = nullptr;
    }
    FreeUdpClient(client);  // joins its receive thread
}

void SetMouseCaptureStop(void (*stop)()) { mouseCaptureStop = stop; }

void StopOptionStream() {
    // Set first so both senders return -3 without waiting for the channel mutex.
    channel.stopping = true;
    // The mouse capture stops before the key sender and the client, so SendMouseState is no longer
    // called when the client closes.
    if (void (*stop)() = mouseCaptureStop) stop();
    {
        std::lock_guard<std::mutex> lock(channel.wakeMutex);
        channel.running = false;
    }
    channel.wake.notify_all();
    if (channel.keySender.joinable()) channel.keySender.join();
    CloseOptionClient();
}

int SendInputPacket(uint8_t* packet, int length) {
    // Checked again after the lock, so a stop that begins while this call waits still keeps the
    // packet from going out.
    if (channel.stopping) return -3;
    std::unique_lock<std::timed_mutex> lock(channel.mutex, std::chrono::milliseconds(kChannelWaitMs));
    if (!lock.owns_lock()) return -2;
    if (channel.stopping) return -3;
    const uint64_t sequence = channel.sequence++;
    // Stamps bytes 8..15 in place, overwriting what the builder wrote.
    for (int i = 0; i < 8; ++i) packet[8 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    if (!channel.client) return -1;
    return kUdpSelectClientKind.send(channel.client, length, packet);
}

void SetMouseButton(uint8_t bit, bool down) {
    if (down) {
        // Atomic or and and, so changes to different button bits do not overwrite each other.
        mouseState.buttons |= bit;
    } else {
        mouseState.buttons &= static_cast<uint8_t>(~bit);
    }
}

void SetMouseWheel(uint8_t wheel) { mouseState.wheel = wheel; }

void SetPointerFraction(float x, float y) {
    mouseState.fractionX = x;
    mouseState.fractionY = y;
}

void ReleaseMouseButtons() { mouseState.buttons = 0; }

void AddMouseMovement(int dx, int dy) {
    std::unique_lock<std::timed_mutex> lock(mouseState.movementMutex,
                                            std::chrono::milliseconds(kMovementWaitMs));
    if (!lock.owns_lock()) return;
    mouseState.sumX = Saturate(mouseState.sumX + dx);
    mouseState.sumY = Saturate(mouseState.sumY + dy);
}

int SendMouseState() {
    int16_t moveX = 0, moveY = 0;
    {
        // A busy sum is left for the next packet instead of being lost.
        std::unique_lock<std::timed_mutex> lock(mouseState.movementMutex,
                                                std::chrono::milliseconds(kMovementWaitMs));
        if (lock.owns_lock()) {
            // Swapping with zeros takes the sums and resets them under the lock; if the lock times
            // out the packet carries no movement and the sums wait.
            std::swap(moveX, mouseState.sumX);
            std::swap(moveY, mouseState.sumY);
        }
    }
    uint8_t packet[kMousePacketSize];
    // The wheel is taken and reset, so each wheel value goes out in one packet only; buttons and
    // place go out in every packet.
    BuildMousePacket(0, mouseState.buttons, mouseState.wheel.exchange(0), mouseState.fractionX,
                     mouseState.fractionY, moveX, moveY, packet);
    return SendInputPacket(packet, kMousePacketSize);
}

void SetInputFocus(bool focused) {
    inputFocused = focused;
    // The cleared keys and buttons make the next packets release them remotely.
    if (!focused) ReleaseAllInput();
}

bool InputFocused() { return inputFocused; }

bool WinKeySwitch() { return winKeySwitch; }

HookDecision KeyboardHookDecision(int startMode, bool windowActive, const HookKey& key) {
    // Runs before every other check, even for an inactive window.
    if (startMode == 1 || startMode == 2) winKeySwitch = false;
    HookDecision decision;
    // An inactive window gets the HookDecision default unchanged.
    if (!windowActive) return decision;
    if (!key.down) {
        decision.send = 0;
        return decision;
    }
    const int vk = key.virtualKey;
    const bool winKey = vk == kVkLeftWin || vk == kVkRightWin;
    const bool ctrlShiftEscape = vk == kVkEscape && key.ctrlHeld && key.shiftHeld;
    const bool ctrlAltDelete = (vk == kVkDelete || vk == kVkDecimal) && key.ctrlHeld && key.altHeld;
    // Windows keys, Ctrl+Shift+Esc and Ctrl+Alt+Del (Delete or keypad decimal) are sent only while
    // the switch is on; every other pressed key is sent.
    if ((!winKey && !ctrlShiftEscape && !ctrlAltDelete) || winKeySwitch) decision.send = 1;
    // Swallowed whatever `send` says: either Windows key, Tab or F4 with altFlag, and Esc with
    // altFlag or with Ctrl and Shift held.
    decision.swallow = winKey || ((vk == kVkTab || vk == kVkF4) && key.altFlag) ||
                       (vk == kVkEscape && (key.altFlag || (key.ctrlHeld && key.shiftHeld)));
    return decision;
}

float PointerFraction(int position, int client, int picture, bool stretched) {
    // Stretched: position over client size, unclamped; 400 of 800 gives 0.5.
    if (stretched) return client > 0 ? static_cast<float>(position) / static_cast<float>(client) : 0.0f;
    if (picture <= 0) return 0.0f;
    // Centered: client 1000 and picture 800 give offset 100; position 500 gives 400/800 = 0.5,
    // position 50 clamps to 0.
    const int offset = (client - picture) / 2;
    const int inside = std::clamp(position - offset, 0, picture);
    return static_cast<float>(inside) / static_cast<float>(picture);
}

int OptionStreamInput(const PlayerParams& params, int kind, int64_t value, int flag, int clientWidth,
                      int clientHeight) {
    // Events that reach us without focus (a key released after the focus moved) must not
    // re-press anything; their releases were already sent by the focus loss.
    if (!inputFocused) return -4;
    switch (kind) {
        case 0:
            return KeyInputEvent(static_cast<int>(value), flag != 0);
        case 1:
            // kWheelValue marks a wheel event with its delta in `flag`; other values are button
            // bits pressed or released by `flag`.
            if (value == kWheelValue) {
                SetMouseWheel(WheelByte(flag));
            } else {
                SetMouseButton(static_cast<uint8_t>(value), flag != 0);
            }
            return 0;
        case 2: {
            // x is the low 16 bits and y the next 16, each signed, so 0xFFFF gives -1 for a
            // pointer left of the window.
            const int x = static_cast<int16_t>(value & 0xFFFF);
            const int y = static_cast<int16_t>((value >> 16) & 0xFFFF);
            // Only display mode 1 takes the stretched path; any other mode is handled as centered.
            const bool stretched = params.disMode.load() == 1;
            SetPointerFraction(PointerFraction(x, clientWidth, params.remoteWidth, stretched),
                               PointerFraction(y, clientHeight, params.remoteHeight, stretched));
            return 0;
        }
        default:
            return -4;
    }
}
