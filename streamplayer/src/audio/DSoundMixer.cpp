/*
 * Connects the platform audio output to the player. DSoundCreate registers SupplyChunk as the
 * output's pull callback, with the mixer as context, and each call draws one decoded chunk from
 * the mixer's supply. FindAudioOutput returns the kDSoundOutput table for the name "dsound".
 */
#include "audio/DSoundMixer.h"

#include <cstring>

#include "base/PlayerLog.h"
#include "platform/AudioOut.h"

namespace {

// Returns the bytes written. A buffer smaller than a chunk, or any nonzero supply result, gives 0.
int SupplyChunk(void* context, uint8_t* chunk, int size) {
    auto* mixer = static_cast<DSoundMixer*>(context);
    if (size < mixer->chunkSize) return 0;
    int length = 0;
    if (mixer->supply(&length, chunk) != 0) return 0;
    return length;
}

int DSoundCreate(DSoundMixer* mixer) {
    return platform::CreateAudioOut(mixer->rate, mixer->channels, mixer->chunkSize, SupplyChunk, mixer,
                                    &mixer->out);
}

int DSoundStart(DSoundMixer* mixer) {
    if (platform::StartAudioOut(mixer->out) != 0) {
        PLOG_ERROR("dsound play failed. ");
        return -1;
    }
    return 0;
}

void DSoundPause(DSoundMixer* mixer) { platform::PauseAudioOut(mixer->out, true); }
void DSoundResume(DSoundMixer* mixer) { platform::PauseAudioOut(mixer->out, false); }

void DSoundDestroy(DSoundMixer* mixer) {
    platform::DestroyAudioOut(mixer->out);
    mixer->out = nullptr;
}

}  // namespace

const AudioOutputKind kDSoundOutput = {"dsound",    DSoundCreate, DSoundStart,
                                       DSoundPause, DSoundResume, DSoundDestroy};

const AudioOutputKind* FindAudioOutput(const char* name) {
    // Only "dsound" matches; a null or other name gives null.
    return name && std::strcmp(name, kDSoundOutput.name) == 0 ? &kDSoundOutput : nullptr;
}
