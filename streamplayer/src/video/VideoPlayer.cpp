/*
 * Runs the process's single decode thread. It takes frames from the RTP frame queue, decodes them
 * with libavcodec and hands each picture to a video output, whose window thread reports back once
 * the picture is on screen. The global DecoderState is driven through a VideoDecoderDriver table,
 * hardware or software, pairing an open function with a draw function that maps output codes to
 * DecodeVideoFrame results. DecodeAndRecover turns those results into rebuilds, renderer
 * recreations and key-frame requests. SetupVideoPlayer precedes StartVideoPlayer, and
 * StopVideoPlayer's stop flag ends both the queue wait and any recreation pause.
 */
#include "video/VideoPlayer.h"

#include <sys/stat.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include "base/PlayerCounters.h"
#include "base/PlayerLog.h"
#include "base/PlayerSession.h"
#include "platform/Clock.h"
#include "platform/HwDecodeDevice.h"
#include "platform/VideoSurface.h"
#include "video/RtpVideoDepacketizer.h"
#include "video/RtpVideoQueue.h"
#include "video/VideoOutput.h"

// The decoder's state: one per process, as there is one stream.
struct DecoderState {
    // Cleared by CloseDecoder, RecreateRenderDevice and a hardware draw that reports a device
    // reset. While it is false, DecodeVideoFrame refuses frames with 1, which the decode thread
    // answers with a rate-limited rebuild.
    std::atomic<bool> ready{false};
    // Set by Open before the open function runs and reset to null by CloseDecoder, so a non-null
    // value alone does not mean the decoder works; ActiveVideoDecoder also checks ready.
    std::atomic<const VideoDecoderDriver*> driver{nullptr};  // read by ActiveVideoDecoder anywhere
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    // Owned here and freed in CloseDecoder; the packet is reused for every frame and only borrows
    // the frame's bytes.
    AVPacket* packet = nullptr;
    // Only the hardware decoder creates one; the codec context holds its own buffer reference to
    // the device context.
    platform::HwDecodeDevice* hwDevice = nullptr;

    // The output may be swapped by the decode thread while the session changes the display
    // mode from the pipe thread; the mutex keeps the two apart.
    std::mutex outputMutex;
    // CloseOutput clears only the handle, not this pointer; drawing and mode changes check both
    // under outputMutex.
    const VideoOutputDriver* output = nullptr;
    void* outputHandle = nullptr;
    // Raised by DecodeVideoFrame for each picture whose draw returned 0; DecodeAndRecover compares
    // it before and after a frame to decide whether that frame counts as shown.
    uint64_t picturesDrawn = 0;  // pictures that reached the output
    bool paced = false;          // the frame being decoded is drawn in a run (see DecodeLoop)

    // What it was created with, for rebuilding it.
    platform::PlayerWindow* window = nullptr;
    int width = 0, height = 0;
    // The caller's integers, read each time a codec is chosen; CreateVideoDecoder writes 0 through
    // hwDecode when hardware opening fails, so later rebuilds go straight to software.
    int* hevc = nullptr;
    int* hwDecode = nullptr;
    int textureMode = 0;
    // Atomic because SetVideoDisplayMode stores it from any thread while OpenOutput reads it on
    // the decode thread.
    std::atomic<int> disMode{0};
};

namespace {

constexpr int kProtocol20190221 = 20190221;
constexpr int kProtocol20190222 = 20190222;
constexpr int kRebuildRetryMs = 1000;  // a decoder that is not ready is rebuilt at most this often

// The single decoder; the driver functions and the public decoder calls all work on it.
DecoderState decoder;

// Written by SetupVideoPlayer and StartVideoPlayer before the thread starts, then used by the
// decode thread.
struct VideoPlayerState {
    PlayerSession* session = nullptr;
    PlayerParams* params = nullptr;
    RtpVideoQueue* queue = nullptr;
    bool channelStarted = false;
    int videoDump = 0;
    std::string dumpName;
    // Opened by DumpFrame at the first dumped frame, in append mode; closed by CloseVideoPlayer.
    FILE* dump = nullptr;

    std::thread thread;
    std::mutex waitMutex;
    std::condition_variable wake;
    // Guarded by waitMutex; set by StopVideoPlayer, cleared by StartVideoPlayer, and the predicate
    // that ends Pause early.
    bool stopping = false;

