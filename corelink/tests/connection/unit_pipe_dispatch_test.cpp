// The dispatcher's side of the player's messages, fed directly: what is queued and merged,
// how texts are bounded, and the time-slot question.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "EventLog.h"
#include "connection/PipeServer.h"
#include "core/Callbacks.h"
#include "core/SessionState.h"
#include "corelink.h"
#include "protocol/PlayerPipeMessage.h"

namespace {

// Encodes a player message the same way as the bytes fed to the dispatcher below.
std::vector<uint8_t> Message(int16_t type, int32_t value1 = 0, int32_t value2 = 0, std::string payload = "") {
    protocol::PlayerPipeMessage message;
    message.type = type;
    message.value1 = value1;
    message.value2 = value2;
    message.payload.assign(payload.begin(), payload.end());
    return protocol::EncodePipeMessage(message);
}

// A statistics message carrying an encoded track sample with only fps set; fps labels each sample,
// so the test can tell which survived merging.
std::vector<uint8_t> Sample(int16_t fps) {
    protocol::PsTrackData sample;
    sample.fps = fps;
    const auto bytes = protocol::EncodePsTrackData(sample);
    return Message(protocol::COMMU_STATS, 0, 0, std::string(bytes.begin(), bytes.end()));
}

// Decodes the event's bytes back into a sample; it relies on the event carrying at most
// kPsTrackDataSize bytes.
int16_t FpsOf(const RaisedEvent& event) {
    std::array<uint8_t, protocol::kPsTrackDataSize> bytes{};
    std::copy(event.data.begin(), event.data.end(), bytes.begin());
    return protocol::DecodePsTrackData(bytes).fps;
}

// Holds the thread that raises the first event of the gate's code until released, so what
// comes next piles up behind it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int code = 0;
    bool entered = false;
    bool open = false;

    void Reset(int heldCode) {
        std::lock_guard<std::mutex> lock(mutex);
        code = heldCode;
        entered = open = false;
    }
    // Returns once the callback thread is blocked in the gate, so anything fed afterwards is known
    // to queue behind it.
    void WaitUntilEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // open is set under the lock, so a callback checking its predicate cannot miss the
            // change.
            open = true;
        }
        changed.notify_all();
    }
} g_gate;

// Every event of the held code waits here while the gate is closed, and wait releases the mutex,
// so Open can run; other codes pass straight through to the event log.
int GatedCallback(int code, const void* data, int length, int value1, int value2) {
    {
        std::unique_lock<std::mutex> lock(g_gate.mutex);
        if (code == g_gate.code) {
            g_gate.entered = true;
            g_gate.changed.notify_all();
            g_gate.changed.wait(lock, [] { return g_gate.open; });
        }
    }
    return EventLog::Callback(code, data, length, value1, value2);
}

// Counts the entries of /proc/self/task, one per thread of this process.
size_t ThreadCount() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

std::vector<std::string> g_timeSlotTexts;
int g_switchMode = -1;
int g_switchResult = 0;
int RecordSwitch(const char*, int mode) {
    g_switchMode = mode;
    return g_switchResult;
}

class PipeDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EventLog::Instance().Reset();
        corelink::Callbacks().event = &EventLog::Callback;
        g_timeSlotTexts.clear();
        // The runner records each text instead of processing it, so the dispatch tests can see
        // exactly what was passed on.
        corelink::SetTimeSlotRunnerForTesting(
            [](std::string text) { g_timeSlotTexts.push_back(std::move(text)); });
        // The switch the library had is kept, so TearDown can restore it.
        previousSwitch_ = corelink::SetTimeslotSwitch(RecordSwitch);
        g_switchMode = -1;
        g_switchResult = 0;
    }
    void TearDown() override {
        // The pipe server is shut down before the callback is cleared, so no worker raises an
        // event into a null callback.
        corelink::ShutdownPipeServer();
        corelink::SetTimeSlotRunnerForTesting(nullptr);
        corelink::SetTimeslotSwitch(previousSwitch_);
        corelink::Callbacks().event = nullptr;
    }

    // The library's own switch, put back for the tests after this one in the process.
    corelink::TimeslotSwitch previousSwitch_ = nullptr;

    // Feed takes the path of the player's messages, stamped with the current generation and queued
    // for the dispatcher thread; Dispatch hands the bytes straight to the dispatcher, with no
    // queue and no generation check.
    static void Feed(const std::vector<uint8_t>& message) {
        corelink::OnCommuMessage(corelink::CurrentPipeGeneration(), message.data(),
                                 static_cast<int>(message.size()));
    }

    static void Dispatch(const std::vector<uint8_t>& message) {
        corelink::DispatchPipeMessage(message.data(), message.size());
    }
};

}  // namespace

