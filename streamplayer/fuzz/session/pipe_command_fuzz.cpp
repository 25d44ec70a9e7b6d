// Reads arbitrary bytes as what CoreLink writes to the player: pipe messages one after another
// (each a 16-bit little-endian length, then at most the 1024 bytes the reader takes), handed to
// the player's handler from a buffer of exactly their size. Each message must do exactly what
// its type calls for (a bitrate, the close, a display mode) and nothing else: a short message
// and every other type change nothing.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/PlayerParams.h"
#include "platform/PlayerWindow.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/CommuPipe.h"
#include "session/StreamPlayerV0901.h"

namespace {

// Collects every effect one message has through the recording operations and the window poster. It
// is reset before each message so effects are never counted twice.
struct Seen {
    std::vector<std::array<int, 3>> controls;  // sub-code, value1, value2
    std::vector<int> modes;
    std::vector<std::array<int64_t, 3>> posts;  // message, wparam, lparam
};
Seen g_seen;

// Records a control request, such as a bitrate change or a close, instead of acting on it.
int RecordControl(PlayerSession*, int subCode, int value1, int value2) {
    g_seen.controls.push_back({subCode, value1, value2});
    return 0;
}
void RecordMode(PlayerSession*, int mode) { g_seen.modes.push_back(mode); }
int Nothing(PlayerSession*, PlayerParams*) { return 0; }
void Stop(PlayerSession*) {}
int Input(PlayerSession*, int, int64_t, int) { return 0; }
int Pipe(PlayerSession*, int, int, int, int, int, int, const uint8_t*) { return 0; }
int Reserved(PlayerSession*) { return 0; }
// Only RecordControl and RecordMode record anything. All other slots do nothing and return 0.
const SessionOperations kOperations = {Nothing, Stop, Input, Pipe, RecordControl, RecordMode, Reserved};

// Built in unsigned arithmetic so shifting into the top bit is well defined, then reinterpreted as
// signed.
int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The kbit/s a bitrate mode fixes (0: automatic, nothing sent).
int KbpsFor(int mode) {
    // Modes 1 to 4 fix a bitrate. Any other nonzero mode falls back to 20000. For example, mode 3
    // gives 10000 kbit/s, which is sent as 10.
    constexpr int kFixed[] = {20000, 15000, 10000, 6000};
    return mode >= 1 && mode <= 4 ? kFixed[mode - 1] : 20000;
}

void Check(bool holds) {
    if (!holds) std::abort();
}

// Messages shorter than the pipe header must have no effect at all.
void CheckEffects(const uint8_t* message, size_t length, const PlayerParams& params, int startKbpsBefore) {
    if (length < protocol::kPipeHeaderSize) {
        Check(g_seen.controls.empty() && g_seen.modes.empty() && g_seen.posts.empty());
        return;
    }
    const auto type = static_cast<int16_t>(message[0] | message[1] << 8);
    const int value1 = Le32(message + 2);
    switch (type) {
        case protocol::COMMU_BITRATE:
            Check(g_seen.modes.empty() && g_seen.posts.empty());
            // Mode 0 (automatic) sends nothing and leaves startKbps as it was.
            if (value1 == 0) {
                Check(g_seen.controls.empty() && params.startKbps == startKbpsBefore);
            } else {
                // The control carries whole megabits with sub-code 1, and params.startKbps must
                // hold that same megabit figure, not kbit/s.
                const int megabits = KbpsFor(value1) / 1000;
                Check(g_seen.controls.size() == 1 &&
                      g_seen.controls[0] == std::array<int, 3>{1, megabits, 0});
                Check(params.startKbps == megabits);
            }
            return;
        case protocol::COMMU_CLOSE:
            // A close is exactly one control with sub-code 3 and one posted kMessageClose whose
            // wparam is 255.
            Check(g_seen.controls.size() == 1 && g_seen.controls[0] == std::array<int, 3>{3, 0, 0});
            Check(g_seen.posts.size() == 1 &&
                  g_seen.posts[0] == std::array<int64_t, 3>{platform::kMessageClose, 255, 0});
            Check(g_seen.modes.empty());
            return;
        case protocol::COMMU_DISMODE:
            // The display mode is value1 passed unchanged, both to RecordMode and into
            // params.disMode.
            Check(g_seen.modes.size() == 1 && g_seen.modes[0] == value1 && params.disMode == value1);
            Check(g_seen.controls.empty() && g_seen.posts.empty());
            return;
        default:
            Check(g_seen.controls.empty() && g_seen.modes.empty() && g_seen.posts.empty());
            Check(params.startKbps == startKbpsBefore);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Installed once per process, so posts go into g_seen instead of to a window.
    static const bool kPosterSet = [] {
        SetCommuPipeWindowPosterForTesting(
            [](platform::PlayerWindow*, uint32_t message, uintptr_t wparam, intptr_t lparam) {
                g_seen.posts.push_back({message, static_cast<int64_t>(wparam), lparam});
                return true;
            });
        return true;
    }();
    (void)kPosterSet;

    // The starting values 15 and 2 make any unexpected change visible. They carry over from one
    // message to the next.
    PlayerParams params{};
    params.startKbps = 15;
    params.disMode = 2;
    PlayerSession session;
    session.params = &params;
    session.operations = &kOperations;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = static_cast<size_t>(data[at] | data[at + 1] << 8);
        at += 2;
        if (length > size - at) length = size - at;
        // Each message is cut to what remains of the input and to what the reader takes at most.
        if (length > protocol::kPlayerReadLimit) length = protocol::kPlayerReadLimit;
        // The buffer has exactly the message's size, one byte when empty so the pointer stays
        // valid, so any read past the message is caught.
        std::unique_ptr<uint8_t[]> message(new uint8_t[length > 0 ? length : 1]);
        std::copy(data + at, data + at + length, message.get());
        at += length;

        g_seen = Seen{};
        // Taken fresh for each message because the previous message may have changed startKbps.
        const int startKbpsBefore = params.startKbps;
        OnCommuPipeMessage(message.get(), static_cast<int>(length), &session);
        CheckEffects(message.get(), length, params, startKbpsBefore);
    }
    return 0;
}
