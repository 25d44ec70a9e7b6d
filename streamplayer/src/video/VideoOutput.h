// Video outputs: where decoded pictures are drawn. Each output is one table of functions,
// filled once and chosen by name; the decoders draw only through it.
#pragma once

#include <cstdint>
#include <functional>

struct AVFrame;
namespace platform {
struct PlayerWindow;
struct PresentedPicture;
}

struct VideoOutputDriver {
    const char* name;
    // 0 or the output's creation code; `width` x `height` is the stream's size from the
    // handshake, `mode` the display mode (1 stretched, else centred).
    int (*create)(void** output, platform::PlayerWindow* window, int width, int height, int mode);
    // Draws one decoded picture; the output's own result codes. A `paced` picture came in one
    // run with the one before it (frames released behind a repaired one): it waits up to a
    // frame's time for the window to take that one, so that each is shown, and so do the
    // pictures after the run until one finds the window idle. Any other picture replaces one
    // the window has not taken yet.
    int (*draw)(void* output, const AVFrame* frame, bool paced);
    void (*setMode)(void* output, int mode);
    // Called on the window's thread once a picture is on screen; its tag is the frame's pts.
    void (*observe)(void* output, std::function<void(const platform::PresentedPicture&)> observer);
    void (*destroy)(void* output);
};

// "surface": pictures in system memory (software decoding), uploaded from the decoder's own
// buffers.
// "hwsurface": hardware-decoded surfaces, read back and drawn the same way.
const VideoOutputDriver* FindVideoOutput(const char* name);
