// The reading and writing rules of the data-centre and connection records.
#include <gtest/gtest.h>

#include "connection/ConnectionRecords.h"
#include "datacentres/IdcRecords.h"

namespace corelink {
namespace {

using RapidJsonHelper::FromJsonText;
using RapidJsonHelper::ToJsonText;

// Reads into a default-constructed record and ignores FromJsonText's result. Text that cannot be
// read therefore leaves every field at its default, which the "<html>" case relies on.
template <class Record>
Record Read(const std::string& json) {
    Record record;
    FromJsonText(record, json);
    return record;
}

// Only the JSON literal true sets is_default. The number 1, the strings "true" and "1", and null
// all leave it false.
TEST(IdcRecordsTest, IsDefaultIsTrueOnlyForJsonTrue) {
    struct Case {
        const char* value;
        bool expected;
    } cases[] = {{"true", true},       {"false", false},  {"1", false},
                 {R"("true")", false}, {R"("1")", false}, {"null", false}};
    for (const Case& c : cases) {
        // For example, the value "1" (with its quotes) builds {"id":"7","is_default":"1"}.
        const std::string json = std::string(R"({"id":"7","is_default":)") + c.value + "}";
        // All three record types follow the same rule for is_default.
        EXPECT_EQ(Read<IdcData>(json).is_default, c.expected) << c.value;
        EXPECT_EQ(Read<IdcData2>(json).is_default, c.expected) << c.value;
        EXPECT_EQ(Read<ConnectIdcData>(json).is_default, c.expected) << c.value;
    }
}

// Probe addresses are read from a reply but left out of any text written from a record.
TEST(IdcRecordsTest, ProbeAddressesAreReadButNeverWritten) {
    const IdcData plain = Read<IdcData>(
        R"({"ip":"10.0.0.7","port":"30001","id":"7","title":"华东","use_status":"1","is_default":true,)"
        R"("queue_num":"3","expqueue_num":"0","feequeue_num":"1","mark":"新"})");
    // The address and port are still stored on the record.
    EXPECT_EQ(plain.ip, "10.0.0.7");
    EXPECT_EQ(plain.port, "30001");
    // The written text drops ip and port and puts the remaining fields in a fixed order, whatever
    // order they were read in.
    EXPECT_EQ(
        ToJsonText(plain),
        R"({"id":"7","title":"华东","use_status":"1","is_default":true,"queue_num":"3","expqueue_num":"0",)"
        R"("feequeue_num":"1","mark":"新"})");

    const IdcData2 entry = Read<IdcData2>(
        R"({"id":"7","title":"t","ip":"10.0.0.7","ping_ip":"10.0.0.8","port":"30001","queue_num":"2",)"
        R"("is_default":false,"delay":"15","level":1,"netFluctuate":3})");
    // ping_ip is kept, and a delay sent as the string "15" is read as the number 15.
    EXPECT_EQ(entry.ping_ip, "10.0.0.8");
    EXPECT_EQ(entry.delay, 15);
    // Fields that were absent are written as empty strings (expqueue_num, feequeue_num). delay,
    // level and netFluctuate are written as numbers, and no address of either kind appears.
    EXPECT_EQ(
        ToJsonText(entry),
        R"({"id":"7","title":"t","is_default":false,"queue_num":"2","expqueue_num":"","feequeue_num":"",)"
        R"("delay":15,"level":1,"netFluctuate":3})");

    // IdcSpeed follows its own rule: its text includes port and resid but neither ip nor
    // queue_num. netFluctuate and title are written at their defaults of 0 and "".
    IdcSpeed speed =
        Read<IdcSpeed>(R"({"id":"7","ip":"probe.example","queue_num":"4","port":"30001","resid":"3"})");
    EXPECT_EQ(speed.ip, "probe.example");
    EXPECT_EQ(speed.queue_num, "4");
    speed.delay = 15;
    speed.level = 1;
    EXPECT_EQ(ToJsonText(speed),
              R"({"id":"7","delay":15,"netFluctuate":0,"level":1,"title":"","resid":"3","port":"30001"})");
}

TEST(IdcRecordsTest, DetailedListIsWrittenWholeInKeyOrder) {
    // Numbers sent as strings are read by their leading digits: " 60" gives 60 and "30ms" gives
    // 30, while plain numbers and "100" read as they stand.
    const IdcResult2 list = Read<IdcResult2>(
        R"({"extra":{"delay_param":{"inferior":"100","medium":" 60","excellent":"30ms"},"netWork_param":)"
        R"({"inferior":"20"},"explainCon":"说明","excellent":30,"medium":"60","max_idc":"5"},)"
        R"("data":[{"resid":"3","name":"标准型","resource_code":"std","config_desc":"4核","idc_list":)"
        R"([{"id":"7","ip":"10.0.0.7","port":"30001","is_default":true}]}],"msg":"ok","success":true,"status":1})");
    EXPECT_EQ(list.extra.delay_param.excellent, 30);
    EXPECT_EQ(list.extra.delay_param.medium, 60);
    EXPECT_EQ(list.extra.delay_param.inferior, 100);
    EXPECT_EQ(list.extra.netWork_param.inferior, 20);
    ASSERT_EQ(list.data.items.size(), 1u);
    EXPECT_EQ(list.data.items.front().idc_list.items.front().ip, "10.0.0.7");
    // The text is written as success, msg, data, extra, however the reply ordered them. status is
    // dropped, and the centre entry loses ip and port while its absent fields are filled with ""
    // or 0.
    EXPECT_EQ(
        ToJsonText(list),
        R"({"success":true,"msg":"ok","data":[{"resid":"3","name":"标准型","resource_code":"std",)"
        R"("config_desc":"4核","idc_list":[{"id":"7","title":"","is_default":true,"queue_num":"",)"
        R"("expqueue_num":"","feequeue_num":"","delay":0,"level":0,"netFluctuate":0}]}],)"
        R"("extra":{"explainCon":"说明","excellent":30,"medium":60,"max_idc":5,)"
        R"("delay_param":{"excellent":30,"medium":60,"inferior":100},"netWork_param":{"inferior":20}}})");

    // A record that was never read writes success false, empty data and zeros throughout.
    const IdcResult2 fresh;
    EXPECT_EQ(
        ToJsonText(fresh),
        R"({"success":false,"msg":"","data":[],"extra":{"explainCon":"","excellent":0,"medium":0,"max_idc":0,)"
        R"("delay_param":{"excellent":0,"medium":0,"inferior":0},"netWork_param":{"inferior":0}}})");
    // speed_mode arrives as a string and is read as a number, or as 0 when it is missing.
    EXPECT_EQ(Read<SpeedMode>(R"({"success":true,"data":{"speed_mode":"2"}})").data.speed_mode, 2);
    EXPECT_EQ(Read<SpeedMode>(R"({"success":true,"data":{}})").data.speed_mode, 0);
}

TEST(ConnectionRecordsTest, ConnectReplyWithAndWithoutData) {
    // A reply without data leaves empty lists, empty strings and zero queue values.
    const ConnectResult bare = Read<ConnectResult>(R"({"status":105,"msg":"无空闲机器"})");
    EXPECT_EQ(bare.status, 105);
    EXPECT_TRUE(bare.data.ser_data.items.empty());
    EXPECT_TRUE(bare.data.idc_data.items.empty());
    EXPECT_EQ(bare.data.c_data, "");
    EXPECT_EQ(bare.data.mould_data, "");
    EXPECT_EQ(bare.data.que_data.order, 0);
    EXPECT_EQ(bare.data.que_data.time, 0);
    // Text that is not JSON leaves status at 0.
    EXPECT_EQ(Read<ConnectResult>("<html>").status, 0);

    // Ports, status and queue values are read whether they arrive as strings or as numbers.
    const ConnectResult full = Read<ConnectResult>(
        R"({"status":"100","msg":"m","data":{"ser_data":[{"cid":"c1","ip":"host","videoport":"5002",)"
        R"("audioport":5003,"tcpcentport":"7000","pwd":"p"}],"que_data":{"order":"4","time":120},"c_data":"cd",)"
        R"("idc_data":[{"id":"3","resid":"2","port":"30001","is_default":true}],"mould_data":"md"}})");
    EXPECT_EQ(full.status, 100);
    ASSERT_EQ(full.data.ser_data.items.size(), 1u);
    const ServerData& machine = full.data.ser_data.items.front();
    EXPECT_EQ(machine.cid, "c1");
    EXPECT_EQ(machine.videoport, 5002);
    EXPECT_EQ(machine.audioport, 5003);
    EXPECT_EQ(machine.tcpcentport, 7000);
    EXPECT_EQ(full.data.que_data.order, 4);
    EXPECT_EQ(full.data.que_data.time, 120);
    ASSERT_EQ(full.data.idc_data.items.size(), 1u);
    EXPECT_EQ(full.data.idc_data.items.front().resid, "2");
    EXPECT_TRUE(full.data.idc_data.items.front().is_default);
    EXPECT_EQ(full.data.mould_data, "md");

    // Here ser_data is a single object rather than a list.
    const AnlingConfirm multi =
        Read<AnlingConfirm>(R"({"status":103,"data":{"ser_data":{"cid":"c2"},"cque_data":"q"}})");
    EXPECT_EQ(multi.data.ser_data.cid, "c2");
    EXPECT_EQ(multi.data.cque_data, "q");
    // Values read from strings are written back as numbers, and the missing msg is written as "".
    EXPECT_EQ(ToJsonText(Read<QueResult>(R"({"success":true,"status":"1","data":{"order":2,"time":"30"}})")),
              R"({"success":true,"status":1,"msg":"","data":{"order":2,"time":30}})");

    // Every numeric field here arrives as a string and is read as an int.
    const CurrentUsed used = Read<CurrentUsed>(
        R"({"success":true,"data":{"time_slot_status":"1","onlinetime":{"title":"t","delay_show":"1"},)"
        R"("xingbei_amount":"12"}})");
    EXPECT_EQ(used.data.time_slot_status, 1);
    EXPECT_EQ(used.data.onlinetime.title, "t");
    EXPECT_EQ(used.data.onlinetime.delay_show, 1);
    EXPECT_EQ(used.data.xingbei_amount, 12);
}

}  // namespace
}  // namespace corelink
