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
// The network's round trip as the delay service measured it (ms), for the channel running
// now and those started later. Any thread.
void SetVideoRoundTrip(int roundTripMs);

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

// Waiting for resends. The frame being assembled stays open while the next frames arrive and
// are held behind it, for as long as its missing packets take to come back: the sender resends
// a range when a feedback reporting it reaches it, so a range is reported again only once a
// resend has had a round trip (and the slack) to land, and not before. The round trip is the
// delay service's measure, kept within the floor and the cap: a resend is never expected
// sooner than the floor, and a network slower than the cap is repaired by key frames.
constexpr int kVideoRoundTripFloorMs = 20;
constexpr int kVideoRoundTripCapMs = 200;
constexpr int kVideoResendSlackMs = 10;  // the sender's turn-around, the feedback's 10 ms period
// Frames held behind a repaired one are queued in order once it is whole, unless the oldest
// frame not yet queued would by then be further behind its arrival than one resend wait and
// this allowance: a key frame, asked for at once, then brings the picture back sooner than the
// resends and the frames waiting behind them would.
constexpr int kVideoLagAllowanceMs = 120;
// At most this many frames are held: the frame being assembled and those behind it. A packet
// of a frame further ahead gives them up, and the video waits for a key frame.
constexpr int kVideoHeldFrames = 32;
constexpr int kVideoFeedbackSize = 16;

// One channel's depacketizer: the frame being assembled and the frame numbers. The channel
// keeps one; tests make their own. Its waits run on platform::MonotonicMs().
struct VideoDepacketizer;

// Null when memory is exhausted. Complete frames go to `queue` (which may be null: they are
// then counted and freed).
VideoDepacketizer* NewVideoDepacketizer(RtpVideoQueue* queue);
void FreeVideoDepacketizer(VideoDepacketizer* state);
// Back to the start: no frame held, nothing completed yet, frame 0 needed. The round trip stays.
void ResetVideoDepacketizer(VideoDepacketizer* state);
// The measured round trip in ms (0 or less: not known yet, the floor is assumed).
void SetVideoDepacketizerRoundTrip(VideoDepacketizer* state, int roundTripMs);
// How long a reported range is given to come back, ms: the round trip within its floor and cap,
// plus the slack.
int VideoResendWaitMs(const VideoDepacketizer* state);

// Takes one datagram (malloc'd; it is kept or freed here, never by the caller). Uses the
// process-wide counters and key-frame wait switch. Frames are queued in number order: a
// complete frame held behind the one being assembled follows it into the queue. A newer key
// frame starts the video afresh from it, unless all the frame being assembled lacks was asked
// for within a resend wait: the key frame is then held behind it until that resend lands or
// cannot any more (the sender resends nothing older than the key frame it sent). Results:
//   1  send feedback now: a frame was completed, the packet belonged to an old frame, or the
//      frame being assembled was found to miss packets (its last packet came, or a newer
//      frame began)
//   0  held for an incomplete frame, or dropped as too short or malformed
//   2  a duplicate packet, dropped
//  -1  dropped while waiting for a key frame, or the frames being assembled were given up (a
//      dependent frame too far ahead, or they fell too far behind): ask for a key frame
//  -2  no memory; the frame's work is dropped
int DepacketizeVideo(int length, VideoDepacketizer* state, uint8_t* datagram);
// The frames held are given up, and the video waits for a key frame, once the oldest of them
// would be shown more than a resend wait and kVideoLagAllowanceMs after it arrived: the
// missing packets of the frame being assembled cannot come back in time (the resend under
// way, or one more asked now). -1 when it gave them up (ask for a key frame), else 0. A key
// frame held behind them is taken instead of asking for one, and as soon as the frames before
// it can no longer be whole. Each packet and each feedback of the channel checks it.
int CheckVideoLag(VideoDepacketizer* state);

// True when `frame` is a late packet's frame with `needed` the frame expected next.
bool IsOldVideoFrame(uint16_t frame, uint16_t needed);

// The 16-byte feedback: last complete frame, first missing packet index, length of the missing
// range (of the frame being assembled: the one after the last complete frame), the kind 1 and
// the little-endian sequence number. A range reported less than a resend wait ago is left out,
// for its resend is on the way: when nothing else is missing, the range is 0 and the first
// missing index is the number of packets held in unbroken order. A frame of which nothing came
// while a newer one did is missing whole: from index 0, kVideoMaxPackets long.
void BuildVideoFeedback(const VideoDepacketizer* state, uint64_t sequence, uint8_t out[kVideoFeedbackSize]);
// The feedback went out: the range it reported is on its way back from now on. And the missing
// packets below the highest one held were lost on the way (the ones past it may still be
// coming): should they arrive later, they were resent, and the loss figures count them as lost.
void NoteVideoFeedbackSent(VideoDepacketizer* state, const uint8_t feedback[kVideoFeedbackSize]);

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
