// The decode benchmark: decodes the test clip on a thread of its own and shows each frame,
// while the caller's thread runs the window's message loop, and measures both.
#include "DecodeBenchmark.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
}

#include "Settings.h"
#include "platform/Clock.h"
#include "platform/VideoSurface.h"
#include "probekit.h"

namespace probekit {

void FrameStats::Add(int decodeMs, int showMs) {
    records_.push_back({decodeMs, showMs});
    ++frames_;
    if (frames_ % kStatisticsEvery == 0) Update();
}

void FrameStats::Update() {
    long long decodeSum = 0, showSum = 0;
    for (const Record& record : records_) {
        worst_ = std::max(worst_, record.decodeMs + record.showMs);
        decodeSum += record.decodeMs;
        showSum += record.showMs;
    }
    averageDecode_ = static_cast<int>(decodeSum / frames_);
    averageShow_ = static_cast<int>(showSum / frames_);
    averageFrame_ = averageDecode_ + averageShow_;
    std::printf("total:%d, max:%d, video:%d ms, dec:%d ms, renderer:%d ms\n", frames_, worst_, averageFrame_,
                averageDecode_, averageShow_);
    std::fflush(stdout);
}

int ShowSoftwareFrame(const VideoWindowBackend& window, Handle surface, int surfaceWidth, int surfaceHeight,
                      const AVFrame* frame) {
    const int width = frame->width, height = frame->height;
    if (width <= 0 || height <= 0 || width > surfaceWidth || height > surfaceHeight) return 1;
    uint8_t* pixels = nullptr;
    int pitch = 0;
    if (window.lockSurface(surface, &pixels, &pitch) != 0) return 1;
    if (!pixels || pitch <= 0) {
        window.presentSurface(surface, width, height);  // a lock that handed out nothing is still undone
        return 1;
    }
    // Rows are copied no longer than both sides hold: a decoder's line size often exceeds
    // the picture's width, and may exceed the surface's pitch.
    auto copyPlane = [](uint8_t* to, int toPitch, const uint8_t* from, int fromPitch, int rows) {
        const size_t bytes = static_cast<size_t>(std::min(toPitch, fromPitch));
        for (int row = 0; row < rows; ++row)
            std::memcpy(to + static_cast<size_t>(row) * toPitch,
                        from + static_cast<ptrdiff_t>(row) * fromPitch, bytes);
    };
    const size_t lumaBytes = static_cast<size_t>(pitch) * surfaceHeight;
    const int chromaPitch = pitch / 2, chromaRows = (height + 1) / 2;
    copyPlane(pixels, pitch, frame->data[0], frame->linesize[0], height);
    copyPlane(pixels + lumaBytes, chromaPitch, frame->data[2], frame->linesize[2], chromaRows);
    copyPlane(pixels + lumaBytes + lumaBytes / 4, chromaPitch, frame->data[1], frame->linesize[1],
              chromaRows);
    switch (window.presentSurface(surface, width, height)) {
        case platform::kPresentOk:
            return 0;
        case platform::kPresentDeviceLost:
            return -2;
        default:
            return -3;
    }
}

namespace {

// Where a routine shows its frames: the software surface or the hardware video context.
struct ShowTarget {
    const Backend* backend = nullptr;
    Handle surface = nullptr;
    Handle context = nullptr;
};

void ShowFrame(const ShowTarget& target, const AVFrame* frame) {
    switch (frame->format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            if (target.surface)
                ShowSoftwareFrame(target.backend->window, target.surface, kBenchmarkWidth, kBenchmarkHeight,
                                  frame);
            break;
        case AV_PIX_FMT_VAAPI:
            if (target.context) target.backend->hw.renderFrame(target.context, frame);
            break;
        case AV_PIX_FMT_VDPAU:
            std::printf("AV_PIX_FMT_VDPAU video format \n");
            break;
        default:
            std::printf("unknown video format \n");
            break;
    }
}

int ElapsedMs(uint64_t from, uint64_t to) { return static_cast<int>(to - from); }

// One packet (null: drain) through the decoder, every frame it gives shown and counted.
int PacketStep(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame, const ShowTarget& target,
               FrameStats& stats) {
    const uint64_t sent = platform::MonotonicMs();
    const int result = avcodec_send_packet(codec, packet);
    if (result < 0) {
        std::printf("ffmpeg send frame failed: %d \n", result);
        return -1;
    }
    for (;;) {
        const int received = avcodec_receive_frame(codec, frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
        if (received < 0) {
            std::printf("error during decoding \n");
            return -2;
        }
        const uint64_t decoded = platform::MonotonicMs();
        ShowFrame(target, frame);
        const uint64_t shown = platform::MonotonicMs();
        stats.Add(ElapsedMs(sent, decoded), ElapsedMs(decoded, shown));
        av_frame_unref(frame);
    }
}

// The clip and its decoder, freed with the object.
struct Input {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    const AVCodec* decoder = nullptr;
    int stream = -1;
    ~Input() {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// The opening steps common to every routine: 0 or the code of the step that failed.
int OpenInput(const std::string& path, Input& input) {
    // The clip is an H.264 elementary stream by definition: nothing else is probed for.
    const AVInputFormat* h264 = av_find_input_format("h264");
    if (avformat_open_input(&input.format, path.c_str(), h264, nullptr) != 0) return 0x5001;
    if (avformat_find_stream_info(input.format, nullptr) < 0) return 0x5002;
    input.stream = av_find_best_stream(input.format, AVMEDIA_TYPE_VIDEO, -1, -1, &input.decoder, 0);
    if (input.stream < 0 || !input.decoder) return 0x5003;
    // A file of anything but H.264 still opens as a stream; it has no picture size.
    const AVCodecParameters* parameters = input.format->streams[input.stream]->codecpar;
    if (parameters->width <= 0 || parameters->height <= 0) return 0x5002;
    input.codec = avcodec_alloc_context3(input.decoder);
    if (!input.codec) return 0x5004;
    if (avcodec_parameters_to_context(input.codec, parameters) < 0) return 0x5005;
    return 0;
}

// Reads the clip to its end (at most kMaxVideoPackets video packets), then drains the decoder.
// -1 when no packet or frame can be allocated.
int DecodeLoop(Input& input, const ShowTarget& target, FrameStats& stats) {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (!packet || !frame) {
        av_packet_free(&packet);
        av_frame_free(&frame);
        return -1;
    }
    int videoPackets = 0;
    while (videoPackets < kMaxVideoPackets && av_read_frame(input.format, packet) >= 0) {
        if (packet->stream_index == input.stream) {
            PacketStep(input.codec, packet, frame, target, stats);
            ++videoPackets;
        }
        av_packet_unref(packet);
    }
    PacketStep(input.codec, nullptr, frame, target, stats);
    av_packet_free(&packet);
    av_frame_free(&frame);
    return 0;
}

AVPixelFormat WantedHwFormat(AVCodecContext* codec, const AVPixelFormat* offered) {
    const auto wanted = static_cast<AVPixelFormat>(reinterpret_cast<intptr_t>(codec->opaque));
    for (const AVPixelFormat* f = offered; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == wanted) return wanted;
    }
    return AV_PIX_FMT_NONE;
}

int SoftwareRoutine(const Backend& backend, Handle window, FrameStats& stats) {
    Input input;
    if (const int opened = OpenInput("benchmark.h264", input); opened != 0) return opened;
    if (avcodec_open2(input.codec, input.decoder, nullptr) < 0) return 0x4006;
    if (!window) return -2;
    ShowTarget target;
    target.backend = &backend;
    if (backend.window.openSurface(window, kBenchmarkWidth, kBenchmarkHeight, &target.surface) != 0)
        return -3;
    const int looped = DecodeLoop(input, target, stats);
    backend.window.closeSurface(target.surface);
    return looped;
}

int HardwareRoutine(const Backend& backend, Handle window, FrameStats& stats) {
    Input input;
    if (const int opened = OpenInput("benchmark.h264", input); opened != 0) return opened;
    if (av_hwdevice_find_type_by_name("vaapi") == AV_HWDEVICE_TYPE_NONE) return -2;
    ShowTarget target;
    target.backend = &backend;
    const int created = backend.hw.createContext(window, kBenchmarkWidth, kBenchmarkHeight, &target.context);
    if (created != 0) return created;
    int result = 0;
    if (backend.hw.attachContext(target.context, input.codec) != 0) {
        result = -1;
    } else if (avcodec_open2(input.codec, input.decoder, nullptr) < 0) {
        result = 0x5006;
    } else {
        result = DecodeLoop(input, target, stats);
    }
    // The codec context holds the device's pictures: it goes before the context does.
    avcodec_free_context(&input.codec);
    backend.hw.releaseContext(target.context);
    return result;
}

int TypedDeviceRoutine(const Backend& backend, const std::string& clip, FrameStats& stats) {
    Input input;
    if (const int opened = OpenInput(clip, input); opened != 0) return opened;
    const AVHWDeviceType type = av_hwdevice_find_type_by_name("vdpau");
    const AVPixelFormat format = type == AV_HWDEVICE_TYPE_VDPAU ? AV_PIX_FMT_VDPAU : AV_PIX_FMT_NONE;
    input.codec->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(format));
    input.codec->get_format = WantedHwFormat;
    AVBufferRef* device = nullptr;
    if (type == AV_HWDEVICE_TYPE_NONE || backend.hw.openTypedDevice("vdpau", &device) != 0) {
        std::fprintf(stderr, "Failed to create specified HW device.\n");
        return 0x5008;
    }
    input.codec->hw_device_ctx = device;  // the codec context owns the reference now
    if (avcodec_open2(input.codec, input.decoder, nullptr) < 0) return 0x5006;
    return DecodeLoop(input, ShowTarget{&backend, nullptr, nullptr}, stats);
}

// The caller's thread owns the window and runs its loop; the decode thread runs `routine`
// and closes the window when it has finished, which ends the loop.
template <typename Routine>
int RunWithWindow(bool showWindow, FrameStats& stats, Routine routine) {
    const Backend& backend = CurrentBackend();
    Handle window = backend.window.open("Video", "RenderWindow", 1280, 720);
    int result = -1;
    std::thread decoder;
    try {
        decoder = std::thread([&] {
            result = routine(backend, window, stats);
            if (window) backend.window.postClose(window);
        });
    } catch (const std::system_error&) {
        if (window) backend.window.close(window);
        return -1;
    }
    if (window) {
        if (showWindow) backend.window.show(window);
        backend.window.runLoop(window);
    }
    decoder.join();
    if (window) backend.window.close(window);
    return result;
}

}  // namespace
}  // namespace probekit

extern "C" PROBEKIT_API int TestVideoPerformance(int* worstMs, int* averageFrameMs, int* averageDecodeMs,
                                                 int* averageShowMs, int useDxva2) {
    probekit::FrameStats stats;
    const int result = probekit::RunWithWindow(
        false, stats,
        [useDxva2](const probekit::Backend& backend, probekit::Handle window, probekit::FrameStats& s) {
            return useDxva2 ? probekit::HardwareRoutine(backend, window, s)
                            : probekit::SoftwareRoutine(backend, window, s);
        });
    if (worstMs) *worstMs = stats.worst();
    if (averageFrameMs) *averageFrameMs = stats.averageFrame();
    if (averageDecodeMs) *averageDecodeMs = stats.averageDecode();
    if (averageShowMs) *averageShowMs = stats.averageShow();
    return result;
}

extern "C" PROBEKIT_API int TestD11VAPerformance(void) {
    probekit::FrameStats stats;
    const std::string clip = probekit::HardwareClipPath();
    return probekit::RunWithWindow(
        true, stats, [&clip](const probekit::Backend& backend, probekit::Handle, probekit::FrameStats& s) {
            return probekit::TypedDeviceRoutine(backend, clip, s);
        });
}
