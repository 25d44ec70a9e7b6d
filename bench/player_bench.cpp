// The player's video path end to end, at 60 fps as a stream arrives: each frame's datagrams
// are sent over loopback UDP to the video channel's socket and go through the receive thread,
// the depacketizer, the frame queue, the decode thread and the window's thread into an
// offscreen window.
//
// Two streams per size: the remote machine's light test pattern, and one as heavy as a game
// (about 20 Mbit/s: grain over the whole picture, a panning background and moving blocks).
// For each it prints where a frame's time goes, from its last datagram to its picture on
// screen, beside the bare decode time (the same frames at the same pace through a decoder set
// up as the player's, nothing else) and the bare draw time (upload and present of those
// pictures, each on screen before the next frame is decoded, nothing else), and ends with one
// line per stream:
//
//   player_bench <name> latency median <ms> p99 <ms> decode <ms> draw <ms> ratio <r>
//
// where decode and draw are the bare medians and r = latency median / (decode + draw).
//
//   player_bench [frames]     (default 3000 per stream; a p99 then skips the 30 worst frames)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "base/PlayerCounters.h"
#include "platform/PlayerWindow.h"
#include "platform/VideoSurface.h"
#include "testbed/VideoStream.h"
#include "video/RtpVideoDepacketizer.h"
#include "video/VideoPlayer.h"

namespace {

using Clock = std::chrono::steady_clock;
using testbed::EncodedFrame;
constexpr int kFps = 60;
constexpr int kWindowWidth = 1920, kWindowHeight = 1080;
constexpr int kGameKbps = 20000;

double Ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

struct Percentiles {
    double median = 0, p99 = 0;
};
// Nearest rank: the p99 of 3000 samples is the 30th worst.
Percentiles Of(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const auto rank = [&](double p) {
        const size_t r = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.999999);
        return v[std::clamp<size_t>(r, 1, v.size()) - 1];
    };
    return {rank(50), rank(99)};
}

// ---- The heavy stream ----

// Luma and chroma textures twice the picture's size, panned across a frame at a time, with
// fresh grain on top: what a game's camera and film grain cost an encoder.
class GamePainter {
  public:
    GamePainter(int width, int height) : width_(width), height_(height) {
        std::mt19937 random(12345);
        luma_.resize(static_cast<size_t>(4) * width * height);
        for (size_t i = 0; i < luma_.size(); ++i) {
            const size_t x = i % (2 * width), y = i / (2 * width);
            luma_[i] = static_cast<uint8_t>(60 + (x * 3 + y * 5) % 120 + random() % 24);
        }
        chroma_.resize(luma_.size() / 4);
        for (uint8_t& c : chroma_) c = static_cast<uint8_t>(100 + random() % 56);
        grain_.resize(static_cast<size_t>(width) * height + 65536);
        for (uint8_t& g : grain_) g = static_cast<uint8_t>(random() % 17);
    }

    void Paint(AVFrame* f, int n) {
        const int dx = (n * 7) % width_, dy = (n * 3) % height_;
        const uint8_t* grain = grain_.data() + (static_cast<size_t>(n) * 7919) % 65536;
        for (int y = 0; y < height_; ++y) {
            const uint8_t* from = luma_.data() + static_cast<size_t>(y + dy) * 2 * width_ + dx;
            const uint8_t* g = grain + static_cast<size_t>(y) * width_;
            uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
            for (int x = 0; x < width_; ++x) row[x] = static_cast<uint8_t>(from[x] + g[x]);
        }
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = 0; y < height_ / 2; ++y) {
                const uint8_t* from =
                    chroma_.data() + static_cast<size_t>(y + dy / 2) * width_ + dx / 2 + (plane - 1) * 16;
                std::memcpy(f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane], from,
                            static_cast<size_t>(width_) / 2);
            }
        }
        // Blocks that move their own way.
        for (int b = 0; b < 6; ++b) {
            const int size = height_ / 8;
            const int bx = (n * (5 + 3 * b) + b * 311) % (width_ - size);
            const int by = (n * (2 + b) + b * 97) % (height_ - size);
            for (int y = by; y < by + size; ++y)
                std::memset(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0] + bx, 40 + 35 * b, size);
        }
    }

  private:
    int width_, height_;
    std::vector<uint8_t> luma_, chroma_, grain_;
};

