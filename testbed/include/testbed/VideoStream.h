#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testbed {

// ---- The video datagram, as the remote machine sends it ----
// A 17-byte header, little-endian: u16 frame number (wraps at 65536), u16 packet index from 0,
// u16 packet count, 10 bytes the player does not read (here: the frame's byte count as u32 and
// six zero bytes), u8 frame type (3 key frame, 1 any other); then a slice of the frame.
// Every packet but the last of a frame carries a full slice.
constexpr size_t kVideoHeaderSize = 17;
constexpr size_t kVideoSliceSize = 1007;  // 1024-byte datagrams, the size the player asks for
constexpr uint8_t kKeyFrameType = 3;
constexpr uint8_t kDependentFrameType = 1;

// ---- The feedback the player sends to the video port every 10 ms ----
// 16 bytes, little-endian: u16 last complete frame, u16 first missing packet index, u16 length
// of the missing range, u16 kind (1), u64 sequence number.
constexpr size_t kFeedbackSize = 16;
constexpr uint16_t kFeedbackKind = 1;

struct EncodedFrame {
    std::vector<uint8_t> bytes;  // one H.264 access unit, Annex B
    bool key = false;            // an IDR picture, with the parameter sets before it
};

// The datagrams of one frame, in index order. Nothing for an empty frame or one too large
// for a 16-bit packet count.
std::vector<std::vector<uint8_t>> CutIntoDatagrams(const EncodedFrame& frame, uint16_t frameNumber);

// Encodes `frames` pictures of the test pattern (frame i draws pattern step i) the way the
// sender does: libx264, ultrafast, zero latency, no B-frames, a key frame every two seconds,
// 8 Mbit/s. Throws std::runtime_error when no encoder can be opened or a size is odd.
std::vector<EncodedFrame> EncodeTestStream(int width, int height, int fps, int frames);

// ---- The test pattern ----
// Four solid quadrants (red top left, green top right, blue bottom left, white bottom right),
// a black bar that moves right by kBarStep pixels a frame along a band through the middle,
// and along the top edge a strip of grey noise that changes every frame, so that frames keep
// the size of a busy screen. The quadrant centres are never crossed by the bar or the strip,
// so a screenshot can be checked there at any moment.
struct Rgb {
    uint8_t r, g, b;
};
constexpr int kBarStep = 8;
// The colour the pattern gives pixel (x, y) in step `index` of a width x height picture.
Rgb TestPatternColour(int x, int y, int index, int width, int height);

}  // namespace testbed