// While the resolution event holds the dispatcher: 1 and 2 merge into 2, 3 sits between other
// messages and stays, and 4 and 5 merge into 5, giving statistics 2, 3 and 5.
TEST_F(PipeDispatchTest, EveryMessageIsQueuedButBackToBackSamplesKeepOnlyTheLater) {
    g_gate.Reset(EVENT_CODE_RESOLUTION);
    corelink::Callbacks().event = &GatedCallback;
    Feed(Message(protocol::MSG_ASYNCRESO));
    g_gate.WaitUntilEntered();
    Feed(Sample(1));
    Feed(Sample(2));  // replaces 1: the dispatcher has not taken it yet
    Feed(Message(protocol::COMMU_IMNOTIFY, 100));
    Feed(Sample(3));
    Feed(Message(protocol::COMMU_SHOWPANEL));
    Feed(Sample(4));
    Feed(Sample(5));  // replaces 4
    g_gate.Open();

    const auto samples = EventLog::Instance().WaitFor(EVENT_CODE_STATISTICS, 3);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(FpsOf(samples[0]), 2);
    EXPECT_EQ(FpsOf(samples[1]), 3);
    EXPECT_EQ(FpsOf(samples[2]), 5);

    std::vector<int> codes;
    for (const RaisedEvent& e : EventLog::Instance().All()) codes.push_back(e.code);
    // Other messages keep their order among the samples.
    EXPECT_EQ(codes, (std::vector<int>{EVENT_CODE_RESOLUTION, EVENT_CODE_STATISTICS, EVENT_CODE_USAGE_NOTICE,
                                       EVENT_CODE_STATISTICS, EVENT_CODE_SHOW_PANEL, EVENT_CODE_STATISTICS}));
}

TEST_F(PipeDispatchTest, ShortMessagesAndOtherLinksMessagesAreNotDispatched) {
    const auto seventeen = Message(protocol::COMMU_SHOWPANEL);
    // 17 bytes are too short to dispatch, and 18 bytes stamped with another generation are
    // dropped, so only the fed message raises an event.
    corelink::OnCommuMessage(corelink::CurrentPipeGeneration(), seventeen.data(), 17);
    corelink::OnCommuMessage(corelink::CurrentPipeGeneration() + 1, seventeen.data(), 18);
    Feed(Message(protocol::COMMU_SHOWPANEL));
    ASSERT_EQ(EventLog::Instance().WaitFor(EVENT_CODE_SHOW_PANEL).size(), 1u);
    EXPECT_EQ(EventLog::Instance().All().size(), 1u);
}

TEST_F(PipeDispatchTest, TextIsBoundedByItsLengthWhatArrivedAndWholeCharacters) {
    const std::string chinese = "包时段";  // three bytes a character
    struct Case {
        int value1;
        std::string payload;
        std::string text;
    };
    // value1 0 or below gives an empty text that is still passed on; otherwise the text is the
    // smaller of value1 and the payload, cut back to whole characters: 4 bytes of three-byte
    // characters give one character.
    const Case cases[] = {
        {0, "ignored", ""},    {-5, "ignored", ""},
        {3, "abcdef", "abc"},  {1000, "short", "short"},  // never past what arrived
        {4, chinese, "包"},                               // never half a character
        {9, chinese, chinese}, {4078, std::string(4078, 'x'), std::string(4078, 'x')},
    };
    for (const Case& c : cases) {
        g_timeSlotTexts.clear();
        Dispatch(Message(protocol::COMMU_IMMSG, c.value1, 0, c.payload));
        ASSERT_EQ(g_timeSlotTexts.size(), 1u) << c.value1;
        EXPECT_EQ(g_timeSlotTexts[0], c.text) << c.value1;
    }
}

TEST_F(PipeDispatchTest, StatisticsAlwaysCarryTwentyBytes) {
    // A 6-byte payload is padded with 14 zero bytes, and a 30-byte one cut to its first 20.
    Dispatch(Message(protocol::COMMU_STATS, 0, 0, "abcdef"));
    Dispatch(Message(protocol::COMMU_STATS, 0, 0, std::string(30, 'z')));
    const auto samples = EventLog::Instance().WaitFor(EVENT_CODE_STATISTICS, 2);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].length, 20);
    EXPECT_EQ(samples[0].data, "abcdef" + std::string(14, '\0'));
    EXPECT_EQ(samples[1].data, std::string(20, 'z'));
}