// As the remote machine encodes (libx264, ultrafast, zero latency, no B-frames, parameter
// sets before every key frame, a key frame every 2 s), at a game's rate.
std::vector<EncodedFrame> EncodeGame(int width, int height, int frames) {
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
    c->gop_size = 2 * kFps;
    c->max_b_frames = 0;
    c->bit_rate = int64_t{kGameKbps} * 1000;
    c->rc_max_rate = c->bit_rate;
    c->rc_buffer_size = static_cast<int>(c->bit_rate / kFps * 4);
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "x264-params", "repeat-headers=1", 0);
    if (avcodec_open2(c, codec, nullptr) < 0) std::exit(1);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    GamePainter painter(width, height);
    std::vector<EncodedFrame> units;
    for (int n = 0; n < frames; ++n) {
        av_frame_make_writable(frame);
        painter.Paint(frame, n);
        frame->pts = n;
        avcodec_send_frame(c, frame);
        EncodedFrame unit;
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

double Mbps(const std::vector<EncodedFrame>& units) {
    double bytes = 0;
    for (const EncodedFrame& unit : units) bytes += static_cast<double>(unit.bytes.size());
    return units.empty() ? 0 : bytes * 8 * kFps / static_cast<double>(units.size()) / 1e6;
}

// ---- Bare decode and bare draw ----

// Runs `work` on a thread of its own while this thread runs the window; `work` ends the loop.
void WithWindow(platform::PlayerWindow* window, const std::function<void()>& work) {
    std::thread worker([&] {
        work();
        platform::PostQuitMessage(window, 0);
    });
    platform::RunMessageLoop(window);
    worker.join();
}

struct BareTimes {
    std::vector<double> decode, draw, upload, present;
};

// The same frames at the same pace, with nothing of the path between the steps: a decoder set
// up as the player's software decoder, and each picture handed to the window's surface, the
// next frame only once it is on screen. Decode is the decoder's time for a frame; draw the
// window thread's time from taking the picture to presenting it.
BareTimes BareDecodeAndDraw(platform::PlayerWindow* window, const std::vector<EncodedFrame>& units) {
    BareTimes times;
    platform::VideoSurface* surface = platform::CreateVideoSurface(window, 2);
    std::mutex mutex;
    std::condition_variable shown;
    int64_t presented = -1;
    platform::SetPresentObserver(surface, [&](const platform::PresentedPicture& p) {
        std::lock_guard<std::mutex> lock(mutex);
        times.draw.push_back(Ms(p.presentedNs - p.takenNs));
        times.upload.push_back(Ms(p.uploadedNs - p.takenNs));
        times.present.push_back(Ms(p.presentedNs - p.uploadedNs));
        presented = p.tag;
        shown.notify_all();
    });
    WithWindow(window, [&] {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        c->thread_type = FF_THREAD_SLICE;
        c->thread_count = 0;
        avcodec_open2(c, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < units.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 * i / kFps));
            const Clock::time_point began = Clock::now();
            packet->data = const_cast<uint8_t*>(units[i].bytes.data());
            packet->size = static_cast<int>(units[i].bytes.size());
            avcodec_send_packet(c, packet);
            if (avcodec_receive_frame(c, frame) != 0) continue;
            times.decode.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
            platform::Picture picture;
            picture.width = frame->width;
            picture.height = frame->height;
            picture.tag = static_cast<int64_t>(i);
            for (int plane = 0; plane < 3; ++plane) {
                picture.planes[plane] = frame->data[plane];
                picture.pitches[plane] = frame->linesize[plane];
            }
            picture.owner =
                std::shared_ptr<const void>(av_frame_clone(frame), [](AVFrame* f) { av_frame_free(&f); });
            av_frame_unref(frame);
            platform::SubmitPicture(surface, picture);
            std::unique_lock<std::mutex> lock(mutex);
            shown.wait_for(lock, std::chrono::seconds(2),
                           [&] { return presented == static_cast<int64_t>(i); });
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&c);
    });
    platform::DestroyVideoSurface(surface);
    return times;
}

