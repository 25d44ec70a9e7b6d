// The speed test's statistics on a scripted probe transport with a fake clock, and the
// jobs and module lists built around them.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "datacentres/SpeedTest.h"
#include "platform/Clock.h"
#include "protocol/DelayProbe.h"

namespace corelink {
namespace {

// What one wait of a probe cycle sees.
struct Step {
    enum Kind { Reply, LateReply, ShortReply, Timeout, Other, Failed } kind;
    uint32_t ms = 0;  // time that passes before it
};

// A transport that answers each cycle with its scripted steps; a cycle without a script
// answers after 20 ms. The shared fake clock advances by the steps and the pauses.
class ScriptedTransport final : public ProbeTransport {
public:
    ScriptedTransport(std::atomic<uint64_t>& clock, std::map<int, std::vector<Step>> script)
        : clock_(clock), script_(std::move(script)) {}

    void Connect(const std::string&, uint16_t) override {}

    bool Send(const uint8_t* data, size_t size) override {
        probe_.assign(data, data + size);
        lastStamp_ = stamp_;
        stamp_ = *protocol::ReplyStamp(data, size);
        auto it = script_.find(cycle_++);
        const std::vector<Step> steps = it == script_.end() ? std::vector<Step>{{Step::Reply, 20}} : it->second;
        pending_.assign(steps.begin(), steps.end());
        return true;
    }

    WaitResult Wait(uint32_t, std::vector<uint8_t>& reply) override {
        if (pending_.empty()) return WaitResult::Failed;
        const Step step = pending_.front();
        pending_.pop_front();
        clock_ += step.ms;
        switch (step.kind) {
            case Step::Reply:
                reply = probe_;
                return WaitResult::Reply;
            case Step::LateReply:  // the answer to the previous cycle's probe
                reply = probe_;
                reply[10] = static_cast<uint8_t>(lastStamp_);
                reply[11] = static_cast<uint8_t>(lastStamp_ >> 8);
                reply[12] = static_cast<uint8_t>(lastStamp_ >> 16);
                reply[13] = static_cast<uint8_t>(lastStamp_ >> 24);
                return WaitResult::Reply;
            case Step::ShortReply:
                reply.assign(probe_.begin(), probe_.begin() + 10);
                return WaitResult::Reply;
            case Step::Timeout:
                return WaitResult::Timeout;
            case Step::Other:
                return WaitResult::Other;
            case Step::Failed:
                return WaitResult::Failed;
        }
        return WaitResult::Failed;
    }

private:
    std::atomic<uint64_t>& clock_;
    std::map<int, std::vector<Step>> script_;
    std::deque<Step> pending_;
    std::vector<uint8_t> probe_;
    uint32_t stamp_ = 0;
    uint32_t lastStamp_ = 0;
    int cycle_ = 0;
};

class ProbeStatistics : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = 1'000'000;
        platform::SetClockForTesting([this] { return clock_.load(); });
        SetProbePauseForTesting([this](uint32_t ms) { clock_ += ms; });
    }
    void TearDown() override {
        platform::SetClockForTesting(nullptr);
        SetProbePauseForTesting(nullptr);
    }

    // Probes one data centre through a script; nothing when it was abandoned.
    std::optional<IdcSpeed> Probe(std::map<int, std::vector<Step>> script, DelayThresholds thresholds = {10, 20, 40}) {
        ScriptedTransport transport(clock_, std::move(script));
        IdcSpeed job;
        job.id = "7";
        job.port = "4000";
        if (!ProbeIdcDelay(job, transport, thresholds)) return std::nullopt;
        return job;
    }

    std::atomic<uint64_t> clock_{0};
};

std::map<int, std::vector<Step>> Every(int from, int to, std::vector<Step> steps) {
    std::map<int, std::vector<Step>> script;
    for (int c = from; c <= to; ++c) script[c] = steps;
    return script;
}