TEST_F(PipeDispatchTest, TimeSlotMessagesAskAndSwitchTheBillingMode) {
    corelink::Session().sessionToken = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* what;
        std::string text;
        int answer;
        int switchResult;
        int switchedTo;  // -1: no switch
        std::vector<std::string> notices;
    };
    const std::string start = R"({"type":"push_starttimeslot","data":{"msg":"开始包时段？"}})";
    const std::string end = R"({"type":"push_endtimeslot","data":{"msg":"包时段结束"}})";
    // Answer 0 accepts and 1 declines; a start text switches to mode 1 and an end text to mode 0;
    // a nonzero switch result turns the notice into the failure text; another type or a text that
    // is not JSON asks nothing.
    const Case cases[] = {
        {"start accepted", start, 0, 0, 1, {"转换到包时段成功！"}},
        {"start accepted, switch fails", start, 0, -3, 1, {"转换到包时段失败！"}},
        {"start declined", start, 1, 0, -1, {}},
        {"end accepted", end, 0, 0, 0, {"转换到按量消费成功！"}},
        {"end accepted, switch fails", end, 0, -2, 0, {"转换到按量消费失败！"}},
        {"another type", R"({"type":"push_other","data":{"msg":"x"}})", 0, 0, -1, {}},
        {"not JSON", "hello", 0, 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EventLog::Instance().Reset();
        EventLog::Instance().Answer(EVENT_CODE_TIME_SLOT, c.answer);
        g_switchMode = -1;
        g_switchResult = c.switchResult;
        // TimeSlotPushProc returns 0 in every case, handled or not.
        EXPECT_EQ(corelink::TimeSlotPushProc(c.text), 0);
        EXPECT_EQ(g_switchMode, c.switchedTo);
        std::vector<std::string> notices;
        for (const RaisedEvent& e : EventLog::Instance().All()) {
            if (e.code == EVENT_CODE_USAGE_NOTICE) notices.push_back(e.data);
        }
        EXPECT_EQ(notices, c.notices);
    }
    // Puts back the default session, dropping the token set above.
    corelink::Session() = corelink::SessionState{};
}

TEST_F(PipeDispatchTest, TimeSlotQuestionIsCutAtACharacterWithin1023Bytes) {
    std::string msg;
    while (msg.size() < 2000) msg += "包";
    const std::string text = R"({"type":"push_starttimeslot","data":{"msg":")" + msg + R"("}})";
    corelink::TimeSlotPushProc(text);
    const auto questions = EventLog::Instance().WaitFor(EVENT_CODE_TIME_SLOT);
    ASSERT_EQ(questions.size(), 1u);
    // 1023 is a multiple of three, so the question keeps 1023 bytes, 341 whole characters.
    EXPECT_EQ(questions[0].data, msg.substr(0, 1023 - 1023 % 3));
    // value1 1 marks a start question; end questions carry 0.
    EXPECT_EQ(questions[0].value1, 1);
}

TEST_F(PipeDispatchTest, WithoutTheSwitchExportTheStubFails) {
    // With no switch set, accepting a start question reports the failure notice.
    corelink::SetTimeslotSwitch(nullptr);
    EventLog::Instance().Answer(EVENT_CODE_TIME_SLOT, 0);
    corelink::TimeSlotPushProc(R"({"type":"push_starttimeslot","data":{"msg":"m"}})");
    const auto notices = EventLog::Instance().WaitFor(EVENT_CODE_USAGE_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].data, "转换到包时段失败！");
}

TEST_F(PipeDispatchTest, AFloodOfTimeSlotTextsKeepsOneQuestionOfEachKindOpenOnOneWorker) {
    // The real runner is restored, so texts reach the worker that asks the questions.
    corelink::SetTimeSlotRunnerForTesting(nullptr);
    g_gate.Reset(EVENT_CODE_TIME_SLOT);
    corelink::Callbacks().event = &GatedCallback;  // the user does not answer the first question
    const std::string start = R"({"type":"push_starttimeslot","data":{"msg":"开始包时段？"}})";
    const std::string end = R"({"type":"push_endtimeslot","data":{"msg":"包时段结束"}})";
    const size_t threadsBefore = ThreadCount();

    // 3000 texts alternating end and start, beginning with an end, all sent while the first
    // question is held.
    for (int i = 0; i < 3000; ++i) {
        const std::string& text = i % 2 == 0 ? end : start;
        Dispatch(Message(protocol::COMMU_IMMSG, static_cast<int32_t>(text.size()), 0, text));
    }
    g_gate.WaitUntilEntered();
    const size_t threadsDuring = ThreadCount();
    g_gate.Open();

    // Asking the questions adds at most one thread.
    EXPECT_LE(threadsDuring, threadsBefore + 1) << "one worker asks every question";
    // The first end question, and the first start question queued behind it; the other texts
    // came while a question of their kind was open.
    const auto questions = EventLog::Instance().WaitFor(EVENT_CODE_TIME_SLOT, 2);
    corelink::ShutdownPipeServer();
    // With a zero wait, exactly two questions were raised even after the server shut down.
    ASSERT_EQ(EventLog::Instance().WaitFor(EVENT_CODE_TIME_SLOT, 3, std::chrono::milliseconds(0)).size(), 2u);
    EXPECT_EQ(questions[0].data, "包时段结束");
    EXPECT_EQ(questions[0].value1, 0);
    EXPECT_EQ(questions[1].data, "开始包时段？");
    EXPECT_EQ(questions[1].value1, 1);

    // Once answered, a kind can be asked again.
    corelink::Callbacks().event = &EventLog::Callback;
    // The start question was answered when the gate opened, so a new start text raises a third
    // question.
    Dispatch(Message(protocol::COMMU_IMMSG, static_cast<int32_t>(start.size()), 0, start));
    EXPECT_EQ(EventLog::Instance().WaitFor(EVENT_CODE_TIME_SLOT, 3).size(), 3u);
}
