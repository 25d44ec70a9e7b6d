// The sound output of the player: plays 16-bit stereo PCM at 48 kHz in 10 ms chunks that it
// pulls from a supply callback. Outputs are tables of operations chosen by name; "dsound" is
// the one the player uses (on this platform it runs on platform::AudioOut).
#pragma once

#include <cstdint>

namespace platform {
struct AudioOut;
struct PlayerWindow;
}  // namespace platform

constexpr int kAudioChannels = 2;
constexpr int kAudioRate = 48000;
constexpr int kAudioBits = 16;
constexpr int kAudioFrameSize = 480;                                    // samples per channel, 10 ms
constexpr int kAudioChunkBytes = kAudioFrameSize * kAudioChannels * 2;  // 1920

// Fills a zeroed chunk of kAudioChunkBytes, sets *length to the bytes written; 0 when it did.
using PcmSupply = int (*)(int* length, uint8_t* chunk);

struct DSoundMixer {
    int channels = kAudioChannels;
    platform::PlayerWindow* window = nullptr;
    int rate = kAudioRate;
    int blockAlign = kAudioChannels * kAudioBits / 8;
    int chunkSize = kAudioChunkBytes;
    int bits = kAudioBits;
    int frameSize = kAudioFrameSize;
    PcmSupply supply = nullptr;
    platform::AudioOut* out = nullptr;  // the device, while created
};

struct AudioOutputKind {
    const char* name;
    // 0, -1 no device, -3 the device refuses the buffer format, -7 no memory.
    int (*create)(DSoundMixer* mixer);
    // 0, or -1 when playing cannot start (logged).
    int (*start)(DSoundMixer* mixer);
    void (*pause)(DSoundMixer* mixer);
    void (*resume)(DSoundMixer* mixer);
    // Stops playing and waits until the supply is no longer called. Safe on a mixer never created.
    void (*destroy)(DSoundMixer* mixer);
};

extern const AudioOutputKind kDSoundOutput;

// The output of that name, or null.
const AudioOutputKind* FindAudioOutput(const char* name);