TEST_F(ProbeStatistics, UniformRoundTripsGiveHalfTheDelayAndNoJitter) {
    const auto r = Probe(Every(0, 55, {{Step::Reply, 30}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->delay, 15);
    EXPECT_EQ(r->netFluctuate, 0);
    EXPECT_EQ(r->level, 2);
}

TEST_F(ProbeStatistics, TimeOutsArePenalisedFromTheSecondOn) {
    // Three unanswered cycles: the first costs nothing, the next two add 1000 ms samples.
    // Each penalty lands in a group that is closed by the following reply, where it is the
    // largest value and dropped: the delay stays that of the replies. The sample list keeps
    // one penalty after its largest value is dropped: 53 × 20 and 1000, mean 38.
    auto script = Every(0, 55, {{Step::Reply, 20}});
    for (int c : {10, 30, 40}) script[c] = {{Step::Timeout, 1000}};
    const auto r = Probe(script);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->delay, 10);
    EXPECT_EQ(r->netFluctuate, 347);
    EXPECT_EQ(r->level, 1);
}

TEST_F(ProbeStatistics, FifthTimeOutAbandonsTheDataCentre) {
    auto script = Every(0, 55, {{Step::Reply, 20}});
    for (int c : {3, 9, 20, 21}) script[c] = {{Step::Timeout, 1000}};
    EXPECT_TRUE(Probe(script));
    script[50] = {{Step::Timeout, 1000}};
    EXPECT_FALSE(Probe(script));
}

TEST_F(ProbeStatistics, OnlyTheAnswerToThisCyclesProbeCounts) {
    // A late answer to the previous probe, a reply too short to carry a stamp and other
    // events come first in some cycles; counted, the late one would read as 500 ms.
    auto script = Every(0, 55, {{Step::Reply, 20}});
    for (int c = 1; c < 56; c += 3) script[c] = {{Step::LateReply, 0}, {Step::Other, 0}, {Step::Reply, 20}};
    for (int c = 2; c < 56; c += 3) script[c] = {{Step::ShortReply, 0}, {Step::Reply, 20}};
    const auto r = Probe(script);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->delay, 10);
    EXPECT_EQ(r->netFluctuate, 0);

    // A server that only ever answers with a wrong stamp is never measured.
    EXPECT_FALSE(Probe(Every(0, 55, {{Step::LateReply, 5}, {Step::Timeout, 1000}})));
}

TEST_F(ProbeStatistics, DataCentresWithoutSamplesHaveNoResult) {
    EXPECT_FALSE(Probe(Every(0, 55, {{Step::Failed, 0}})));  // every wait failed
    EXPECT_FALSE(Probe(Every(0, 55, {{Step::Other, 0}, {Step::Failed, 0}})));
    // Four replies: no group was ever closed.
    auto four = Every(0, 55, {{Step::Failed, 0}});
    for (int c = 0; c < 4; ++c) four[c] = {{Step::Reply, 20}};
    EXPECT_FALSE(Probe(four));
}

