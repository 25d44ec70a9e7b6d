// The analytics reporter against the analytics tool's side of the pipe (testbed::AnalyticsSink
// in this process, or the tool's stand-in program): the frames, the queue's bound, the start
// record after every connection, a tool that stops reading, and the drain at quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonDocument>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <future>
#include <sstream>

#include "DebugLog.h"
#include "core/ActionSubmit.h"
#include "platform/Process.h"
#include "testbed/AnalyticsSink.h"
#include "testbed/Eventually.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string compact(const QJsonObject& record) {
    return QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString();
}

std::string eventJson(const std::string& name, const QJsonObject& data) {
    return compact(analyticsEventRecord(name, data));
}

class ActionSubmitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A runtime folder of this test's own, so concurrent test programs never share the pipe.
        std::string pattern = (std::filesystem::temp_directory_path() / "action_submit_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ASSERT_EQ(setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1), 0);
    }
    void TearDown() override {
        platform::SetProcessStarterForTesting(nullptr);
        fs::remove_all(folder_);
    }

    // A reporter whose tool is a program that ends at once: the in-process sink reads instead.
    static ActionSubmit::Settings inProcess(int pauseMs = 1) {
        ActionSubmit::Settings settings;
        settings.toolPath = "/bin/true";
        settings.pauseMs = pauseMs;
        return settings;
    }

    static void start(ActionSubmit& reporter) {
        reporter.setStartRecord("app", "partner", "channel", true, false);
        ASSERT_EQ(reporter.startPipe(), 0);
    }

    fs::path folder_;
};

TEST(AnalyticsFrameTest, HeaderCarriesTagAndLengthAndTheJsonIsCompactAndSorted) {
    // 300 bytes of JSON: {"astype":3,"data":{"k":"xxx..."},"ev_name":"e"}.
    const std::string shell = eventJson("e", QJsonObject{{"k", ""}});
    const QString filler(static_cast<int>(300 - shell.size()), QLatin1Char('x'));
    const AnalyticsFrame frame = analyticsFrame(analyticsEventRecord("e", QJsonObject{{"k", filler}}));
    ASSERT_EQ(frame.json.size(), 300);
    EXPECT_EQ(frame.header, (std::vector<uint8_t>{0xD1, 0x0A, 0x00, 0x00, 0x2C, 0x01, 0x00, 0x00}));

    EXPECT_EQ(eventJson("$startup", QJsonObject{{"", ""}}), R"({"astype":3,"data":{"":""},"ev_name":"$startup"})");
    std::string why;
    EXPECT_TRUE(testbed::CompactSortedJson(frame.json.toStdString(), &why)) << why;
}

// Whole numbers reach the tool as they were, also beyond 2^53 where Qt's own writer changes them
// (120555555555555555 would arrive as 120555555555555550); everything else is written exactly as
// Qt's writer writes it.
TEST(AnalyticsFrameTest, WholeNumbersAreWrittenWholeAndTheRestAsQtWritesIt) {
    const std::string signIn =
        R"({"uname":"u","ext":"120555555555555555","growUpValue":9007199254740993,"points":-9007199254740993,)"
        R"("vipGrade":1,"nickname":"晴天","email":"e@x.cn"})";
    // The 64-bit event form, as the producers call it.
    RecordedAnalytics events;
    for (const qint64 value : {qint64{9007199254740993LL}, std::numeric_limits<qint64>::max(),
                               std::numeric_limits<qint64>::min()}) {
        events.uploadEvent("e", "n", value);
    }
    const std::vector<QJsonObject> sent = events.records();
    ASSERT_EQ(sent.size(), 3u);
    const struct {
        const char* what;
        QJsonObject record;
        std::string json;
    } cases[] = {
        {"2^53 + 1", sent[0], R"({"astype":3,"data":{"n":9007199254740993},"ev_name":"e"})"},
        {"64-bit maximum", sent[1], R"({"astype":3,"data":{"n":9223372036854775807},"ev_name":"e"})"},
        {"64-bit minimum", sent[2], R"({"astype":3,"data":{"n":-9223372036854775808},"ev_name":"e"})"},
        {"sign-in record", *analyticsLoginRecord(signIn.data(), static_cast<unsigned>(signIn.size())),
         R"({"astype":2,"data":{"$email":"e@x.cn","integral":-9007199254740993,"ismember":false,)"
         R"("membershiplevel":"1","newgrowthvalue":9007199254740993,"nickname":"e@x.cn","phonenumber":"晴天",)"
         R"("starshell":120555555555555555,"uname":"u"},"login":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(analyticsFrame(c.record).json.toStdString(), c.json);
    }

    const QJsonObject other = QJsonDocument::fromJson(
        R"({"n":1.5,"big":1e300,"neg":-0,"tenth":0.1,"whole":12,"text":"\"\\\n\u0001/é晴","on":true,"off":false,)"
        R"("none":null,"list":[1,"a",[2.5],{"z":1,"a":2}],"":{}})").object();
    ASSERT_EQ(other.size(), 11);
    EXPECT_EQ(analyticsFrame(other).json, QJsonDocument(other).toJson(QJsonDocument::Compact));
}

