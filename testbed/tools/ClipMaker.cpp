// Writes the decode benchmark's clip: the simulated remote machine's test pattern at 1920x1080,
// 250 frames of H.264 in Annex B, one access unit after the other.
#include <cstdio>
#include <exception>
#include <fstream>

#include "testbed/VideoStream.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ClipMaker <file>\n");
        return 2;
    }
    try {
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        for (const testbed::EncodedFrame& frame : testbed::EncodeTestStream(1920, 1080, 60, 250))
            out.write(reinterpret_cast<const char*>(frame.bytes.data()),
                      static_cast<std::streamsize>(frame.bytes.size()));
        if (!out) throw std::runtime_error("cannot write the clip");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "ClipMaker: %s\n", failure.what());
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