    int64_t sequence = 0;  // of the next frame decoded since set-up, across decoder rebuilds
    // Atomic because VideoFramesHandled reads it from other threads; it counts decoded, dropped
    // and flushed frames alike.
    std::atomic<uint64_t> handled{0};
};
VideoPlayerState player;

// The stages of the frames on their way, by sequence: the decode thread fills in its part, the
// window's thread completes an entry when the picture is on screen. More pictures than this
// are never between the two.
struct StageRecord {
    // Taken by both the decode thread and the window's thread; OnPresented releases it before
    // calling the observer.
    std::mutex mutex;
    std::array<VideoFrameStages, 16> frames;
    std::function<void(const VideoFrameStages&)> observer;
};
StageRecord stages;

// Sequence 17 lands in slot 1, the slot of sequence 1; callers compare the stored sequence to tell
// whether the slot still belongs to theirs.
VideoFrameStages& StagesOf(int64_t sequence) {
    return stages.frames[static_cast<size_t>(sequence) % stages.frames.size()];
}

// Overwrites the slot whole, so an entry from sixteen frames earlier cannot leak its later stages
// into this one. Runs before DecodeVideoFrame raises player.sequence, and the packet is sent with
// that same value as its pts.
void BeginStages(const VideoFrame* frame, int64_t sequence) {
    VideoFrameStages begun;
    begun.sequence = sequence;
    begun.number = frame->number;
    begun.type = frame->type;
    begun.arrival = frame->times;
    begun.decodeStart = VideoClockNs();
    std::lock_guard<std::mutex> lock(stages.mutex);
    StagesOf(sequence) = begun;
}

// Called with the decoded picture's pts, which is the sequence its packet was sent with; the
// sequence check skips a slot already taken by a newer frame.
void NoteDecoded(int64_t sequence) {
    const int64_t now = VideoClockNs();
    std::lock_guard<std::mutex> lock(stages.mutex);
    VideoFrameStages& entry = StagesOf(sequence);
    if (entry.sequence == sequence) entry.decodeEnd = now;
}

// Runs on the window's thread through the callback registered in OpenOutput. The picture's tag
// must match the slot's sequence, and the observer is copied so it runs outside the lock.
void OnPresented(const platform::PresentedPicture& picture) {
    VideoFrameStages done;
    std::function<void(const VideoFrameStages&)> observer;
    {
        std::lock_guard<std::mutex> lock(stages.mutex);
        if (!stages.observer) return;
        const VideoFrameStages& entry = StagesOf(picture.tag);
        if (entry.sequence != picture.tag) return;
        done = entry;
        observer = stages.observer;
    }
    done.taken = picture.takenNs;
    done.uploaded = picture.uploadedNs;
    done.presented = picture.presentedNs;
    observer(done);
}

// Read by RecreateRenderDevice on each recreation; atomic because tests change it from another
// thread.
std::atomic<int> recreateDelayMs{kRenderRecreateDelayMs};
std::mutex hwDevicePathMutex;
// Empty means no path: OpenHardware then passes null to CreateHwDecodeDevice.
std::string hwDevicePath;

// Waits `ms` unless the player is being stopped; false when it is.
bool Pause(int ms) {
    // wait_for with a predicate returns true once stopping is set, so a stop ends the wait at once
    // and Pause returns false; a full wait returns true.
    std::unique_lock<std::mutex> lock(player.waitMutex);
    return !player.wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return player.stopping; });
}

void RequestKeyFrame() {
    // A non-zero result is only logged; the next loss or failure asks again.
    const int sent = SendControlThrough(player.session, 0, 0, 0);
    if (sent != 0) PLOG_WARN("key frame request not sent:%d. ", sent);
}

// Creates the named output with the stored window, size and display mode, registers OnPresented,
// and only then publishes it under outputMutex, so the draw path never sees a half-made output.
// Returns -1 for an unknown name, or the output's own non-zero creation code.
int OpenOutput(DecoderState* d, const char* name) {
    const VideoOutputDriver* output = FindVideoOutput(name);
    if (!output) return -1;
    void* handle = nullptr;
    const int result = output->create(&handle, d->window, d->width, d->height, d->disMode);
    if (result != 0) return result;
    output->observe(handle, OnPresented);
    std::lock_guard<std::mutex> lock(d->outputMutex);
    d->output = output;
    d->outputHandle = handle;
    return 0;
}

