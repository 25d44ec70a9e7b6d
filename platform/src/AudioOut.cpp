#include "platform/AudioOut.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace platform {

struct AudioOut {
    SDL_AudioDeviceID device = 0;
    AudioSupply supply = nullptr;
    void* context = nullptr;
    std::atomic<bool> paused{false};
    std::atomic<uint64_t> chunksPlayed{0};
    // The device asks for buffers of its own size; whole chunks are pulled and what one buffer
    // does not take waits here for the next.
    std::vector<uint8_t> chunk;
    size_t chunkUsed = 0;
    size_t chunkFill = 0;
};

namespace {

void FillDevice(void* userdata, Uint8* stream, int length) {
    auto* out = static_cast<AudioOut*>(userdata);
    std::memset(stream, 0, static_cast<size_t>(length));
    if (out->paused) return;
    size_t at = 0;
    while (at < static_cast<size_t>(length)) {
        if (out->chunkUsed == out->chunkFill) {
            std::fill(out->chunk.begin(), out->chunk.end(), 0);
            int written = out->supply(out->context, out->chunk.data(), static_cast<int>(out->chunk.size()));
            if (written > 0) out->chunksPlayed++;
            // Silence is a whole chunk too, so the device's clock keeps running.
            out->chunkFill =
                written > 0 ? std::min(static_cast<size_t>(written), out->chunk.size()) : out->chunk.size();
            out->chunkUsed = 0;
        }
        size_t n = std::min(out->chunkFill - out->chunkUsed, static_cast<size_t>(length) - at);
        std::memcpy(stream + at, out->chunk.data() + out->chunkUsed, n);
        out->chunkUsed += n;
        at += n;
    }
}

}  // namespace

int StartAudioSystem() { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 0 : -1; }

void StopAudioSystem() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

int CountAudioOutputs(int* count) {
    *count = 0;
    if (!SDL_WasInit(SDL_INIT_AUDIO)) return -1;
    const int outputs = SDL_GetNumAudioDevices(0);
    // A driver that cannot list its devices still has its default one.
    *count = outputs < 0 ? 1 : outputs;
    return 0;
}

int CreateAudioOut(int rate, int channels, int chunkBytes, AudioSupply supply, void* context,
                   AudioOut** out) {
    *out = nullptr;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return -1;
    auto* o = new (std::nothrow) AudioOut;
    if (!o) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return -7;
    }
    o->supply = supply;
    o->context = context;
    o->chunk.assign(static_cast<size_t>(chunkBytes), 0);
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(chunkBytes / (2 * channels));
    want.callback = FillDevice;
    want.userdata = o;
    SDL_AudioSpec have{};
    o->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // no format changes allowed
    if (o->device == 0) {
        delete o;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return -3;
    }
    *out = o;
    return 0;
}

int StartAudioOut(AudioOut* out) {
    if (!out) return -1;
    SDL_PauseAudioDevice(out->device, 0);
    return 0;
}

void PauseAudioOut(AudioOut* out, bool paused) {
    if (out) out->paused = paused;
}

void DestroyAudioOut(AudioOut* out) {
    if (!out) return;
    // Closing joins the device's thread, so the supply is not called after this.
    SDL_CloseAudioDevice(out->device);
    delete out;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

uint64_t AudioOutChunksPlayed(const AudioOut* out) { return out ? out->chunksPlayed.load() : 0; }

}  // namespace platform
