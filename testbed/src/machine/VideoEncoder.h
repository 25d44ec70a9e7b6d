// The remote machine's H.264 encoder: the test pattern through libavcodec's libx264, set up
// the way a streaming machine runs it (ultrafast, zero latency, no B-frames, parameter sets in
// band before every key frame).
#pragma once

#include <memory>

#include "testbed/VideoStream.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace testbed {

class VideoEncoder {
  public:
    // Throws std::runtime_error when the encoder cannot be opened (odd sizes included).
    VideoEncoder(int width, int height, int fps, int keyIntervalFrames, int bitrateKbps);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Encodes pattern frame `index`; `forceKey` makes it a key frame. An empty frame when the
    // encoder produced nothing.
    EncodedFrame Encode(int index, bool forceKey);
    // Takes effect from the next frame.
    void SetBitrate(int kbps);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Fps() const { return fps_; }

  private:
    struct CodecDeleter {
        void operator()(AVCodecContext* context) const;
    };
    struct FrameDeleter {
        void operator()(AVFrame* frame) const;
    };
    struct PacketDeleter {
        void operator()(AVPacket* packet) const;
    };

    void DrawPattern(int index);

    int width_, height_, fps_;
    int64_t pts_ = 0;
    std::unique_ptr<AVCodecContext, CodecDeleter> context_;
    std::unique_ptr<AVFrame, FrameDeleter> picture_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
};

}  // namespace testbed