// Destroys the handle but keeps the output pointer; a second call finds no handle and destroys
// nothing.
void CloseOutput(DecoderState* d) {
    std::lock_guard<std::mutex> lock(d->outputMutex);
    if (d->output && d->outputHandle) d->output->destroy(d->outputHandle);
    d->outputHandle = nullptr;
}

// Returns -1 when no output is open, for example after CloseOutput, otherwise the output's draw
// code; the lock keeps a mode change or close off the handle during the draw.
int DrawThroughOutput(DecoderState* d, const AVFrame* frame) {
    std::lock_guard<std::mutex> lock(d->outputMutex);
    return d->output && d->outputHandle ? d->output->draw(d->outputHandle, frame, d->paced) : -1;
}

// HEVC only when hevc points at a non-zero value; a null pointer means H.264.
AVCodecID CodecOf(const DecoderState* d) { return d->hevc && *d->hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264; }

// Codes: -1 no decoder, -2 no context, -3 no frame, -4 no packet, -6 open failed, -7 no output.
// Whatever was made before a failure is freed by Open through CloseDecoder.
int OpenSoftware(DecoderState* d) {
    const AVCodec* codec = avcodec_find_decoder(CodecOf(d));
    if (!codec) {
        std::fprintf(stderr, "sw pDecoder create failed \n");
        return -1;
    }
    d->context = avcodec_alloc_context3(codec);
    if (!d->context) {
        std::fprintf(stderr, "sw pDecoderCtx create failed \n");
        return -2;
    }
    d->context->width = d->width;
    d->context->height = d->height;
    d->context->pix_fmt = AV_PIX_FMT_YUV420P;
    // Slices decode in parallel; frame threading would hold pictures back.
    d->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    d->context->thread_type = FF_THREAD_SLICE;
    // Zero lets libavcodec choose the number of threads.
    d->context->thread_count = 0;
    d->frame = av_frame_alloc();
    if (!d->frame) {
        std::fprintf(stderr, "alloc BGR frame failed \n");
        return -3;
    }
    d->packet = av_packet_alloc();
    if (!d->packet) {
        std::fprintf(stderr, "alloc outerbuffer failed \n");
        return -4;
    }
    const int opened = avcodec_open2(d->context, codec, nullptr);
    if (opened < 0) {
        std::printf("error %x in avcodec_open2\n", static_cast<unsigned>(opened));
        return -6;
    }
    // Pictures of this decoder go through the output named "surface", the same name its driver
    // table carries.
    const int output = OpenOutput(d, "surface");
    if (output != 0) {
        std::fprintf(stderr, "init d3d/gl surface/texture renderer failed:%d \n", output);
        return -7;
    }
    return 0;
}

// Output -1 (no output) and -2 become -5, so the decode thread recreates the render device; -3
// stays -3; any other code counts as success.
int DrawSoftware(DecoderState* d, const AVFrame* frame) {
    switch (DrawThroughOutput(d, frame)) {
        case -1:
        case -2:
            return -5;
        case -3:
            return -3;
        default:  // drawn, or skipped as unusable
            return 0;
    }
}

// Returns -1 when libavutil knows no vaapi device type, -2 or -3 for a missing codec or context,
// -4 when the platform device or the output cannot be made, -5 for missing references or buffers,
// -6 when opening fails.
int OpenHardware(DecoderState* d) {
    if (av_hwdevice_find_type_by_name("vaapi") == AV_HWDEVICE_TYPE_NONE) return -1;
    const AVCodec* codec = avcodec_find_decoder(CodecOf(d));
    if (!codec) return -2;
    d->context = avcodec_alloc_context3(codec);
    if (!d->context) return -3;
    AVCodecContext* c = d->context;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Asks libavcodec to output frames even before the first key frame.
    c->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    c->thread_count = 1;
    c->thread_type = FF_THREAD_SLICE;
    c->width = c->coded_width = d->width;
    c->height = c->coded_height = d->height;
    c->pix_fmt = static_cast<AVPixelFormat>(platform::HwDecodeSurfaceFormat());
    // GetHwFormat picks the platform's surface format from the formats the decoder offers.
    c->get_format = GetHwFormat;
    std::string device;
    {
        std::lock_guard<std::mutex> lock(hwDevicePathMutex);
        device = hwDevicePath;
    }
    const int created = platform::CreateHwDecodeDevice(
        CodecOf(d) == AV_CODEC_ID_HEVC ? platform::HwCodec::kHevc : platform::HwCodec::kH264, d->width,
        d->height, device.empty() ? nullptr : device.c_str(), &d->hwDevice);
    if (created != platform::kHwDeviceOk) {
        PLOG_WARN("hardware decoding unavailable:%d. ", created);
        return -4;
    }
    // av_buffer_ref gives the codec context its own reference, so freeing the context and
    // destroying the device are separate steps in CloseDecoder.
    c->hw_device_ctx = av_buffer_ref(platform::HwDecodeDeviceContext(d->hwDevice));
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (!c->hw_device_ctx || !d->frame || !d->packet) return -5;
    // Lets callbacks that receive the codec context reach this DecoderState.
    c->opaque = d;
    const int opened = avcodec_open2(c, codec, nullptr);
    if (opened < 0) {
        std::fprintf(stderr, "error %x in avcodec_open2\n", static_cast<unsigned>(opened));
        return -6;
    }
    return OpenOutput(d, "hwsurface") == 0 ? 0 : -4;
}

