// The video channel: puts the datagrams of each frame back together, keeps the decoder fed
// from a key frame onwards, reports the frame being assembled back to the sender (which
// resends the missing range) and hands complete frames to the frame queue in order.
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
// Late packets belong to a frame or two: a replayed packet, the rest of a resend that came
// after the frame was complete. When old packets of more frames than this come in a row, the
// sender's numbering has moved back: the next packet is taken as a newer frame.
constexpr int kVideoOldFrameRun = 3;
// The frame being assembled may still be completed by a resend or a late packet after the
// next frames have begun: up to this many newer dependent frames are held behind it. A packet
// of a frame further ahead gives it up, and the video waits for a key frame.
constexpr int kVideoResendFrames = 4;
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
// process-wide counters and key-frame wait switch. Frames are queued in number order: a
// complete frame held behind the one being assembled follows it into the queue. Results:
//   1  send feedback now: a frame was completed, the packet belonged to an old frame, or a
//      newer frame began while the one being assembled misses packets
//   0  held for an incomplete frame, or dropped as too short or malformed
//   2  a duplicate packet, dropped
//  -1  dropped while waiting for a key frame, or a dependent frame too far ahead abandoned
//      the frames being assembled: ask for a key frame
//  -2  no memory; the frame's work is dropped
int DepacketizeVideo(int length, VideoDepacketizer* state, uint8_t* datagram);

// True when `frame` is a late packet's frame with `needed` the frame expected next.
bool IsOldVideoFrame(uint16_t frame, uint16_t needed);

// The 16-byte feedback: last complete frame, first missing packet index, length of the missing
// range (of the frame being assembled: the one after the last complete frame), the kind 1 and
// the little-endian sequence number.
void BuildVideoFeedback(const VideoDepacketizer* state, uint64_t sequence, uint8_t out[kVideoFeedbackSize]);
// The feedback went out. The missing packets it reported below the highest one held were lost
// on the way (the ones past it may still be coming): should they arrive later, they were
// resent, and the loss figures count them as lost.
void NoteVideoFeedbackSent(VideoDepacketizer* state);

struct VideoPosition {
    uint16_t lastComplete;  // 0xFFFF before the first frame
    uint16_t current;       // frame of the last accepted packet, 0xFFFF at start
    uint16_t needed;        // the frame being assembled (the one expected next)
    uint8_t frameType;      // of the last accepted packet, 255 at start
    int packetCount;        // of the frame being assembled, from its latest packet
    int held;               // its packets held
    int heldBehind;         // newer frames held behind it
};
VideoPosition GetVideoPosition(const VideoDepacketizer* state);
