// The player's video path end to end: a moving test pattern encoded as the remote machine
// streams it (libx264, zero latency, no B-frames), cut into video datagrams, fed through the
// depacketizer, the frame queue, the decode thread and the renderer into an offscreen window.
//
// For each size it prints the time from a frame's last datagram to its picture being on
// screen beside the bare libavcodec decode time of the same frames, and the frame rate the
// path sustains: paced at 60 fps as a stream arrives, and fed as fast as it takes frames.
//
//   player_bench [frames]     (default 300 per size)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "PlayerCounters.h"
#include "RtpVideoDepacketizer.h"
#include "RtpVideoQueue.h"
#include "VideoPlayer.h"
#include "platform/PlayerWindow.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFps = 60;
constexpr int kWindowWidth = 1920, kWindowHeight = 1080;

struct Unit {
    std::vector<uint8_t> bytes;
    bool key = false;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A gradient with a bar and a block that move every frame, so that every frame has changes.
void Paint(AVFrame* f, int n) {
    for (int y = 0; y < f->height; ++y) {
        uint8_t* row = f->data[0] + y * f->linesize[0];
        for (int x = 0; x < f->width; ++x) {
            const bool bar = ((x + n * 8) / 64) % 8 == 0;
            const bool block =
                std::abs(x - (n * 13) % f->width) < 80 && std::abs(y - (n * 7) % f->height) < 80;
            row[x] = block ? 235 : bar ? 200 : static_cast<uint8_t>(16 + (x + y + n) % 200);
        }
    }
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < f->height / 2; ++y) {
            uint8_t* row = f->data[plane] + y * f->linesize[plane];
            for (int x = 0; x < f->width / 2; ++x)
                row[x] = static_cast<uint8_t>(64 + (x * plane + y + n) % 128);
        }
    }
}

std::vector<Unit> Encode(int width, int height, int frames) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        std::fprintf(stderr, "no libx264 encoder\n");
        std::exit(1);
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, kFps};
    c->framerate = AVRational{kFps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = 240;
    c->max_b_frames = 0;
    c->bit_rate = 15'000'000;  // the player's usual start rate
    c->rc_max_rate = c->bit_rate;
    c->rc_buffer_size = static_cast<int>(c->bit_rate / kFps * 2);
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "x264-params", "repeat-headers=1", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) std::exit(1);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    std::vector<Unit> units;
    for (int n = 0; n < frames; ++n) {
        av_frame_make_writable(frame);
        Paint(frame, n);
        frame->pts = n;
        avcodec_send_frame(c, frame);
        Unit unit;
        while (avcodec_receive_packet(c, packet) == 0) {
            unit.bytes.insert(unit.bytes.end(), packet->data, packet->data + packet->size);
            unit.key = unit.key || (packet->flags & AV_PKT_FLAG_KEY);
            av_packet_unref(packet);
        }
        units.push_back(std::move(unit));
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return units;
}

// The datagrams of one frame: 17-byte header (frame number, packet index, packet count, ten
// unread bytes, type) and up to 1007 bytes of the frame each.
std::vector<std::vector<uint8_t>> Cut(const Unit& unit, uint16_t number) {
    const size_t count = (unit.bytes.size() + kVideoSliceSize - 1) / kVideoSliceSize;
    std::vector<std::vector<uint8_t>> datagrams;
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = i * kVideoSliceSize;
        const size_t length = std::min<size_t>(kVideoSliceSize, unit.bytes.size() - offset);
        std::vector<uint8_t> d(kVideoPacketHeader + length, 0);
        d[0] = static_cast<uint8_t>(number);
        d[1] = static_cast<uint8_t>(number >> 8);
        d[2] = static_cast<uint8_t>(i);
        d[3] = static_cast<uint8_t>(i >> 8);
        d[4] = static_cast<uint8_t>(count);
        d[5] = static_cast<uint8_t>(count >> 8);
        d[16] = unit.key ? kVideoKeyFrame : 1;
        std::memcpy(d.data() + kVideoPacketHeader, unit.bytes.data() + offset, length);
        datagrams.push_back(std::move(d));
    }
    return datagrams;
}