// Output -2 means the hardware device needs a reset: ready is cleared and -4 sends the decode
// thread to a full rebuild. 0 passes, and every other code, -1 for no output included, becomes -6.
int DrawHardware(DecoderState* d, const AVFrame* frame) {
    const int result = DrawThroughOutput(d, frame);
    if (result == -2) {
        d->ready = false;
        return -4;
    }
    return result == 0 ? 0 : -6;
}

// The two decoder tables, looked up by FindVideoDecoder and chosen by CreateVideoDecoder.
const VideoDecoderDriver kSoftwareDecoder = {"software", "surface", OpenSoftware, DrawSoftware};
const VideoDecoderDriver kHardwareDecoder = {"hardware", "hwsurface", OpenHardware, DrawHardware};

// Frees what an open left behind, whether it finished or not.
void CloseDecoder(DecoderState* d) {
    // Cleared first so DecodeVideoFrame and ActiveVideoDecoder stop using the decoder before its
    // parts go; the libavcodec free calls accept null objects and set the pointers to null, so a
    // half-opened decoder can be closed too.
    d->ready = false;
    CloseOutput(d);
    avcodec_free_context(&d->context);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    platform::DestroyHwDecodeDevice(d->hwDevice);
    d->hwDevice = nullptr;
    d->driver = nullptr;
}

// On failure the partial state is freed and driver reset to null; setting ready is left to the
// caller.
int Open(DecoderState* d, const VideoDecoderDriver* driver) {
    d->driver = driver;
    const int result = driver->open(d);
    if (result != 0) {
        CloseDecoder(d);
        return result;
    }
    return 0;
}

// Re-creates with the stored set-up; after a failed hardware open has written 0 through hwDecode,
// a rebuild goes to software directly.
int RebuildDecoder() {
    DestroyVideoDecoder();
    return CreateVideoDecoder(decoder.hwDecode, decoder.window, decoder.hevc, decoder.width, decoder.height,
                              decoder.textureMode, decoder.disMode);
}

std::string DumpFileName(int hevc) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char name[128];
    std::snprintf(name, sizeof name, "video/video.%d-%d-%d.%d.%d.%d.%d.%s", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1000000), hevc ? "hevc" : "h264");
    return name;
}

// Creates the video folder if needed and opens the file at the first dumped frame; if opening
// fails this frame is not written and the next one tries again.
void DumpFrame(const VideoFrame* frame) {
    if (!player.dump) {
        mkdir("video", 0755);
        player.dump = std::fopen(player.dumpName.c_str(), "ab");
        if (!player.dump) return;
    }
    std::fwrite(frame->data, 1, frame->length, player.dump);
}