// What the producers queue, as the tool would read it, with reporting on and with the tool
// missing: then only the sign-out is kept.
TEST_F(ActionSubmitTest, WithoutTheToolOnlyTheSignOutIsQueued) {
    ActionSubmit::Settings missing;
    missing.toolPath = (folder_ / "no-such-tool").string();
    const std::string signIn = R"({"uname":"u1","vipGrade":2,"ext":30,"preSell":true})";
    for (const bool toolThere : {true, false}) {
        SCOPED_TRACE(toolThere ? "reporting on" : "no tool");
        const DebugLog log;
        ActionSubmit reporter(toolThere ? inProcess(60000) : missing);
        EXPECT_EQ(reporter.startPipe(), toolThere ? 0 : -1);
        EXPECT_EQ(reporter.enabled(), toolThere);
        reporter.uploadEvent("connect", std::string(), std::string());
        reporter.uploadEvent("$end", "$duration", int64_t{5});
        reporter.uploadEvent("PC_setting_hardware_acceleration", "setting_hardware_acceleration",
                             QStringLiteral("1"));
        reporter.uploadLoginInfo(signIn.data(), static_cast<unsigned>(signIn.size()));
        reporter.uploadLoginState(true);
        reporter.uploadLoginState(false);
        EXPECT_EQ(DebugLog::text().count(QStringLiteral("uploadEvent")), 2)
            << "the 64-bit and the Qt-text form";
        std::vector<std::string> queued;
        for (const QJsonObject& record : reporter.queued()) queued.push_back(compact(record));
        std::vector<std::string> expected;
        if (toolThere) {
            expected = {
                R"({"astype":3,"data":{"":""},"ev_name":"connect"})",
                R"({"astype":3,"data":{"$duration":5},"ev_name":"$end"})",
                R"({"astype":3,"data":{"setting_hardware_acceleration":"1"},"ev_name":"PC_setting_hardware_acceleration"})",
                compact(*analyticsLoginRecord(signIn.data(), static_cast<unsigned>(signIn.size()))),
            };
        }
        expected.push_back(R"({"astype":2,"login":false})");
        EXPECT_EQ(queued, expected);
    }
}

TEST_F(ActionSubmitTest, ElevenEventsWhileNobodyReadsKeepTheLastTen) {
    ActionSubmit reporter(inProcess());
    start(reporter);
    for (int i = 0; i < 11; ++i) reporter.uploadEvent("tick", "n", int64_t{i});
    const std::vector<QJsonObject> queued = reporter.queued();
    ASSERT_EQ(queued.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(queued[i].value("data").toObject().value("n").toInt(), i + 1);
    }
}

// Every connection begins with the start record. A record whose write failed because the tool
// dropped the pipe stays first in the queue and goes out on the next connection.
TEST_F(ActionSubmitTest, EveryConnectionBeginsWithTheStartRecord) {
    ActionSubmit reporter(inProcess());
    start(reporter);
    for (int i = 0; i < 2; ++i) reporter.uploadEvent("tick", "n", int64_t{i});

    testbed::AnalyticsSink sink;
    sink.SetBehaviour(testbed::AnalyticsSink::Behaviour::DisconnectAfter, {}, 3);
    sink.Start();
    ASSERT_TRUE(testbed::Eventually([&] { return sink.Disconnects() == 1; }));
    sink.SetBehaviour(testbed::AnalyticsSink::Behaviour::Read);
    reporter.uploadEvent("tick", "n", int64_t{2});
    ASSERT_TRUE(sink.WaitForRecords(5, 10s)) << sink.Records().size();

    const std::string startJson = compact(reporter.startRecord());
    EXPECT_EQ(sink.Records(), (std::vector<std::string>{startJson, eventJson("tick", QJsonObject{{"n", 0}}),
                                                         eventJson("tick", QJsonObject{{"n", 1}}), startJson,
                                                         eventJson("tick", QJsonObject{{"n", 2}})}));
    EXPECT_EQ(sink.Connections(), 2u);
    EXPECT_TRUE(sink.Problems().empty()) << sink.Problems().front();
    reporter.finish(0);
}