TEST_F(ProbeStatistics, EdgesOfTheMeans) {
    // One closed group: the group means lose their only value, so the delay is 0.
    auto five = Every(0, 55, {{Step::Failed, 0}});
    for (int c = 0; c < 5; ++c) five[c] = {{Step::Reply, 40}};
    auto r = Probe(five);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->delay, 0);
    EXPECT_EQ(r->level, 1);

    // Round trips of 0 ms: a mean of 0 must not divide.
    r = Probe(Every(0, 55, {{Step::Reply, 0}}), {0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->delay, 0);
    EXPECT_EQ(r->netFluctuate, 0);
    EXPECT_EQ(r->level, 1);

    // No thresholds yet: every positive delay grades 4.
    r = Probe(Every(0, 55, {{Step::Reply, 4}}), {0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->delay, 2);
    EXPECT_EQ(r->level, 4);
}

TEST(SpeedGrades, ThresholdsAreInclusive) {
    const DelayThresholds t{30, 60, 100};
    const std::pair<int, int> cases[] = {{-5, 1}, {0, 1}, {30, 1}, {31, 2}, {60, 2}, {61, 3}, {100, 3}, {101, 4}};
    for (const auto& [delay, level] : cases) EXPECT_EQ(GradeDelay(delay, t), level) << delay;

    EXPECT_EQ(CalcMeanAndJitter({}).mean, 0);
    EXPECT_EQ(CalcMeanAndJitter({}).jitter, 0.0f);
    const MeanAndJitter mj = CalcMeanAndJitter({10, 20, 30, 40});
    EXPECT_EQ(mj.mean, 25);
    EXPECT_FLOAT_EQ(mj.jitter, 44.72136f);  // sqrt(125) × 100 / 25
}

IdcData2 Entry(const std::string& id, const std::string& ip = "10.0.0.1", const std::string& port = "4000") {
    IdcData2 e;
    e.id = id;
    e.ip = ip;
    e.ping_ip = "ping-" + id;
    e.port = port;
    e.queue_num = "q" + id;
    e.title = "T" + id;
    return e;
}

IdcResult2 TwoModules() {
    IdcResult2 list;
    list.success = true;
    IdcModule& a = list.data.items.emplace_back();
    a.resid = "1";
    a.name = "A";
    a.resource_code = "ra";
    a.config_desc = "da";
    a.idc_list.items = {Entry("10"), Entry("9"), Entry("x")};
    IdcModule& b = list.data.items.emplace_back();
    b.resid = "2";
    b.name = "B";
    b.idc_list.items = {Entry("9", "10.0.0.9"), Entry("02")};
    return list;
}

TEST(SpeedJobs, OneJobPerDataCentreInNumericOrder) {
    const IdcSpeedList jobs = BuildSpeedJobs(TwoModules());
    std::vector<std::string> ids, resids, ips;
    for (const IdcSpeed& j : jobs) {
        ids.push_back(j.id);
        resids.push_back(j.resid);
        ips.push_back(j.ip);
        EXPECT_EQ(j.queue_num, "q" + j.id);
        EXPECT_EQ(j.delay, 0);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"x", "02", "9", "10"}));
    EXPECT_EQ(resids, (std::vector<std::string>{"1", "2", "1", "1"}));  // "9": the first module that lists it
    EXPECT_EQ(ips[2], "10.0.0.1");
    EXPECT_TRUE(BuildSpeedJobs(IdcResult2()).empty());
}

IdcSpeed Result(const std::string& id, int delay, int level, int jitter) {
    IdcSpeed r;
    r.id = id;
    r.ip = "10.0.0." + id;
    r.port = "40" + id;
    r.queue_num = "q";
    r.resid = "2";
    r.delay = delay;
    r.level = level;
    r.netFluctuate = jitter;
    return r;
}