// What the thread does with a frame it decided to decode.
void DecodeAndRecover(VideoFrame* frame, uint64_t* lastRebuildTry) {
    PlayerCounters& counters = Counters();
    const uint64_t drawnBefore = decoder.picturesDrawn;
    // DecodeVideoFrame advances player.sequence for each packet it sends, matching the sequence
    // BeginStages just used.
    const int result = DecodeVideoFrame(static_cast<int>(frame->length), frame->data);
    if (result == 0) {
        // Only a frame whose picture reached the renderer counts as shown, so that a broken
        // decoder shows up as a falling frame rate (and trips the watchdog) instead of a
        // frozen screen behind a normal frame rate.
        if (decoder.picturesDrawn != drawnBefore) {
            counters.fpsCounter += 1;
            counters.framesShown += 1;
        }
        return;
    }
    // Decoder not ready: frames are dropped until a key frame, and a rebuild is tried at most once
    // per kRebuildRetryMs. After a try at 5000 ms, a failure at 5600 ms only drops the frame and
    // one at 6000 ms rebuilds. lastRebuildTry starts at 0, so the first failure rebuilds at once.
    if (result == 1) {
        counters.waitKeyFrame = 1;
        const uint64_t now = platform::MonotonicMs();
        if (now - *lastRebuildTry < kRebuildRetryMs) return;
        *lastRebuildTry = now;
        PLOG_ERROR("video decoder not ready, frame %u dropped; rebuilding it. ", frame->number);
        if (RebuildDecoder() != 0) {
            PLOG_ERROR("reconfig video decoder failed. ");
            return;
        }
        // A fresh decoder needs a key frame; waitKeyFrame, set above, keeps dependent frames out
        // until it arrives.
        RequestKeyFrame();
        return;
    }
    // -4 rebuilds the decoder and -5 recreates the renderer; -1, -3 and -6 go straight to the
    // key-frame wait below.
    if (result == -4) {
        if (RebuildDecoder() != 0) {
            PLOG_PRINT("reconfig video decoder failed. ");
            PLOG_ERROR("reconfig video decoder failed. ");
        }
    } else if (result == -5) {
        if (RecreateRenderDevice() == 0) {
            PLOG_PRINT("device recreate success. ");
        } else {
            PLOG_PRINT("device recreate fail-----------------. ");
            PLOG_ERROR("device recreate fail-----------------. ");
        }
    }
    // Whether or not the repair worked, decoding resumes only at a key frame.
    counters.waitKeyFrame = 1;
    RequestKeyFrame();
}

// Body of the decode thread; it ends when WaitForVideoFrame returns false, which the stop causes.
void DecodeLoop() {
    PlayerCounters& counters = Counters();
    int dropped = 0;  // dependent frames dropped while waiting for a key frame
    uint64_t lastFrameMs = 0;
    bool hadFrame = false;
    uint64_t lastRebuildTry = 0;
    // The frame before was drawn in a run (held behind a repaired one, or queued behind those):
    // the frames queued behind it are drawn in the run too, as they come faster than a window
    // draws.
    bool inRun = false;
    // Sleeps until a frame is queued; the stop interrupts the wait.
    while (WaitForVideoFrame(player.queue)) {
        // Counted before the pop, so it includes the frame about to be taken; it also feeds the
        // pacing decision below.
        const int count = VideoQueueCount(player.queue);
        // A flood drops the whole queue and waits for a key frame, since frames depending on the
        // dropped ones cannot decode; every dropped frame counts as handled.
        if (count > kVideoQueueFlood) {
            PLOG_WARN("video buffer overflow:%d-%d \n", 0, count);
            ClearVideoQueue(player.queue);
            counters.waitKeyFrame = 1;
            player.handled += static_cast<uint64_t>(count);
            continue;
        }
        VideoFrame* frame = PopVideoFrame(player.queue);
        if (!frame) {
            PLOG_WARN("queue buffer is NULL ------------------------------------ \n");
            continue;
        }
        // While waiting, non-key frames are freed, and every kDroppedBeforeKeyRequest + 1 drops
        // another request goes out: with 10, at the 11th, 22nd and so on.
        if (counters.waitKeyFrame && frame->type != kVideoKeyFrame) {
            FreeVideoFrame(frame);
            if (++dropped > kDroppedBeforeKeyRequest) {
                counters.waitKeyFrame = 1;
                RequestKeyFrame();
                dropped = 0;
            }
            ++player.handled;
            continue;
        }
        // A key frame, or any frame when not waiting, ends the wait.
        dropped = 0;
        counters.waitKeyFrame = 0;
        const uint64_t now = platform::MonotonicMs();
        // Milliseconds since the previous frame taken for decoding; the first frame after start
        // has none.
        if (hadFrame) counters.frameDelay = static_cast<int>(now - lastFrameMs);
        lastFrameMs = now;
        hadFrame = true;
        if (player.videoDump) DumpFrame(frame);
        BeginStages(frame, player.sequence);
        // A frame held behind a repaired one starts a run; the next frame is paced if another
        // frame was queued behind it (count > 1), and the first frame found alone in the queue
        // ends the run.
        decoder.paced = frame->heldBehind || (inRun && count > 1);
        inRun = decoder.paced;
        DecodeAndRecover(frame, &lastRebuildTry);
        FreeVideoFrame(frame);
        ++player.handled;
    }
}

}  // namespace

