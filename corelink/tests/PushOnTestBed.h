// White-box tests of the push channel and its dispatcher: a session on the test bed whose
// stored event callback records every event, from whichever of CoreLink's threads it comes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "SessionOnTestBed.h"
#include "core/Callbacks.h"
#include "core/Workers.h"
#include "push/PushChannel.h"

struct PushEvent {
    int code;
    int value1;
    int value2;
};

class PushEventRecorder {
  public:
    static PushEventRecorder& Instance() {
        static PushEventRecorder recorder;
        return recorder;
    }

    // The stored callback: records and declines.
    static int Record(int code, const void*, int, int value1, int value2) {
        PushEventRecorder& self = Instance();
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            self.events_.push_back(PushEvent{code, value1, value2});
        }
        self.changed_.notify_all();
        return 1;
    }

    std::vector<PushEvent> Of(int code) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<PushEvent> found;
        for (const PushEvent& event : events_) {
            if (event.code == code) found.push_back(event);
        }
        return found;
    }

    bool WaitFor(int code, size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            size_t seen = 0;
            for (const PushEvent& event : events_) seen += event.code == code ? 1 : 0;
            return seen >= count;
        });
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<PushEvent> events_;
};

class PushOnTestBed : public SessionOnTestBed {
  protected:
    static constexpr auto kWait = std::chrono::seconds(5);

    void SetUp() override {
        SessionOnTestBed::SetUp();
        PushEventRecorder::Instance().Clear();
        corelink::Callbacks().event = &PushEventRecorder::Record;
    }

    void TearDown() override {
        corelink::ClosePushChannel();
        corelink::Workers::Instance().StopAndJoinAll();
        corelink::Callbacks().event = nullptr;
        SessionOnTestBed::TearDown();
    }

    static testbed::PushServer& Server() { return api_->Push(); }
    static PushEventRecorder& Events() { return PushEventRecorder::Instance(); }

    // The channel of the default user, open at the test bed.
    void Open(size_t connectionsBefore = 0) {
        ASSERT_EQ(corelink::ConnectWebppServer(std::string("token=") + testbed::kDefaultWssToken), 0);
        ASSERT_TRUE(Server().WaitForConnections(testbed::kDefaultUser, connectionsBefore + 1, kWait));
    }

    // Everything the channel received before this is handled once its acknowledgement is in:
    // the channel handles its messages one after the other.
    void Settle() {
        const std::optional<int> id =
            Server().Push(testbed::kDefaultUser, testbed::pushes::OfKind("settle", "{}"));
        ASSERT_TRUE(id);
        ASSERT_TRUE(Server().WaitForAck(testbed::kDefaultUser, *id, kWait));
    }
};