// ---- The player's path ----

struct Stage {
    const char* name;
    std::vector<double> ms;
};

struct PathRun {
    std::vector<double> latency;  // last datagram -> on screen
    std::vector<Stage> stages;
    size_t shown = 0;
};

// The remote machine's video port: a socket that learns the channel's address from its first
// feedback and then sends it every frame's datagrams, paced at 60 fps.
class VideoPort {
  public:
    VideoPort() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        const int buffer = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    ~VideoPort() { close(fd_); }
    int Port() const { return port_; }

    // The player's address, from the next feedback packet.
    bool LearnPlayer() {
        timeval wait{2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        uint8_t feedback[64];
        socklen_t size = sizeof player_;
        return recvfrom(fd_, feedback, sizeof feedback, 0, reinterpret_cast<sockaddr*>(&player_), &size) ==
               kVideoFeedbackSize;
    }
    void Send(const std::vector<uint8_t>& datagram) {
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&player_),
               sizeof player_);
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    sockaddr_in player_{};
};

PathRun PlayThroughPlayer(platform::PlayerWindow* window, const std::vector<EncodedFrame>& units, int width,
                          int height) {
    std::vector<std::vector<std::vector<uint8_t>>> datagrams;
    for (size_t i = 0; i < units.size(); ++i)
        datagrams.push_back(testbed::CutIntoDatagrams(units[i], static_cast<uint16_t>(i)));

    VideoPort port;
    static int hevc = 0, hwDecode = 0;
    hevc = hwDecode = 0;
    Counters().waitKeyFrame = 1;
    SetupVideoPlayer(height, width, window, &hevc, &hwDecode, 0, 0, 2, nullptr, nullptr);
    if (StartVideoPlayer(20190222, "127.0.0.1", port.Port()) != 0 || !port.LearnPlayer()) {
        std::fprintf(stderr, "the video player did not start\n");
        std::exit(1);
    }

    std::mutex mutex;
    std::vector<VideoFrameStages> seen;
    SetVideoStageObserver([&](const VideoFrameStages& stages) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(stages);
    });
    WithWindow(window, [&] {
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < units.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 * i / kFps));
            for (const auto& datagram : datagrams[i]) port.Send(datagram);
        }
        // The last pictures come within a few frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    SetVideoStageObserver(nullptr);
    CloseVideoPlayer();

    PathRun run;
    run.stages = {{"datagram->assembled", {}},
                  {"assembled->queued", {}},
                  {"queued->decoding", {}},
                  {"decode", {}},
                  {"decoded->taken", {}},
                  {"upload", {}},
                  {"present", {}}};
    std::lock_guard<std::mutex> lock(mutex);
    for (const VideoFrameStages& s : seen) {
        const int64_t steps[] = {s.arrival.lastDatagram,
                                 s.arrival.assembled,
                                 s.arrival.queued,
                                 s.decodeStart,
                                 s.decodeEnd,
                                 s.taken,
                                 s.uploaded,
                                 s.presented};
        run.latency.push_back(Ms(s.presented - s.arrival.lastDatagram));
        for (size_t i = 0; i + 1 < std::size(steps); ++i)
            run.stages[i].ms.push_back(Ms(steps[i + 1] - steps[i]));
    }
    run.shown = seen.size();
    return run;
}

// A window that stays open between runs: closing it is not part of the measurement.
intptr_t KeepOpen(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                  void*) {
    if (message == platform::kMessageClose) return 0;
    return platform::DefaultWindowProcedure(window, message, wparam, lparam);
}