TEST(SpeedSubmissions, ModuleListsAreExact) {
    const IdcSpeedList results = {Result("9", 12, 1, 3), Result("02", 70, 3, 9)};
    const auto entry = [](const char* id, const char* title, const char* queue, int delay, int level, int jitter) {
        return std::string("{\"id\":\"") + id + "\",\"title\":\"" + title + "\",\"is_default\":false,\"queue_num\":\"" +
               queue + "\",\"expqueue_num\":\"\",\"feequeue_num\":\"\",\"delay\":" + std::to_string(delay) +
               ",\"level\":" + std::to_string(level) + ",\"netFluctuate\":" + std::to_string(jitter) + "}";
    };

    // After IdcSpeedTest2: every module and entry of the list, unmeasured ones at 1000, 4, 1000.
    EXPECT_EQ(RapidJsonHelper::ToJsonText(SpeedListModules(results, TwoModules())),
              "[{\"resid\":\"1\",\"name\":\"A\",\"resource_code\":\"ra\",\"config_desc\":\"da\",\"idc_list\":[" +
                  entry("10", "T10", "q10", 1000, 4, 1000) + "," + entry("9", "T9", "q9", 12, 1, 3) + "," +
                  entry("x", "Tx", "qx", 1000, 4, 1000) +
                  "]},{\"resid\":\"2\",\"name\":\"B\",\"resource_code\":\"\",\"config_desc\":\"\",\"idc_list\":[" +
                  entry("9", "T9", "q9", 12, 1, 3) + "," + entry("02", "T02", "q02", 70, 3, 9) + "]}]");

    // The stored results: only measured entries, rebuilt from the result.
    EXPECT_EQ(RapidJsonHelper::ToJsonText(StoredResultModules(results, TwoModules())),
              "[{\"resid\":\"1\",\"name\":\"A\",\"resource_code\":\"ra\",\"config_desc\":\"da\",\"idc_list\":[" +
                  entry("9", "", "q", 12, 1, 3) +
                  "]},{\"resid\":\"2\",\"name\":\"B\",\"resource_code\":\"\",\"config_desc\":\"\",\"idc_list\":[" +
                  entry("9", "", "q", 12, 1, 3) + "," + entry("02", "", "q", 70, 3, 9) + "]}]");

    // A special test: one module of the last job's module.
    EXPECT_EQ(RapidJsonHelper::ToJsonText(SpecialModules(results, "5")),
              "[{\"resid\":\"5\",\"name\":\"\",\"resource_code\":\"\",\"config_desc\":\"\",\"idc_list\":[" +
                  entry("9", "", "q", 12, 1, 3) + "," + entry("02", "", "q", 70, 3, 9) + "]}]");
    EXPECT_EQ(RapidJsonHelper::ToJsonText(SpeedListModules({}, IdcResult2())), "[]");

    EXPECT_EQ(QueueDelayListText({Result("7", 40, 1, 0), Result("12", 35, 1, 0)}), "{\"12\":35,\"7\":40}");
    EXPECT_EQ(QueueDelayListText({Result("7", 40, 1, 0), Result("7", 41, 1, 0)}), "{\"7\":41}");
    EXPECT_EQ(QueueDelayListText({}), "{}");
}

// Real time here: every probe answers at once, so only the pool's bookkeeping is tested.
TEST(SpeedPool, EveryJobIsProbedOnceAndAbandonedOnesAreLeftOut) {
    SetProbePauseForTesting([](uint32_t) {});
    std::atomic<uint64_t> clock{0};
    std::atomic<int> transports{0};
    SetProbeTransportFactoryForTesting([&]() -> std::unique_ptr<ProbeTransport> {
        ++transports;
        return std::make_unique<ScriptedTransport>(clock, Every(0, 55, {{Step::Reply, 0}}));
    });
    IdcSpeedList jobs;
    for (int i = 0; i < 3 * SpeedTestWorkerCount(); ++i) jobs.push_back(Result(std::to_string(i), 0, 0, 0));
    const size_t count = jobs.size();
    RunSpeedTest(jobs);
    EXPECT_EQ(jobs.size(), count);
    EXPECT_EQ(transports.load(), static_cast<int>(count));
    std::set<std::string> ids;
    for (const IdcSpeed& r : jobs) ids.insert(r.id);
    EXPECT_EQ(ids.size(), count);

    SetProbeTransportFactoryForTesting([&]() -> std::unique_ptr<ProbeTransport> {
        return std::make_unique<ScriptedTransport>(clock, Every(0, 55, {{Step::Failed, 0}}));
    });
    RunSpeedTest(jobs);
    EXPECT_TRUE(jobs.empty());
    SetProbeTransportFactoryForTesting(nullptr);
    SetProbePauseForTesting(nullptr);
}

TEST(SpeedEngine, OnlyOneTestHoldsTheEngine) {
    ASSERT_TRUE(AcquireSpeedEngine(1));
    EXPECT_TRUE(SpeedTestBusy());
    EXPECT_FALSE(AcquireSpeedEngine(2));
    ReleaseSpeedEngine();
    EXPECT_TRUE(AcquireSpeedEngine(1));
    ResetSpeedTestState();
    EXPECT_FALSE(SpeedTestBusy());
}

}  // namespace
}  // namespace corelink
