// The video channel: puts the datagrams of each frame back together, keeps the decoder fed
// from a key frame onwards, reports the frame being assembled back to the sender and hands
// complete frames to the frame queue.
#pragma once

#include <cstdint>

struct PlayerSession;
struct RtpVideoQueue;

// 0, -1 no depacketizer, -2 no UDP client, -3 the client could not be started.
int StartVideoChannel(const char* address, int port, RtpVideoQueue* frameQueue, PlayerSession* session);
// After a reconnect: a new client, the assembly state reset. 0, -2, -3.
int RestartVideoChannel(const char* address, int port);
// Closes the UDP client only (a reconnect starts).
void CloseVideoClient();
// Stops and joins the channel's threads, then frees what they used.
void StopVideoChannel();

// The UDP callback of the video channel's client; `context` is the channel.
void OnVideoPacket(void* context, int kind, int length, uint8_t* datagram);

// Video datagram: frame number (16-bit), packet index, packet count, 10 bytes not read, the
// frame type (3 = key frame) at offset 16, then a slice of the frame.
constexpr int kVideoPacketHeader = 17;
constexpr int kVideoSliceSize = 1007;  // payload of every packet but a frame's last
constexpr int kVideoKeyFrame = 3;
// More packets than a frame can need: a count above it marks a broken datagram.
constexpr int kVideoMaxPackets = 4096;
// A frame number 1 to this-1 behind the one needed (modulo 65536) is a late packet of an old
// frame; any other different number is a newer frame (the sender moved on or restarted its
// numbering). Until the first packet after a start or reset is accepted nothing is old.
constexpr int kVideoOldFrameWindow = 10000;
// Late packets come alone or a few at a time. When more than this many in a row are old, the
// sender's numbering has moved back: the next packet is taken as a newer frame.
constexpr int kVideoOldRunLimit = 128;
constexpr int kVideoFeedbackSize = 16;

// One channel's depacketizer: the frame being assembled and the frame numbers. The channel
// keeps one; tests make their own.
struct VideoDepacketizer;

// Null when memory is exhausted. Complete frames go to `queue` (which may be null: they are
// then counted and freed).
VideoDepacketizer* NewVideoDepacketizer(RtpVideoQueue* queue);
void FreeVideoDepacketizer(VideoDepacketizer* state);
// Back to the start: no frame held, nothing completed yet, frame 0 needed.
void ResetVideoDepacketizer(VideoDepacketizer* state);

// Takes one datagram (malloc'd; it is kept or freed here, never by the caller). Uses the
// process-wide counters and key-frame wait switch. Results:
//   1  a frame was completed and queued, or the packet belonged to an old frame: send feedback
//   0  held for an incomplete frame, or dropped as too short or malformed
//   2  a duplicate packet, dropped
//  -1  dropped while waiting for a key frame, or a newer dependent frame abandoned the current
//      one: ask for a key frame
//  -2  no memory; the current work is dropped
int DepacketizeVideo(int length, VideoDepacketizer* state, uint8_t* datagram);

// True when `frame` is a late packet's frame with `needed` the frame expected next.
bool IsOldVideoFrame(uint16_t frame, uint16_t needed);

// The 16-byte feedback: last complete frame, first missing packet index, length of the missing
// range, the kind 1 and the little-endian sequence number.
void BuildVideoFeedback(const VideoDepacketizer* state, uint64_t sequence, uint8_t out[kVideoFeedbackSize]);

struct VideoPosition {
    uint16_t lastComplete;  // 0xFFFF before the first frame
    uint16_t current;       // frame of the last accepted packet, 0xFFFF at start
    uint16_t needed;        // the frame expected next
    uint8_t frameType;      // of the last accepted packet, 255 at start
    int packetCount;        // of the frame being assembled, from its latest packet
    int held;               // its packets held
};
VideoPosition GetVideoPosition(const VideoDepacketizer* state);