// A tool that stops reading holds the writer in its write. Producers go on without waiting for
// it (the oldest records give way), and the quit's drain still ends.
TEST_F(ActionSubmitTest, AStalledToolNeverBlocksProducersOrTheQuit) {
    ActionSubmit reporter(inProcess());
    start(reporter);
    testbed::AnalyticsSink sink;
    sink.SetBehaviour(testbed::AnalyticsSink::Behaviour::StopReading);
    sink.Start();
    ASSERT_TRUE(testbed::Eventually([&] { return sink.Connections() == 1; }));

    // Big records fill the pipe's buffer within a few writes.
    const QString bulk(16 * 1024, QLatin1Char('b'));
    auto producers = std::async(std::launch::async, [&] {
        for (int i = 0; i < 400; ++i) {
            reporter.uploadEvent("bulk", QJsonObject{{"i", i}, {"text", bulk}});
            if (i % 20 == 0) std::this_thread::sleep_for(5ms);
        }
        return reporter.queued().size();
    });
    ASSERT_EQ(producers.wait_for(30s), std::future_status::ready) << "a producer waited for the stalled tool";
    EXPECT_EQ(producers.get(), 10u);

    auto quit = std::async(std::launch::async, [&] { reporter.finish(200); });
    ASSERT_EQ(quit.wait_for(30s), std::future_status::ready) << "the drain did not end";
    sink.Stop();
}

// At quit the writer stops pacing: "$end" and what was queued before it reach the tool within
// the drain, where the pace of one record a second would not have sent them.
TEST_F(ActionSubmitTest, TheQuitDrainsTheQueueWithoutThePace) {
    ActionSubmit reporter(inProcess(1000));
    start(reporter);
    testbed::AnalyticsSink sink;
    sink.Start();
    ASSERT_TRUE(sink.WaitForRecords(1, 10s)) << "the start record";
    for (int i = 0; i < 6; ++i) reporter.uploadEvent("tick", "n", int64_t{i});
    reporter.uploadEvent("$end", "$duration", int64_t{1234});
    reporter.finish(4000);
    ASSERT_TRUE(sink.WaitForRecords(8, 5s)) << sink.Records().size();
    EXPECT_EQ(sink.Records().back(), R"({"astype":3,"data":{"$duration":1234},"ev_name":"$end"})");
    EXPECT_TRUE(reporter.queued().empty());
}

// A failed write starts the tool again only once the last one has ended: a tool that merely
// dropped the pipe is left to come back by itself.
TEST_F(ActionSubmitTest, AnotherToolIsStartedOnlyWhenTheLastHasEnded) {
    std::atomic<int> starts{0};
    std::atomic<pid_t> lastTool{0};
    platform::SetProcessStarterForTesting([&](const std::string&, const std::vector<std::string>& arguments,
                                              pid_t* pid) {
        EXPECT_EQ(arguments, std::vector<std::string>{"-g"});
        const pid_t child = fork();
        if (child == 0) {
            pause();
            _exit(0);
        }
        ++starts;
        lastTool = child;
        *pid = child;
        return 0;
    });
    ActionSubmit reporter(inProcess());
    start(reporter);
    EXPECT_EQ(starts.load(), 1);
    for (int i = 0; i < 3; ++i) reporter.uploadEvent("tick", "n", int64_t{i});

    // The sink drops each connection after one record and opens the pipe again; each event
    // pushed meanwhile makes a write fail.
    testbed::AnalyticsSink sink;
    sink.SetBehaviour(testbed::AnalyticsSink::Behaviour::DisconnectAfter, {}, 1);
    sink.Start();
    auto keepPushingUntil = [&](auto condition) {
        return testbed::Eventually([&] {
            reporter.uploadEvent("tick", std::string(), std::string());
            return condition();
        });
    };
    ASSERT_TRUE(keepPushingUntil([&] { return sink.Disconnects() >= 3; }));
    EXPECT_EQ(starts.load(), 1) << "the first tool still runs";

    kill(lastTool.load(), SIGKILL);
    ASSERT_TRUE(keepPushingUntil([&] { return starts.load() == 2; }));
    reporter.finish(0);
    sink.Stop();
    kill(lastTool.load(), SIGKILL);
    waitpid(lastTool.load(), nullptr, 0);
}

}  // namespace
