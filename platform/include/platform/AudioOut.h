// Sound output: a device that plays interleaved 16-bit PCM and pulls it, one chunk at a time,
// from a supply callback on the output's own thread. The Linux stand-in opens SDL's default
// audio device (SDL_AUDIODRIVER=dummy gives a device without sound hardware).
#pragma once

#include <cstdint>

namespace platform {

struct AudioOut;

// Fills `chunk` (`size` bytes, zeroed before the call) and returns the bytes written; anything
// not written plays as silence. Runs on the output's thread, never on the caller's.
using AudioSupply = int (*)(void* context, uint8_t* chunk, int size);

// The sound system itself, apart from any device: started and stopped in pairs (a count is
// kept). 0, or -1 when no sound driver starts.
int StartAudioSystem();
void StopAudioSystem();
// Output devices the started sound system offers (the default one among them): 0 with the
// count, -1 when the system is not started.
int CountAudioOutputs(int* count);

// Opens the default device for `rate` Hz, `channels` channels of 16-bit samples, pulling
// `chunkBytes` at a time. The device starts paused. 0, -1 no audio device (the subsystem does
// not start), -3 the device refuses the format or cannot be opened, -7 no memory.
int CreateAudioOut(int rate, int channels, int chunkBytes, AudioSupply supply, void* context, AudioOut** out);
// Starts playing: 0, or -1 when the output is null.
int StartAudioOut(AudioOut* out);
// A paused output plays silence and calls no supply.
void PauseAudioOut(AudioOut* out, bool paused);
// Stops the device and waits for its thread to leave the supply callback; null is ignored.
void DestroyAudioOut(AudioOut* out);
// Times the supply callback filled at least part of a chunk (for tests).
uint64_t AudioOutChunksPlayed(const AudioOut* out);

}  // namespace platform
