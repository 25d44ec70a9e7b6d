// What the pipe link and the bitrate control talk to, for their tests: a session whose
// operations record what they are asked, a test clock, and CoreLink's end of the two pipes.
// Every wait has a time-out, so a link that misbehaves fails a test instead of hanging it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/PlayerParams.h"
#include "platform/Clock.h"
#include "platform/NamedPipe.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/CommuPipe.h"
#include "session/StreamPlayerV0901.h"
#include "testbed/WaitStretch.h"

namespace pipetest {

constexpr auto kWait = testbed::Stretched(std::chrono::seconds(5));

// A session that records its control messages, display modes and window posts as lines such
// as "control 1 15 0", "dismode 2" and "post 16 255 0". Its pipe send goes to the real link,
// or, with recordPipe, is recorded too: "pipe 24 -1 15000", the statistics samples apart.
class FakeSession : public PlayerSession {
  public:
    explicit FakeSession(bool recordPipe = false) : recordPipe_(recordPipe), params_(new PlayerParams()) {
        params = params_.get();
        operations = &kOperations;
        SetCommuPipeWindowPosterForTesting(
            [this](platform::PlayerWindow*, uint32_t message, uintptr_t wparam, intptr_t lparam) {
                Record("post " + std::to_string(message) + " " + std::to_string(wparam) + " " +
                       std::to_string(lparam));
                return true;
            });
    }
    ~FakeSession() { SetCommuPipeWindowPosterForTesting(nullptr); }
    FakeSession(const FakeSession&) = delete;
    FakeSession& operator=(const FakeSession&) = delete;

    // Waits until `done` holds for the lines recorded so far.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return done(lines_); });
    }
    bool WaitForLine(const std::string& line) {
        return WaitFor([&](const std::vector<std::string>& lines) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    bool WaitForSamples(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return samples_.size() >= count; });
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<protocol::PsTrackData> Samples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }

    std::atomic<int> controlResult{0};

  private:
    static FakeSession* Of(PlayerSession* session) { return static_cast<FakeSession*>(session); }

    void Record(std::string line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(std::move(line));
        }
        changed_.notify_all();
    }

    static int PipeSend(PlayerSession* session, int type, int value1, int value2, int value3, int value4,
                        int length, const uint8_t* payload) {
        FakeSession* self = Of(session);
        if (!self->recordPipe_)
            return SendCommuPipeMessage(type, value1, value2, value3, value4, length, payload);
        if (type == protocol::COMMU_STATS) {
            EXPECT_EQ(length, static_cast<int>(protocol::kPsTrackDataSize));
            std::array<uint8_t, protocol::kPsTrackDataSize> bytes{};
            std::copy(payload, payload + std::min<size_t>(length, bytes.size()), bytes.begin());
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->samples_.push_back(protocol::DecodePsTrackData(bytes));
            }
            self->changed_.notify_all();
        } else {
            self->Record("pipe " + std::to_string(type) + " " + std::to_string(value1) + " " +
                         std::to_string(value2));
        }
        return 0;
    }
    static int ControlSend(PlayerSession* session, int subCode, int value1, int value2) {
        Of(session)->Record("control " + std::to_string(subCode) + " " + std::to_string(value1) + " " +
                            std::to_string(value2));
        return Of(session)->controlResult.load();
    }
    static void SetDisplayMode(PlayerSession* session, int mode) {
        Of(session)->Record("dismode " + std::to_string(mode));
    }
    static int Start(PlayerSession*, PlayerParams*) { return 0; }
    static void Stop(PlayerSession*) {}
    static int Input(PlayerSession*, int, int64_t, int) { return 0; }
    static int Reserved(PlayerSession*) { return 0; }

    static constexpr SessionOperations kOperations = {Start,       Stop,           Input,   PipeSend,
                                                      ControlSend, SetDisplayMode, Reserved};

    const bool recordPipe_;
    std::unique_ptr<PlayerParams> params_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<protocol::PsTrackData> samples_;
};

