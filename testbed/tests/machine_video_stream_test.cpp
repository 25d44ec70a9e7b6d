// The remote machine's video as bytes: the datagram cut and the encoded test pattern, checked
// with a decoder of libavcodec's own.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <memory>
#include <numeric>

#include "MachinePeer.h"
#include "testbed/VideoStream.h"

namespace testbed {
namespace {

using peer::Bytes;
using peer::Get16;
using peer::Get32;

// Each datagram is a 17-byte header followed by at most 1007 payload bytes, so a full datagram is
// 1024 bytes and a frame needs ceil(size / 1007) of them; the cases sit on either side of each
// slice boundary.
TEST(CutIntoDatagrams, CutsFramesIntoFullSlicesAndARemainder) {
    struct Case {
        size_t size;
        bool key;
        uint16_t number;
        size_t packets;
    };
    // Fields are frame size, key flag, frame number, expected datagram count; for example 50000
    // bytes is 49 full slices (49343 bytes) plus a remainder of 657, giving 50 datagrams, and 1008
    // needs two because it is one byte past a slice.
    const Case cases[] = {
        {1, true, 0, 1},    {1006, false, 7, 1}, {1007, true, 65535, 1},   {1008, false, 300, 2},
        {2014, true, 1, 2}, {2015, false, 2, 3}, {50000, true, 40000, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EncodedFrame frame;
        frame.key = c.key;
        frame.bytes.resize(c.size);
        // The bytes count up and wrap at 256, so a payload slice that is shifted, dropped or
        // misordered changes the joined bytes and fails the comparison below.
        std::iota(frame.bytes.begin(), frame.bytes.end(), uint8_t{0});
        const auto datagrams = CutIntoDatagrams(frame, c.number);
        ASSERT_EQ(datagrams.size(), c.packets);
        Bytes joined;
        for (size_t i = 0; i < datagrams.size(); ++i) {
            const Bytes& d = datagrams[i];
            const bool last = i + 1 == datagrams.size();
            // Only the last datagram may be short, holding what is left after i full slices; for
            // 2015 bytes the third has 17 + 2015 - 2014 = 18 bytes.
            EXPECT_EQ(d.size(), last ? 17 + c.size - 1007 * i : 1024u);
            // The header holds the frame number at byte 0, the slice index at 2 and the slice
            // count at 4, each 16-bit, then the 32-bit frame size at 6, six zero bytes at 10 and a
            // type byte at 16 that is 3 for key frames and 1 otherwise.
            EXPECT_EQ(Get16(d, 0), c.number);
            EXPECT_EQ(Get16(d, 2), i);
            EXPECT_EQ(Get16(d, 4), c.packets);
            EXPECT_EQ(Get32(d, 6), c.size);
            EXPECT_EQ(Bytes(d.begin() + 10, d.begin() + 16), Bytes(6, 0));
            EXPECT_EQ(d[16], c.key ? 3 : 1);
            joined.insert(joined.end(), d.begin() + 17, d.end());
        }
        EXPECT_EQ(joined, frame.bytes);
    }
    // An empty frame gives no datagrams at all, not a header with no payload.
    EXPECT_TRUE(CutIntoDatagrams(EncodedFrame{}, 5).empty());
}

// The NAL unit types of an Annex B access unit, in order.
std::vector<int> NalTypes(const Bytes& unit) {
    std::vector<int> types;
    // Stopping three bytes short of the end keeps unit[i + 3] in range; a four-byte start code is
    // found too, since its last three bytes are 00 00 01.
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            types.push_back(unit[i + 3] & 0x1F);
            // With the loop's own increment this steps past the start code to the byte after the
            // NAL header.
            i += 2;
        }
    }
    return types;
}

struct DecoderDeleter {
    // The pointer arrives by value because the free function needs its address, which it nulls;
    // the copy is then discarded.
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Picture = std::unique_ptr<AVFrame, FrameDeleter>;

class Decoder {
  public:
    Decoder() : context_(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264))) {
        // One thread keeps frame threading from holding pictures back, so Decode can expect each
        // unit's picture at once.
        context_->thread_count = 1;
        avcodec_open2(context_.get(), context_->codec, nullptr);
    }

    // The picture this access unit gives at once, if any.
    Picture Decode(const Bytes& unit) {
        AVPacket* packet = av_packet_alloc();
        packet->data = const_cast<uint8_t*>(unit.data());
        packet->size = static_cast<int>(unit.size());
        const int sent = avcodec_send_packet(context_.get(), packet);
        av_packet_free(&packet);
        Picture picture(av_frame_alloc());
        // Only one receive is tried, so a decoder that still buffers the picture gives nullptr,
        // which the tests treat as a failure.
        if (sent < 0 || avcodec_receive_frame(context_.get(), picture.get()) < 0) return nullptr;
        return picture;
    }

  private:
    std::unique_ptr<AVCodecContext, DecoderDeleter> context_;
};

