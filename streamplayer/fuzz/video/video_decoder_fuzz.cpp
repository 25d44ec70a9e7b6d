// Feeds arbitrary bytes, as frames the depacketizer assembled, through the player's decoder and
// its picture output: each frame is a 32-bit little-endian length and that many bytes, handed
// over from a buffer of exactly that size. The seeds are frames of the test bed's encoder
// (a key frame with its parameter sets, the dependent frames after it, and damaged copies), so
// the fuzzer starts from real H.264 and mutates it. Every input starts with a fresh decoder, as
// after a rebuild, and the window draws in memory (SDL's offscreen driver).
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "platform/PlayerWindow.h"
#include "video/VideoPlayer.h"

namespace {

constexpr int kWidth = 128, kHeight = 96;  // what the handshake said; the stream may differ
constexpr size_t kFrameLimit = 1 << 20;

intptr_t Procedure(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                   void*) {
    return platform::DefaultWindowProcedure(window, message, wparam, lparam);
}

platform::PlayerWindow* Window() {
    static platform::PlayerWindow* window = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        platform::PlayerWindowOptions options;
        options.title = "StreamPlayer";
        options.width = 320;
        options.height = 240;
        options.procedure = Procedure;
        platform::PlayerWindow* made = platform::CreatePlayerWindow(options);
        if (!made) std::abort();
        return made;
    }();
    return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::PlayerWindow* window = Window();
    int hwDecode = 0, hevc = 0;
    if (CreateVideoDecoder(&hwDecode, window, &hevc, kWidth, kHeight, 0, 2) != 0) std::abort();
    size_t at = 0;
    while (size - at >= 4) {
        size_t length = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8 |
                        static_cast<size_t>(data[at + 2]) << 16 | static_cast<size_t>(data[at + 3]) << 24;
        at += 4;
        if (length > size - at) length = size - at;
        if (length > kFrameLimit) length = kFrameLimit;
        std::unique_ptr<uint8_t[]> frame(new uint8_t[length > 0 ? length : 1]);
        std::copy(data + at, data + at + length, frame.get());
        at += length;
        const int result = DecodeVideoFrame(static_cast<int>(length), frame.get());
        // Software decoding refuses, fails or draws; it never asks for a device rebuild.
        if (result != 0 && result != -1 && result != -3 && result != -5) std::abort();
        platform::PumpWindowMessages(window);
    }
    DestroyVideoDecoder();
    return 0;
}
