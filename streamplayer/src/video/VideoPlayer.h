// The video player: the decode thread that takes complete frames from the frame queue,
// decodes them (in software, or on the hardware decoding device when asked and available) and
// has them drawn, and that protects the picture: it flushes a flooded queue, waits for a key
// frame after losses and failures, asks the remote machine for one, rebuilds the decoder and
// recreates the renderer when they fail.
#pragma once

#include <cstdint>
#include <functional>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "video/RtpVideoQueue.h"

struct AVCodecContext;
struct AVFrame;
struct PlayerParams;
struct PlayerSession;
struct RtpVideoQueue;
namespace platform {
struct PlayerWindow;
}

constexpr int kDroppedBeforeKeyRequest = 10;  // dependent frames dropped silently while waiting
constexpr int kRenderRecreateDelayMs = 2000;  // before a lost renderer is made again

// Stores the set-up, names the dump file and creates the frame queue (or empties the one
// kept from before). 0, or -1 (no memory). `hevc` and `hwDecode` are written back by the
// decoder creation. Not while the decode thread runs.
int SetupVideoPlayer(int remoteHeight, int remoteWidth, platform::PlayerWindow* window, int* hevc,
                     int* hwDecode, int textureMode, int videoDump, int disMode, PlayerParams* params,
                     PlayerSession* session);

// 0: the decoder was created, the video channel started and the decode thread runs.
// 1: `protocolVersion` is neither 20190221 nor 20190222 (nothing is started).
// -1: the decoder could not be created. -2: the video channel could not be started.
int StartVideoPlayer(int protocolVersion, const char* address, int port);

// Stops and joins the decode thread; the queue and the decoder stay.
void StopVideoPlayer();
// Stops the decode thread and then the video channel, and only then frees the queue, the
// decoder and the dump file: nothing is freed while a thread can still use it.
void CloseVideoPlayer();

// The frame queue the video channel fills (null before SetupVideoPlayer).
RtpVideoQueue* VideoPlayerQueue();

// The display mode for the next picture (the session's display-mode operation). Any thread.
void SetVideoDisplayMode(int mode);

// Tries hardware decoding when *hwDecode is set, else (or when that fails) software; writes
// back *hwDecode (0 after falling back) and *hevc. 0, or the software decoder's code (-1 to -7).
int CreateVideoDecoder(int* hwDecode, platform::PlayerWindow* window, int* hevc, int width, int height,
                       int textureMode, int disMode);
// 0 decoded (and drawn); 1 the decoder is not ready; -1 the packet was refused; -3 decoding
// failed; -4 the hardware device needs a reset (rebuild the decoder); -5 the render device was
// lost (recreate it); -6 presenting a hardware picture failed.
int DecodeVideoFrame(int length, const uint8_t* data);
// Destroys the renderer, waits kRenderRecreateDelayMs (cut short by StopVideoPlayer) and
// creates it again. 0 (the decoder is ready again) or the renderer's code.
int RecreateRenderDevice();
void DestroyVideoDecoder();
// The format callback of a hardware decoder: its surface format when offered, else none (-1).
AVPixelFormat GetHwFormat(AVCodecContext* context, const AVPixelFormat* formats);

// Decoders are tables of functions, chosen by name: "software" and "hardware".
struct DecoderState;
struct VideoDecoderDriver {
    const char* name;
    const char* output;  // the video output it draws through
    // 0 or the decoder's creation code.
    int (*open)(DecoderState* decoder);
    // Draws one decoded frame: 0 or a result of DecodeVideoFrame.
    int (*draw)(DecoderState* decoder, const AVFrame* frame);
};
const VideoDecoderDriver* FindVideoDecoder(const char* name);
// The decoder in use ("software", "hardware"), or null when none is ready.
const char* ActiveVideoDecoder();

// Where one frame's time went, from its last datagram to its picture on screen: the steps of
// VideoFrameTimes, then those of the decode thread and the window's thread (steady-clock
// nanoseconds, as there).
struct VideoFrameStages {
    int64_t sequence = 0;  // of the frames decoded since SetupVideoPlayer, from 0
    uint16_t number = 0;   // the frame's own number
    uint8_t type = 0;
    VideoFrameTimes arrival;
    int64_t decodeStart = 0;  // the decode thread took it from the queue
    int64_t decodeEnd = 0;    // the decoder gave its picture
    int64_t taken = 0;        // the window's thread took the picture
    int64_t uploaded = 0;     // the picture is in the texture
    int64_t presented = 0;    // and on screen
};
// For measurements and tests: called on the window's thread for every frame whose picture is
// on screen; kept across decoder rebuilds and renderer recreations.
void SetVideoStageObserver(std::function<void(const VideoFrameStages&)> observer);
// Frames the decode thread took from the queue and finished with (decoded or dropped).
uint64_t VideoFramesHandled();
// How often the decode thread woke in its wait for a frame: each queued frame wakes it (a few
// may be taken at one wake), nothing else does but the stop.
uint64_t VideoDecodeWakeups();
// Tests: the render device recreation delay, and the hardware device to open (a path that
// does not exist forces the software fall-back).
void SetRenderRecreateDelayForTesting(int ms);
void SetHwDecodeDeviceForTesting(const char* device);
