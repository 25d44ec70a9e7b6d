// The whole speed test through the C interface: the test bed lists data centres whose
// probe servers answer over ENet on loopback, one of them silent and one losing probes.
#include <rapidjson/document.h>

#include <chrono>
#include <map>

#include "CoreLinkFixture.h"
#include "testbed/ProbeServer.h"

namespace {

using namespace std::chrono_literals;
using testbed::ProbeServer;

const std::string kSubmitPath = "/api/index.php/user/list_detail_idc_submit";

struct Measured {
    int delay, netFluctuate, level;
    std::string resid;
};

std::map<std::string, Measured> ReadResults(const std::string& json) {
    std::map<std::string, Measured> results;
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    EXPECT_TRUE(doc.IsArray()) << json;
    if (!doc.IsArray()) return results;
    for (const auto& r : doc.GetArray()) {
        EXPECT_FALSE(r.HasMember("ip")) << "probe addresses stay inside CoreLink";
        results[r["id"].GetString()] = {r["delay"].GetInt(), r["netFluctuate"].GetInt(), r["level"].GetInt(),
                                        r["resid"].GetString()};
    }
    return results;
}

int Grade(int delay) {  // the test bed's thresholds: 30, 60, 100
    return delay <= 30 ? 1 : delay <= 60 ? 2 : delay <= 100 ? 3 : 4;
}

TEST_F(CoreLinkTest, SpeedTestMeasuresGradesAndSubmitsEveryDataCentre) {
    // Round trips of 10, 80 and 150 ms; a silent centre; one that loses some probes.
    testbed::ProbeFarm farm({10ms, 80ms, 150ms, 0ms, 10ms});
    farm.Server(3).SetBehaviour(ProbeServer::Behaviour::SilentConnect);
    farm.Server(4).SetLoss(0.05, 1);  // three of its 56 probes go unanswered

    StartSettled();
    testbed::DataCentreModule first, second;
    first.resid = "3";
    first.name = "标准型";
    first.entries = {testbed::ProbedCentre("1", "近", farm.Ports()[0]), testbed::ProbedCentre("2", "中", farm.Ports()[1]),
                     testbed::ProbedCentre("4", "静", farm.Ports()[3])};
    second.resid = "5";
    second.name = "高配型";
    second.entries = {testbed::ProbedCentre("2", "中", farm.Ports()[1]), testbed::ProbedCentre("3", "远", farm.Ports()[2]),
                      testbed::ProbedCentre("5", "丢", farm.Ports()[4])};
    api_->SetDataCentres({first, second});

    const char* text = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(IdcSpeedTest2(token_.c_str(), &text, &length), 0) << LastError().message;
    const std::map<std::string, Measured> results = ReadResults(std::string(text, length));

    // The silent centre was given up; a centre listed twice was probed once.
    EXPECT_EQ(results.count("4"), 0u);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(farm.Server(1).ProbesReceived(), 56u);
    EXPECT_EQ(results.at("2").resid, "3");

    // Half the round trip, never less; loopback adds little above it.
    const std::pair<const char*, int> setHalves[] = {{"1", 5}, {"2", 40}, {"3", 75}, {"5", 5}};
    for (const auto& [id, half] : setHalves) {
        const Measured& m = results.at(id);
        EXPECT_GE(m.delay, half) << id;
        EXPECT_LT(m.delay, half + 25) << id;
        EXPECT_EQ(m.level, Grade(m.delay)) << id;
    }
    EXPECT_LT(results.at("1").delay, results.at("2").delay);
    EXPECT_LT(results.at("2").delay, results.at("3").delay);
    // The lossy centre's penalties show in its jitter, not in its delay.
    EXPECT_GT(farm.Server(4).ProbesReceived(), farm.Server(4).RepliesSent());
    EXPECT_GT(results.at("5").netFluctuate, results.at("1").netFluctuate);

    // The submission lists every module and entry; the silent centre at 1000, 4, 1000.
    const auto submitted = api_->WaitForRequest(kSubmitPath, 5s);
    ASSERT_TRUE(submitted);
    EXPECT_EQ(submitted->authVerdict, "ok");
    std::string idcData;
    for (const auto& [name, value] : submitted->form) {
        if (name == "idc_data") idcData = value;
    }
    rapidjson::Document modules;
    modules.Parse(idcData.c_str());
    ASSERT_TRUE(modules.IsArray()) << idcData;
    ASSERT_EQ(modules.Size(), 2u);
    EXPECT_EQ(modules[0]["idc_list"].Size(), 3u);
    const auto& silent = modules[0]["idc_list"][2];
    EXPECT_STREQ(silent["id"].GetString(), "4");
    EXPECT_EQ(silent["delay"].GetInt(), 1000);
    EXPECT_EQ(silent["level"].GetInt(), 4);
    EXPECT_EQ(silent["netFluctuate"].GetInt(), 1000);
    EXPECT_EQ(modules[1]["idc_list"][0]["delay"].GetInt(), results.at("2").delay);
}

TEST_F(CoreLinkTest, SpeedTestWithoutDataCentres) {
    StartSettled();
    const char* text = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(IdcSpeedTest2(token_.c_str(), &text, &length), 0);
    EXPECT_EQ(std::string(text, length), "[]");

    api_->Script("/api/index.php/user/list_detail_idc", testbed::ScriptedReply::Refuse(1, "维护中"));
    EXPECT_EQ(IdcSpeedTest2(token_.c_str(), &text, &length), -2);
    const LastErrorSeen e = LastError();
    EXPECT_EQ(e.category, 5);
    EXPECT_EQ(e.code, -3);
    EXPECT_EQ(e.message, "测速失败");
    EXPECT_EQ(IdcSpeedTest2("", &text, &length), -1);
}

}  // namespace
