/*
 * Produces H.264 frames of a known test picture through libx264 for the simulated video stream.
 * The constructor opens the encoder and one 4:2:0 picture buffer; Encode redraws that buffer for a
 * step index, sends it, and gathers the packets it gets back. TestPatternColour gives the colour
 * of any pixel in any step, and DrawPattern fills the picture from that same function and the
 * Geometry they share, so a decoded frame can be checked against it. EncodeTestStream encodes a
 * run of steps in one go.
 */
#include "machine/VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testbed {
namespace {

struct Yuv {
    uint8_t y, u, v;
};

// BT.601, limited range: what a decoder assumes for a stream that says so.
Yuv ToYuv(Rgb c) {
    // White (255,255,255) gives Y 235, U 128, V 128, and black gives 16, 128, 128: the
    // limited-range ends.
    const double r = c.r, g = c.g, b = c.b;
    auto clamp = [](double value) { return static_cast<uint8_t>(std::clamp(value + 0.5, 0.0, 255.0)); };
    return {clamp(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
            clamp(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
            clamp(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

// Where the pattern's regions lie in step `index`; every edge is even.
struct Geometry {
    // & ~1 rounds down to even. At 1280x720: noiseBottom 44, band 270 to 450, middle at 640 by
    // 360, and a bar 80 pixels wide.
    Geometry(int index, int width, int height)
        : noiseBottom(std::max(2, height / 16 & ~1)),
          bandTop(height * 3 / 8 & ~1),
          bandBottom(height * 5 / 8 & ~1),
          barLeft(width > 0 ? static_cast<int>(int64_t{index} * kBarStep % width) : 0),
          barRight(barLeft + std::max(8, width / 16 & ~1)),
          middleX(width / 2 & ~1),
          middleY(height / 2 & ~1) {}
    int noiseBottom, bandTop, bandBottom, barLeft, barRight, middleX, middleY;
};

void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("video encoder: " + what);
}

}  // namespace

void VideoEncoder::CodecDeleter::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void VideoEncoder::FrameDeleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void VideoEncoder::PacketDeleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }

VideoEncoder::VideoEncoder(int width, int height, int fps, int keyIntervalFrames, int bitrateKbps)
    : width_(width), height_(height), fps_(fps) {
    // Both sides must be even, because 4:2:0 chroma covers 2x2 blocks and the pattern's regions
    // are drawn two rows and two columns at a time.
    Check(width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0, "the picture size must be even");
    Check(fps > 0, "no frame rate");
    // libx264 reports every open and close at the default level; warnings and errors still show.
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    Check(codec != nullptr, "libavcodec has no libx264 encoder");

    context_.reset(avcodec_alloc_context3(codec));
    Check(context_ != nullptr, "no memory");
    AVCodecContext* c = context_.get();
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    // At least 1, so 0 or a negative interval still gives a valid GOP.
    c->gop_size = std::max(1, keyIntervalFrames);
    // No B-frames, so frames come out in the order they were sent in.
    c->max_b_frames = 0;
    c->bit_rate = int64_t{bitrateKbps} * 1000;
    // Marks the stream as BT.601 and limited range, the same as ToYuv writes.
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_range = AVCOL_RANGE_MPEG;
    // No global header: the parameter sets then travel in band before every key frame, so a
    // player can start decoding at any of them.
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    // A failure to open throws, so a constructed encoder can always encode.
    Check(avcodec_open2(c, codec, nullptr) == 0, "libx264 does not open");

    picture_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    Check(picture_ != nullptr && packet_ != nullptr, "no memory");
    // The frame takes the codec's format and size so av_frame_get_buffer can allocate planes that
    // fit.
    picture_->format = c->pix_fmt;
    picture_->width = width;
    picture_->height = height;
    Check(av_frame_get_buffer(picture_.get(), 0) == 0, "no picture buffer");
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::SetBitrate(int kbps) { context_->bit_rate = int64_t{kbps} * 1000; }

// Noise rows are filled in 2x2 blocks. Every other pair of rows is split at the sorted edges of
// the halves and the bar, and each span takes the colour TestPatternColour gives at its left edge.
void VideoEncoder::DrawPattern(int index) {
    AVFrame* p = picture_.get();
    const Geometry g(index, width_, height_);
    // Each region starts and ends on even coordinates, so every chroma sample lies in one
    // colour and the pattern survives 4:2:0 exactly. Rows are filled by runs of one colour.
    auto fill = [&](int x, int y, int end, Rgb colour) {
        const Yuv c = ToYuv(colour);
        for (int row = y; row < y + 2; ++row)
            std::memset(p->data[0] + row * p->linesize[0] + x, c.y, end - x);
        // Each call covers two luma rows but only one chroma row, at half the width.
        std::memset(p->data[1] + y / 2 * p->linesize[1] + x / 2, c.u, (end - x) / 2);
        std::memset(p->data[2] + y / 2 * p->linesize[2] + x / 2, c.v, (end - x) / 2);
    };
    for (int y = 0; y < height_; y += 2) {
        if (y < g.noiseBottom) {
            for (int x = 0; x < width_; x += 2)
                fill(x, y, x + 2, TestPatternColour(x, y, index, width_, height_));
            continue;
        }
        // The bar's edges are clamped to the width; sorting them in with the middle gives spans in
        // left-to-right order, and empty spans are skipped below.
        int edges[] = {0, g.middleX, std::min(g.barLeft, width_), std::min(g.barRight, width_), width_};
        std::sort(std::begin(edges), std::end(edges));
        for (size_t i = 0; i + 1 < std::size(edges); ++i) {
            if (edges[i] < edges[i + 1])
                fill(edges[i], y, edges[i + 1], TestPatternColour(edges[i], y, index, width_, height_));
        }
    }
}

EncodedFrame VideoEncoder::Encode(int index, bool forceKey) {
    EncodedFrame out;
    // The encoder may still hold the last buffer, so a shared one is copied before being drawn
    // over; failure gives an empty frame.
    if (av_frame_make_writable(picture_.get()) < 0) return out;
    DrawPattern(index);
    picture_->pts = pts_++;
    // forceKey asks for an I-frame, which forced-idr turns into an IDR; NONE lets the encoder
    // choose.
    picture_->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(context_.get(), picture_.get()) < 0) return out;
    // Zero latency: each picture comes out as one packet at once.
    while (avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
        out.bytes.insert(out.bytes.end(), packet_->data, packet_->data + packet_->size);
        // The frame counts as key if any of its packets is flagged key.
        out.key = out.key || (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet_.get());
    }
    return out;
}

Rgb TestPatternColour(int x, int y, int index, int width, int height) {
    const Geometry g(index, width, height);
    if (y < g.noiseBottom) {
        // Grey noise in 2x2 blocks, new in every step.
        uint32_t h = static_cast<uint32_t>(x / 2) * 0x9E3779B1u ^ static_cast<uint32_t>(y / 2) * 0x85EBCA77u ^
                     static_cast<uint32_t>(index) * 0xC2B2AE3Du;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        const auto grey = static_cast<uint8_t>(h);
        return {grey, grey, grey};
    }
    // Inside the band, the bar is black over the quadrants.
    if (y >= g.bandTop && y < g.bandBottom && x >= g.barLeft && x < g.barRight) return {0, 0, 0};
    // The top half is red on the left and green on the right; the bottom half is blue on the left
    // and white on the right.
    if (y < g.middleY) return x >= g.middleX ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
    return x >= g.middleX ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
}

std::vector<EncodedFrame> EncodeTestStream(int width, int height, int fps, int frames) {
    // A key frame interval of twice the frame rate, 8000 kbps, and no forced key frames.
    VideoEncoder encoder(width, height, fps, 2 * fps, 8000);
    std::vector<EncodedFrame> out;
    for (int i = 0; i < frames; ++i) out.push_back(encoder.Encode(i, false));
    return out;
}

}  // namespace testbed