struct Summary {
    std::string name;
    Percentiles latency, decode, draw;
};

// The stream in stretches of about ten seconds, each starting at a key frame.
std::vector<std::vector<EncodedFrame>> Stretches(const std::vector<EncodedFrame>& units) {
    std::vector<std::vector<EncodedFrame>> stretches;
    for (const EncodedFrame& unit : units) {
        if (stretches.empty() || (unit.key && stretches.back().size() >= 10 * kFps)) stretches.emplace_back();
        stretches.back().push_back(unit);
    }
    return stretches;
}

template <typename T>
void Append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The bare steps and the player's path take turns over the stream, a stretch each, so that
// both meet the same load of a shared machine.
Summary Measure(platform::PlayerWindow* window, const std::string& name,
                const std::vector<EncodedFrame>& units, int width, int height) {
    BareTimes bare;
    PathRun run;
    for (const std::vector<EncodedFrame>& stretch : Stretches(units)) {
        const BareTimes b = BareDecodeAndDraw(window, stretch);
        Append(bare.decode, b.decode);
        Append(bare.draw, b.draw);
        Append(bare.upload, b.upload);
        Append(bare.present, b.present);
        const PathRun r = PlayThroughPlayer(window, stretch, width, height);
        Append(run.latency, r.latency);
        if (run.stages.empty())
            run.stages = r.stages;
        else
            for (size_t i = 0; i < r.stages.size(); ++i) Append(run.stages[i].ms, r.stages[i].ms);
        run.shown += r.shown;
    }
    const Percentiles decode = Of(bare.decode);
    Summary summary{name, Of(run.latency), decode, Of(bare.draw)};

    std::printf("\n%s: %dx%d, %.1f Mbit/s, %zu frames sent, %zu shown\n", name.c_str(), width, height,
                Mbps(units), units.size(), run.shown);
    std::printf("  %-26s %8s %8s\n", "ms", "median", "p99");
    for (const Stage& stage : run.stages) {
        const Percentiles p = Of(stage.ms);
        std::printf("  %-26s %8.2f %8.2f\n", stage.name, p.median, p.p99);
    }
    std::printf("  %-26s %8.2f %8.2f\n", "last datagram->on screen", summary.latency.median,
                summary.latency.p99);
    std::printf("  %-26s %8.2f %8.2f\n", "bare decode", decode.median, decode.p99);
    const Percentiles upload = Of(bare.upload), present = Of(bare.present);
    std::printf("  %-26s %8.2f %8.2f  (upload %.2f, present %.2f)\n", "bare draw", summary.draw.median,
                summary.draw.p99, upload.median, present.median);
    std::fflush(stdout);
    return summary;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3000;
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

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::printf(
        "player_bench: %d frames per stream at %d fps, window %dx%d (offscreen), pictures centred at "
        "their own size, on %d processors\n",
        frames, kFps, kWindowWidth, kWindowHeight, CPU_COUNT(&cpus));
    std::vector<Summary> summaries;
    const struct { int width, height; } sizes[] = {{1280, 720}, {1920, 1080}};
    for (const auto& s : sizes) {
        const std::string size = std::to_string(s.height) + "p60";
        summaries.push_back(Measure(window, "pattern-" + size,
                                    testbed::EncodeTestStream(s.width, s.height, kFps, frames), s.width,
                                    s.height));
        summaries.push_back(
            Measure(window, "game-" + size, EncodeGame(s.width, s.height, frames), s.width, s.height));
    }
    std::printf("\n");
    for (const Summary& s : summaries) {
        const double bare = s.decode.median + s.draw.median;
        std::printf("player_bench %s latency median %.2f p99 %.2f decode %.2f draw %.2f ratio %.2f\n",
                    s.name.c_str(), s.latency.median, s.latency.p99, s.decode.median, s.draw.median,
                    bare > 0 ? s.latency.median / bare : 0.0);
    }
    platform::ReleasePlayerWindow(window);
    return 0;
}