// The stored values serve StartVideoPlayer's decoder creation and later rebuilds. The sequence
// restarts at 0 so stage records count from this set-up, and a queue kept from an earlier set-up
// is emptied and reused.
int SetupVideoPlayer(int remoteHeight, int remoteWidth, platform::PlayerWindow* window, int* hevc,
                     int* hwDecode, int textureMode, int videoDump, int disMode, PlayerParams* params,
                     PlayerSession* session) {
    decoder.window = window;
    decoder.width = remoteWidth;
    decoder.height = remoteHeight;
    decoder.hevc = hevc;
    decoder.hwDecode = hwDecode;
    decoder.textureMode = textureMode;
    decoder.disMode = disMode;
    player.params = params;
    player.session = session;
    player.videoDump = videoDump;
    // hevc may be null; the name then ends in h264.
    player.dumpName = DumpFileName(hevc ? *hevc : 0);
    player.sequence = 0;
    if (player.queue) {
        ClearVideoQueue(player.queue);
        return 0;
    }
    player.queue = NewVideoQueue();
    return player.queue ? 0 : -1;
}

int StartVideoPlayer(int protocolVersion, const char* address, int port) {
    if (protocolVersion != kProtocol20190221 && protocolVersion != kProtocol20190222) return 1;
    // With the thread already running this returns 0 without recreating the decoder.
    if (player.thread.joinable()) return 0;
    const int created = CreateVideoDecoder(decoder.hwDecode, decoder.window, decoder.hevc, decoder.width,
                                           decoder.height, decoder.textureMode, decoder.disMode);
    if (created != 0) {
        PLOG_ERROR("create video decoder err:%d. ", created);
        return -1;
    }
    if (StartVideoChannel(address, port, player.queue, player.session) != 0) return -2;
    player.channelStarted = true;
    {
        // Cleared before the thread starts so that, after an earlier stop, a recreation Pause
        // still waits its full time.
        std::lock_guard<std::mutex> lock(player.waitMutex);
        player.stopping = false;
    }
    // Pairs with the InterruptVideoQueue of StopVideoPlayer before the new thread waits on the
    // queue.
    ResumeVideoQueue(player.queue);
    try {
        player.thread = std::thread(DecodeLoop);
    } catch (const std::system_error&) {
        return -2;
    }
    return 0;
}

// The flag is set under waitMutex before notifying, so a Pause about to wait cannot miss it; the
// queue interrupt ends WaitForVideoFrame, and with no thread to join a second stop does nothing
// more.
void StopVideoPlayer() {
    {
        std::lock_guard<std::mutex> lock(player.waitMutex);
        player.stopping = true;
    }
    player.wake.notify_all();
    InterruptVideoQueue(player.queue);
    if (player.thread.joinable()) player.thread.join();
}

void CloseVideoPlayer() {
    StopVideoPlayer();
    if (player.channelStarted) StopVideoChannel();
    player.channelStarted = false;
    FreeVideoQueue(player.queue);
    player.queue = nullptr;
    DestroyVideoDecoder();
    // Closed only after the thread that writes it has been joined.
    if (player.dump) std::fclose(player.dump);
    player.dump = nullptr;
}

RtpVideoQueue* VideoPlayerQueue() { return player.queue; }

// disMode is stored first so an output created later uses it; the current output gets it under
// outputMutex, which keeps the call apart from a swap by the decode thread.
void SetVideoDisplayMode(int mode) {
    decoder.disMode = mode;
    std::lock_guard<std::mutex> lock(decoder.outputMutex);
    if (decoder.output && decoder.outputHandle) decoder.output->setMode(decoder.outputHandle, mode);
}

// Any open decoder is closed first, so this also serves rebuilds. When the hardware open fails, 0
// is written through hwDecode and the result is the software open's code.
int CreateVideoDecoder(int* hwDecode, platform::PlayerWindow* window, int* hevc, int width, int height,
                       int textureMode, int disMode) {
    DecoderState* d = &decoder;
    if (d->driver) CloseDecoder(d);
    d->window = window;
    d->width = width;
    d->height = height;
    d->hevc = hevc;
    d->hwDecode = hwDecode;
    d->textureMode = textureMode;  // no texture renderer: the surface renderer serves every mode
    d->disMode = disMode;
    if (hwDecode && *hwDecode) {
        if (Open(d, &kHardwareDecoder) == 0) {
            d->ready = true;
            return 0;
        }
        *hwDecode = 0;
    }
    const int result = Open(d, &kSoftwareDecoder);
    if (result != 0) return result;
    d->ready = true;
    return 0;
}

