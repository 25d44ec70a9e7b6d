// The decode benchmark's parts that tests reach into: the frame statistics and the copy of a
// software-decoded frame into the window's picture surface.
#pragma once

#include <vector>

#include "Backend.h"

struct AVFrame;

namespace probekit {

constexpr int kBenchmarkWidth = 1920, kBenchmarkHeight = 1080;  // the software surface
constexpr int kMaxVideoPackets = 1001;
constexpr int kStatisticsEvery = 100;  // frames between two updates of the averages

// Decode and show times of one run. The averages and the worst frame are brought up to date
// at every hundredth frame only, so they describe the frames up to the last such one.
class FrameStats {
  public:
    FrameStats() { records_.reserve(kMaxVideoPackets + 16); }
    // One more frame; prints the statistics line at every hundredth.
    void Add(int decodeMs, int showMs);

    int frames() const { return frames_; }
    int worst() const { return worst_; }
    int averageFrame() const { return averageFrame_; }
    int averageDecode() const { return averageDecode_; }
    int averageShow() const { return averageShow_; }

  private:
    struct Record {
        int decodeMs, showMs;
    };
    void Update();

    std::vector<Record> records_;
    int frames_ = 0, worst_ = 0, averageFrame_ = 0, averageDecode_ = 0, averageShow_ = 0;
};

// Shows a planar 4:2:0 frame through a YV12 surface of surfaceWidth x surfaceHeight: locks it,
// copies the luma rows, then V, then U (never more of a row than both the frame's line and the
// surface's pitch hold), and presents the frame's rectangle stretched over the window.
// 0; 1 the frame was skipped (larger than the surface, or the lock failed); -2 the device was
// lost; -3 presenting failed.
int ShowSoftwareFrame(const VideoWindowBackend& window, Handle surface, int surfaceWidth, int surfaceHeight,
                      const AVFrame* frame);

}  // namespace probekit
