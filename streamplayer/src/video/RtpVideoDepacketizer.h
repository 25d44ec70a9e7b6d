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
// frame, also across the wrap (65530 with 5 needed), so that a late copy of a packet from just
// before the wrap is dropped instead of ending the frames being assembled; any other different
// number is a newer frame (the sender moved on or restarted its numbering). Until the first
// packet after a start or reset is accepted nothing is old.
constexpr int kVideoOldFrameWindow = 10000;

// Waiting for resends. The frame being assembled stays open while the next frames arrive and
// are held behind it, for as long as its missing packets take to come back: the sender resends
// a range when a feedback reporting it reaches it, so the resend of a range is due a round trip
// (and the slack) after the first feedback that reported it. The round trip is the delay
// service's measure, kept within the floor and the cap: a resend is never expected sooner than
// the floor, and a network slower than the cap is repaired by key frames.
constexpr int kVideoRoundTripFloorMs = 20;
constexpr int kVideoRoundTripCapMs = 200;
constexpr int kVideoResendSlackMs = 10;  // the sender's turn-around, the feedback's 10 ms period
// Frames held behind a repaired one are queued in order once it is whole, unless the oldest
// frame not yet queued would by then be further behind its arrival than one resend wait and
// this allowance: the frames held then go as a newer frame would make the frame being assembled
// go, and a key frame brings the picture back sooner than the resends and the frames waiting
// behind them would. That is settled at each packet of a newer frame and, when none comes, by
// ExpireHeldVideoFrames. A frame with nothing held behind it is never given up for time: a late
// resend still completes it.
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
// complete frame held behind the one being assembled follows it into the queue. A packet of a
// newer frame is held behind the frame being assembled while that frame has packets held and
// its resend can still land in time (see kVideoLagAllowanceMs); otherwise a newer dependent
// frame gives up every frame held and the video waits for a key frame, and a newer key frame
// starts the video afresh from it. A key frame is held only while all the frame being
// assembled lacks was reported within a resend wait, until that resend lands or cannot any
// more (the sender resends nothing older than the key frame it sent); it is gone on from
// instead of asking for another. While the video waits for a key frame (the decoder asked for
// one) no key frame is held: the video goes on from it at once, and only then does the wait
// end. Late packets of old frames never change the state. Results:
//   1  send feedback now: a frame was completed, or the packet belonged to an old frame
//   0  held, or dropped as too short or malformed
//   2  a duplicate packet, dropped
//  -1  dropped while waiting for a key frame, or a newer dependent frame gave up the frames
//      being assembled: ask for a key frame
//  -2  no memory; the frame's work is dropped
int DepacketizeVideo(int length, VideoDepacketizer* state, uint8_t* datagram);

// True when `frame` is a late packet's frame with `needed` the frame expected next.
bool IsOldVideoFrame(uint16_t frame, uint16_t needed);

// For the thread that owns the depacketizer, at its turns whether a datagram came or not: frames
// held behind the frame being assembled go once its resend can no longer land in time, as at a
// packet of a newer frame. Results:
//   1  the video went on from a key frame held: send feedback now
//   0  nothing changed
//  -1  every frame held was given up and the video waits for a key frame: ask for one
//  -2  no memory; the frame's work is dropped
int ExpireHeldVideoFrames(VideoDepacketizer* state);

// The 16-byte feedback: last complete frame; of the frame being assembled, the number of its
// packets held in unbroken order from index 0 (its first missing index) and the length of its
// missing range, from there to the last index not held walking back from its last index, 0
// when no packet of it is held; the kind 1; the little-endian sequence number.
void BuildVideoFeedback(const VideoDepacketizer* state, uint64_t sequence, uint8_t out[kVideoFeedbackSize]);
// The feedback went out: the range it reported is on its way back a resend wait after it was
// first reported.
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