// Sends one packet and drains every picture it yields: a failed draw returns its code at once, and
// EAGAIN or EOF ends the drain with 0. Not ready gives 1 before the length check, and the sequence
// is then not advanced.
int DecodeVideoFrame(int length, const uint8_t* data) {
    DecoderState* d = &decoder;
    if (!d->ready) return 1;
    if (length <= 0 || !data) return -1;
    // The packet only borrows the bytes; sending copies them into a padded buffer.
    d->packet->data = const_cast<uint8_t*>(data);
    d->packet->size = length;
    // The pts carries the stage sequence through the decoder, so NoteDecoded finds the right slot
    // even when a picture comes out later than its packet.
    d->packet->pts = player.sequence++;
    const int sent = avcodec_send_packet(d->context, d->packet);
    // The borrowed pointer is cleared so the packet never keeps the caller's buffer after this
    // call.
    d->packet->data = nullptr;
    d->packet->size = 0;
    if (sent < 0) return -1;
    for (;;) {
        const int received = avcodec_receive_frame(d->context, d->frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
        if (received < 0) return -3;
        NoteDecoded(d->frame->pts);
        // draw returns 0 or a DecodeVideoFrame code such as -4 or -5, which ends the drain.
        const int drawn = d->driver.load()->draw(d, d->frame);
        av_frame_unref(d->frame);
        if (drawn != 0) return drawn;
        ++d->picturesDrawn;
    }
}

// ready stays false while the renderer is gone, so frames arriving meanwhile get 1. The output in
// use is noted and reopened by name after the delay. Returns -1 with no output or no decoder; a
// stop shortens the pause but the reopen still runs.
int RecreateRenderDevice() {
    DecoderState* d = &decoder;
    d->ready = false;
    const VideoOutputDriver* output;
    {
        std::lock_guard<std::mutex> lock(d->outputMutex);
        output = d->output;
    }
    CloseOutput(d);
    if (!output || !d->driver) return -1;
    Pause(recreateDelayMs);
    const int result = OpenOutput(d, output->name);
    if (result == 0) d->ready = true;
    return result;
}

void DestroyVideoDecoder() { CloseDecoder(&decoder); }

// Returns the platform surface format only when the AV_PIX_FMT_NONE-terminated list contains it,
// otherwise AV_PIX_FMT_NONE.
AVPixelFormat GetHwFormat(AVCodecContext*, const AVPixelFormat* formats) {
    const auto wanted = static_cast<AVPixelFormat>(platform::HwDecodeSurfaceFormat());
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == wanted) return wanted;
    }
    return AV_PIX_FMT_NONE;
}

// Exact name match over the two tables; a null or unknown name gives null.
const VideoDecoderDriver* FindVideoDecoder(const char* name) {
    static const VideoDecoderDriver* const kDecoders[] = {&kSoftwareDecoder, &kHardwareDecoder};
    for (const VideoDecoderDriver* driver : kDecoders) {
        if (name && std::strcmp(driver->name, name) == 0) return driver;
    }
    return nullptr;
}

// The driver is loaded once, so the returned name comes from the value that was checked.
const char* ActiveVideoDecoder() {
    const VideoDecoderDriver* driver = decoder.driver;
    return decoder.ready && driver ? driver->name : nullptr;
}

// Replaces any earlier observer; an empty function turns reporting off, as OnPresented returns
// early without one.
void SetVideoStageObserver(std::function<void(const VideoFrameStages&)> observer) {
    std::lock_guard<std::mutex> lock(stages.mutex);
    stages.observer = std::move(observer);
}

uint64_t VideoFramesHandled() { return player.handled; }

uint64_t VideoDecodeWakeups() { return VideoQueueWakeups(player.queue); }

void SetRenderRecreateDelayForTesting(int ms) { recreateDelayMs = ms; }

// Null is stored as empty, which means no path; the next OpenHardware reads it.
void SetHwDecodeDeviceForTesting(const char* device) {
    std::lock_guard<std::mutex> lock(hwDevicePathMutex);
    hwDevicePath = device ? device : "";
}
