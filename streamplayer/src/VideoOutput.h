// Video outputs: where decoded pictures are drawn. Each output is one table of functions,
// filled once and chosen by name; the decoders draw only through it.
#pragma once

#include <cstdint>
#include <functional>

struct AVFrame;
namespace platform {
struct PlayerWindow;
}

struct VideoOutputDriver {
    const char* name;
    // 0 or the output's creation code; `width` x `height` is the stream's size from the
    // handshake, `mode` the display mode (1 stretched, else centred).
    int (*create)(void** output, platform::PlayerWindow* window, int width, int height, int mode);
    // Draws one decoded picture; the output's own result codes.
    int (*draw)(void* output, const AVFrame* frame);
    void (*setMode)(void* output, int mode);
    // Called on the window's thread with the frame's pts once its picture is on screen.
    void (*observe)(void* output, std::function<void(int64_t pts)> observer);
    void (*destroy)(void* output);
};

// "surface": pictures in system memory (software decoding).
// "hwsurface": hardware-decoded surfaces, read back and drawn the same way.
const VideoOutputDriver* FindVideoOutput(const char* name);