// MonotonicMs() under the test's control.
class FakeClock {
  public:
    FakeClock() {
        platform::SetClockForTesting([this] { return now_.load(); });
    }
    ~FakeClock() { platform::SetClockForTesting(nullptr); }
    void Advance(uint64_t ms) { now_ += ms; }
    uint64_t Now() const { return now_.load(); }

  private:
    std::atomic<uint64_t> now_{1000000};
};

// The pipes live in a runtime folder of the test's own, so tests in parallel never meet.
class PrivatePipeFolder {
  public:
    PrivatePipeFolder() {
        if (const char* old = getenv("XDG_RUNTIME_DIR")) saved_ = old;
        std::string pattern = (std::filesystem::temp_directory_path() / "pipe_runtime_XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    ~PrivatePipeFolder() {
        if (saved_) {
            setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        std::filesystem::remove_all(folder_);
    }

  private:
    std::string folder_;
    std::optional<std::string> saved_;
};

// CoreLink's end: serves both pipes, reads what the player sends on a thread of its own (once
// asked to) and writes commands.
class FakeCoreLink {
  public:
    FakeCoreLink()
        : fromPlayer_(platform::PipeServer::Create(protocol::kPlayerToCoreLinkPipe)),
          toPlayer_(platform::PipeServer::Create(protocol::kCoreLinkToPlayerPipe)) {
        EXPECT_TRUE(fromPlayer_ && toPlayer_);
    }
    ~FakeCoreLink() {
        cancel_.Cancel();
        if (reader_.joinable()) reader_.join();
    }

    // Takes the player, who opens its writing pipe first.
    bool Accept() {
        return fromPlayer_ && toPlayer_ &&
               fromPlayer_->Accept(5000, &cancel_, readPipe_) == platform::PipeResult::Ok &&
               toPlayer_->Accept(5000, &cancel_, writePipe_) == platform::PipeResult::Ok;
    }

    void StartReading() {
        reader_ = std::thread([this] {
            std::vector<uint8_t> bytes;
            while (readPipe_->Read(bytes, protocol::kCoreLinkReadLimit, &cancel_) ==
                   platform::PipeResult::Ok) {
                auto message = protocol::DecodePipeMessage(bytes.data(), bytes.size());
                if (!message) continue;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.push_back(std::move(*message));
                }
                changed_.notify_all();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            changed_.notify_all();
        });
    }

    // The next message the player sent, in order.
    std::optional<protocol::PlayerPipeMessage> Next() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kWait, [this] { return !received_.empty(); })) return std::nullopt;
        protocol::PlayerPipeMessage message = std::move(received_.front());
        received_.pop_front();
        return message;
    }

    // True once the player's side of the link is gone.
    bool WaitForEnd() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kWait, [this] { return ended_; });
    }

    void Send(int16_t type, int32_t value1, int32_t value2 = 0) {
        protocol::PlayerPipeMessage message;
        message.type = type;
        message.value1 = value1;
        message.value2 = value2;
        SendBytes(protocol::EncodePipeMessage(message));
    }
    void SendBytes(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(writePipe_->Write(bytes.data(), bytes.size(), &cancel_), platform::PipeResult::Ok);
    }

    // Drops the pipe the player writes to.
    void CloseReadPipe() { readPipe_->Shutdown(); }

    // Drops both connections, as a CoreLink that ends or crashes does.
    void Disconnect() {
        readPipe_->Shutdown();
        writePipe_->Shutdown();
    }

  private:
    std::unique_ptr<platform::PipeServer> fromPlayer_, toPlayer_;
    std::unique_ptr<platform::PipeConnection> readPipe_, writePipe_;
    platform::PipeCancel cancel_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<protocol::PlayerPipeMessage> received_;
    bool ended_ = false;
};

}  // namespace pipetest