struct Percentiles {
    double median = 0, p99 = 0;
};
Percentiles Of(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Decoding alone, with the decoder set up as the player sets up its software decoder.
std::vector<double> BareDecode(const std::vector<Unit>& units) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = 0;
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<double> times;
    for (const Unit& unit : units) {
        const Clock::time_point start = Clock::now();
        packet->data = const_cast<uint8_t*>(unit.bytes.data());
        packet->size = static_cast<int>(unit.bytes.size());
        avcodec_send_packet(c, packet);
        bool got = false;
        while (avcodec_receive_frame(c, frame) == 0) {
            got = true;
            av_frame_unref(frame);
        }
        if (got) times.push_back(Ms(Clock::now() - start));
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    return times;
}

struct Run {
    std::vector<double> latencies;  // last datagram fed -> picture on screen, ms
    int shown = 0;
    double seconds = 0;
};

// Feeds every frame's datagrams through a depacketizer into the player's queue, paced at
// 60 fps or as fast as the decode side takes them, while this thread runs the window.
Run Play(platform::PlayerWindow* window, const std::vector<Unit>& units, bool paced) {
    Counters().waitKeyFrame = 1;
    std::vector<Clock::time_point> fed(units.size()), shown(units.size());
    std::vector<bool> seen(units.size(), false);
    std::mutex mutex;
    std::atomic<int> shownCount{0};
    SetVideoStageObserver([&](const VideoFrameStages& stages) {
        const int64_t sequence = stages.sequence;
        if (sequence < 0 || sequence >= static_cast<int64_t>(units.size())) return;
        std::lock_guard<std::mutex> lock(mutex);
        shown[sequence] = Clock::now();
        seen[sequence] = true;
        ++shownCount;
    });
    std::vector<std::vector<std::vector<uint8_t>>> datagrams;
    for (size_t i = 0; i < units.size(); ++i) datagrams.push_back(Cut(units[i], static_cast<uint16_t>(i)));

    Run run;
    Clock::time_point start;
    std::thread feeder([&] {
        VideoDepacketizer* depacketizer = NewVideoDepacketizer(VideoPlayerQueue());
        start = Clock::now();
        for (size_t i = 0; i < units.size(); ++i) {
            if (paced) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 * i / kFps));
            } else {
                // As fast as frames are taken: keep at most two waiting.
                while (VideoQueueCount(VideoPlayerQueue()) > 1)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            const auto& packets = datagrams[i];
            for (size_t p = 0; p < packets.size(); ++p) {
                auto* copy = static_cast<uint8_t*>(std::malloc(packets[p].size()));
                std::memcpy(copy, packets[p].data(), packets[p].size());
                if (p + 1 == packets.size()) {
                    std::lock_guard<std::mutex> lock(mutex);
                    fed[i] = Clock::now();
                }
                DepacketizeVideo(static_cast<int>(packets[p].size()), depacketizer, copy);
            }
        }
        // The last pictures come within a few frames.
        for (int wait = 0; wait < 2000 && VideoQueueCount(VideoPlayerQueue()) > 0; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        FreeVideoDepacketizer(depacketizer);
        platform::PostQuitMessage(window, 0);
    });
    platform::RunMessageLoop(window);
    feeder.join();
    SetVideoStageObserver(nullptr);

    std::lock_guard<std::mutex> lock(mutex);
    Clock::time_point last = start;
    for (size_t i = 0; i < units.size(); ++i) {
        if (!seen[i]) continue;
        run.latencies.push_back(Ms(shown[i] - fed[i]));
        last = std::max(last, shown[i]);
    }
    run.shown = shownCount;
    run.seconds = Ms(last - start) / 1000.0;
    return run;
}

// A window that stays open between runs: closing it is not part of the measurement.
intptr_t KeepOpen(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                  void*) {
    if (message == platform::kMessageClose) return 0;
    return platform::DefaultWindowProcedure(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    av_log_set_level(AV_LOG_ERROR);
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);

    platform::PlayerWindowOptions options;
    options.title = "player_bench";
    options.width = kWindowWidth;
    options.height = kWindowHeight;
    options.procedure = KeepOpen;
    platform::PlayerWindow* window = platform::CreatePlayerWindow(options);
    if (!window) return 1;
    platform::ShowPlayerWindow(window);

    // The remote machine's video port: takes the channel's feedback, sends nothing.
    const int sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(sink, reinterpret_cast<sockaddr*>(&address), &size);
    const int port = ntohs(address.sin_port);

    std::printf("%d frames per size, window %dx%d (offscreen), picture centred at its own size\n", frames,
                kWindowWidth, kWindowHeight);
    std::printf("%-10s %-7s %26s %22s %24s\n", "size", "run", "last datagram->screen ms", "bare decode ms",
                "shown / fps sustained");
    std::printf("%-10s %-7s %12s %13s %10s %11s\n", "", "", "median", "p99", "median", "p99");
    const struct { int width, height; } sizes[] = {{1280, 720}, {1920, 1080}};
    for (const auto& s : sizes) {
        const std::vector<Unit> units = Encode(s.width, s.height, frames);
        const Percentiles bare = Of(BareDecode(units));
        for (bool paced : {true, false}) {
            static int hevc = 0, hwDecode = 0;
            hevc = 0;
            hwDecode = 0;
            SetupVideoPlayer(s.height, s.width, window, &hevc, &hwDecode, 0, 0, 2, nullptr, nullptr);
            if (StartVideoPlayer(20190222, "127.0.0.1", port) != 0) {
                std::fprintf(stderr, "the video player did not start\n");
                return 1;
            }
            const Run run = Play(window, units, paced);
            CloseVideoPlayer();
            const Percentiles latency = Of(run.latencies);
            char label[32];
            std::snprintf(label, sizeof label, "%dx%d", s.width, s.height);
            std::printf("%-10s %-7s %12.2f %13.2f %10.2f %11.2f %9d / %6.1f\n", label,
                        paced ? "60 fps" : "flat out", latency.median, latency.p99, bare.median, bare.p99,
                        run.shown, run.seconds > 0 ? run.shown / run.seconds : 0.0);
        }
    }
    close(sink);
    platform::ReleasePlayerWindow(window);
    return 0;
}