Rgb PixelAt(const AVFrame& picture, int x, int y) {
    // The whole picture is converted to packed RGB at its own size with point sampling, then one
    // pixel is read; for (80, 60) at width 320 the offset is (60 * 320 + 80) * 3 = 57840.
    SwsContext* sws =
        sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                       picture.width, picture.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<uint8_t> rgb(static_cast<size_t>(picture.width * picture.height * 3));
    uint8_t* planes[] = {rgb.data()};
    // The row stride is exactly three bytes per pixel, matching the unpadded vector.
    const int strides[] = {picture.width * 3};
    sws_scale(sws, picture.data, picture.linesize, 0, picture.height, planes, strides);
    sws_freeContext(sws);
    const uint8_t* p = &rgb[static_cast<size_t>((y * picture.width + x) * 3)];
    return {p[0], p[1], p[2]};
}

void ExpectNear(Rgb got, Rgb want) {
    // A margin of 16 per channel allows for lossy coding and the YUV to RGB conversion.
    EXPECT_NEAR(got.r, want.r, 16);
    EXPECT_NEAR(got.g, want.g, 16);
    EXPECT_NEAR(got.b, want.b, 16);
}

TEST(EncodeTestStream, KeyFramesCarryTheirParameterSetsAndEveryFrameDecodesAtOnce) {
    // At 30 fps with key frames every 60 frames, 65 frames reach the second key frame at 60.
    const auto frames = EncodeTestStream(320, 240, 30, 65);
    ASSERT_EQ(frames.size(), 65u);
    Decoder decoder;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // A key frame every two seconds, each one an IDR picture after its SPS and PPS.
        const bool key = i % 60 == 0;
        EXPECT_EQ(frames[i].key, key);
        const auto types = NalTypes(frames[i].bytes);
        const bool idr = std::find(types.begin(), types.end(), 5) != types.end();
        EXPECT_EQ(idr, key);
        if (key) {
            const auto sps = std::find(types.begin(), types.end(), 7);
            const auto pps = std::find(types.begin(), types.end(), 8);
            // A missing SPS or PPS gives end(), which cannot come before the IDR, so this also
            // fails when either set is absent.
            EXPECT_TRUE(sps < pps && pps < std::find(types.begin(), types.end(), 5));
        }
        // No reordering delay: every access unit gives its picture straight away.
        const Picture picture = decoder.Decode(frames[i].bytes);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width, 320);
        EXPECT_EQ(picture->height, 240);
    }

    // A player that joins late starts at the second key frame alone.
    Decoder late;
    // A fresh decoder given only frame 60 must decode it, so that key frame carries all it needs.
    const Picture picture = late.Decode(frames[60].bytes);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 320);
}

TEST(EncodeTestStream, ShowsTheQuadrantsAndAMovingBar) {
    const int width = 320, height = 240;
    const auto frames = EncodeTestStream(width, height, 30, 11);
    Decoder decoder;
    Picture first, last;
    for (size_t i = 0; i < frames.size(); ++i) {
        Picture picture = decoder.Decode(frames[i].bytes);
        ASSERT_NE(picture, nullptr);
        // Moving out keeps frames 0 and 10 alive; every other picture is freed at the end of its
        // iteration.
        if (i == 0) first = std::move(picture);
        if (i == 10) last = std::move(picture);
    }
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255}, black{0, 0, 0};
    for (const AVFrame* picture : {first.get(), last.get()}) {
        // The quadrant centres are (80, 60), (240, 60), (80, 180) and (240, 180).
        ExpectNear(PixelAt(*picture, width / 4, height / 4), red);
        ExpectNear(PixelAt(*picture, 3 * width / 4, height / 4), green);
        ExpectNear(PixelAt(*picture, width / 4, 3 * height / 4), blue);
        ExpectNear(PixelAt(*picture, 3 * width / 4, 3 * height / 4), white);
    }
    // The bar starts at the left edge and has moved 10 steps by frame 10.
    const int bar = 10 * kBarStep;
    // Row 116 lies in the red top half: on frame 0 the bar covers x = 4 while x = bar + 24 is
    // still red, and on frame 10 the bar covers bar + 4 and the left edge is red again.
    ExpectNear(PixelAt(*first, 4, height / 2 - 4), black);
    ExpectNear(PixelAt(*first, bar + 24, height / 2 - 4), red);
    ExpectNear(PixelAt(*last, bar + 4, height / 2 - 4), black);
    ExpectNear(PixelAt(*last, 4, height / 2 - 4), red);
    // The pattern function tells the same.
    EXPECT_EQ(TestPatternColour(bar + 4, height / 2 - 4, 10, width, height).r, 0);
    EXPECT_EQ(TestPatternColour(3 * width / 4, 3 * height / 4, 10, width, height).b, 255);
}

}  // namespace
}  // namespace testbed
