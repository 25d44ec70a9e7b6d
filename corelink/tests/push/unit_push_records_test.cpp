// The push records read the service's messages (as the test bed writes them) and write what
// is kept or logged in key order; the machines they carry become the player's ServerData.
#include <gtest/gtest.h>

#include <functional>

#include "push/PushDispatcher.h"
#include "push/PushRecords.h"
#include "testbed/PushServer.h"

namespace corelink {
namespace {

using RapidJsonHelper::FromJsonText;
using RapidJsonHelper::ToJsonText;

// Default-constructs the record and fills it from the JSON text. The tests rely on any key missing
// from the text leaving the record's default, for example msgId staying 0 when ext is empty.
template <class Record>
Record Read(const std::string& json) {
    Record record;
    FromJsonText(record, json);
    return record;
}

// Each test-bed push is checked three ways. PushMessageKind must name its kind, the shared
// envelope must read "cmd" as "push", and the case's own record must read back the fields the
// builder put in.
TEST(PushRecordsTest, EveryKindReadsIntoItsRecord) {
    // Only time_slot_in is pinned to a literal. The other QueueReady fields are compared against
    // this same object, so they follow whatever defaults QueueReadyPush carries.
    testbed::QueueReadyPush queueReady;
    queueReady.time_slot_in = 1;
    testbed::FreeResourceOffer offer;
    // The offer sets only idc_id; the resid, names and text checked below are the builder's own.
    offer.idc_id = 21;

    // One push message, the kind PushMessageKind should report for it, and a check that reads it
    // into its own record type.
    struct Case {
        std::string message;
        std::string kind;
        std::function<void(const std::string&)> check;
    } cases[] = {
        {testbed::pushes::QueueOrder(3, 45, "ovuser"), "queueing_order",
         [](const std::string& m) {
             // Order 3, time 45 and the user name come straight from the builder's arguments.
             const QueueOrderDetail d = Read<QueueOrderDataResp>(m).data.package.data;
             EXPECT_EQ(d.order, 3);
             EXPECT_EQ(d.time, 45);
             EXPECT_EQ(d.uname, "ovuser");
         }},
        {testbed::pushes::QueueReady(queueReady), "push_single_queueing",
         [&](const std::string& m) {
             // The lambda captures queueReady by reference because its expectations are the
             // object's own field values.
             const WebResourceDataDetail1 d = Read<WebResource1>(m).data.package.data;
             EXPECT_EQ(d.product_vip, queueReady.product_vip);
             EXPECT_EQ(d.pcode, queueReady.pcode);
             EXPECT_EQ(d.resourceid, queueReady.resourceid);
             EXPECT_EQ(d.login_name, queueReady.login_name);
             EXPECT_EQ(d.productcode, queueReady.productcode);
             EXPECT_EQ(d.txt, queueReady.txt);
             EXPECT_EQ(d.msgid, queueReady.msgid);
             EXPECT_EQ(d.time_slot_in, 1);
             EXPECT_EQ(d.time_slot_txt, queueReady.time_slot_txt);
         }},
        {testbed::pushes::ServerReady({}, "server_is_ready2"), "server_is_ready2",
         [](const std::string& m) {
             // The payload's push_type ("server_ready") is a separate key from the message kind
             // ("server_is_ready2"), and the two differ here.
             const ServerReadyDetail d = Read<ServerReadyDataResp>(m).data.package.data;
             EXPECT_EQ(d.push_type, "server_ready");
             EXPECT_EQ(d.product_vip, 1);
             EXPECT_EQ(d.login_name, "ovremote");
             EXPECT_EQ(d.productcode, "game-1001");
             EXPECT_EQ(d.txt, "机器已就绪，是否连接？");
         }},
        {testbed::pushes::RestartFinished(), "push_single_restart_finish",
         [](const std::string& m) {
             // RestartFinished takes no arguments, so the expected machine is the builder's fixed
             // one.
             const ServerDataReboot d = Read<RebootOkResp>(m).data.package.data;
             EXPECT_EQ(d.cid, "c-42");
             EXPECT_EQ(d.session_key, "sk-0a1b2c");
             EXPECT_EQ(d.productcode, "game-1001");
             EXPECT_EQ(d.operport, 7006);
             EXPECT_EQ(d.toolport, 7009);
             EXPECT_EQ(d.pcode, "P100");
         }},
        {testbed::pushes::DeductFailed("余额不足"), "deduct_charge_fail",
         [](const std::string& m) { EXPECT_EQ(Read<DeductFailResp>(m).data.package.data.txt, "余额不足"); }},
        {testbed::pushes::ServerInvalid("机器已失效"), "server_is_invalid",
         [](const std::string& m) {
             const ServerInvalidDetail d = Read<ServerInvalidResp>(m).data.package.data;
             EXPECT_EQ(d.txt, "机器已失效");
             EXPECT_EQ(d.push_type, "server_is_invalid");
         }},
        {testbed::pushes::FreeResource(offer), "push_idc_by_queue",
         [](const std::string& m) {
             // Unlike the other records, FreeResourceResp holds the offer directly in package, not
             // under package.data.
             const FreeResource1 o = Read<FreeResourceResp>(m).data.package;
             EXPECT_EQ(o.type, "push_idc_by_queue");
             EXPECT_EQ(o.resid, "R9");
             EXPECT_EQ(o.idc_id, 21);
             EXPECT_EQ(o.current_idc_name, "华东一区");
             EXPECT_EQ(o.msg, "华南一区有空闲机器，是否切换？");
         }},
        {testbed::pushes::CancellationNotice("已取消"), "push_single_cancellation_notice",
         [](const std::string& m) { EXPECT_EQ(Read<EchoMsgResp>(m).data.package.data.txt, "已取消"); }},
    };
    // SCOPED_TRACE tags every failure with the kind, because all cases share these assertions.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(PushMessageKind(c.message), c.kind);
        // Every kind shares the envelope, so each message also reads as WebResource1 with cmd
        // "push".
        EXPECT_EQ(Read<WebResource1>(c.message).cmd, "push");
        c.check(c.message);
    }
}

TEST(PushRecordsTest, MessageIdAndKindOfMessagesThatAreShortOfKeysOrNoJson) {
    // msgId arrives as the string "23" and is read as the number 23.
    EXPECT_EQ(Read<WebResource1>(R"({"cmd":"push","ext":{"msgId":"23"}})").ext.msgId, 23);
    EXPECT_EQ(Read<WebResource1>(R"({"cmd":"push","ext":{}})").ext.msgId, 0);
    // 4294967296 is 2^32. The test expects it to be read as 0, not as a wrapped or truncated
    // value.
    EXPECT_EQ(Read<WebResource1>(R"({"cmd":"push","ext":{"msgId":4294967296}})").ext.msgId, 0);
    // A message with no type key has no kind, so the result is empty.
    EXPECT_EQ(PushMessageKind(R"({"data":{"package":{"data":{}}}})"), "");
    // A numeric type gives an empty kind; only a string type names one.
    EXPECT_EQ(PushMessageKind(R"({"data":{"package":{"type":7}}})"), "");
    // Text that is not JSON at all, and the empty string below, both give an empty kind.
    EXPECT_EQ(PushMessageKind("queueing_order"), "");
    EXPECT_EQ(PushMessageKind(""), "");
}

// The offer is kept as this JSON and sent back from it, so order and types matter.
TEST(PushRecordsTest, OfferIsWrittenInKeyOrderWithTheDataCentreAsANumber) {
    // The input gives idc_id and time_slot_in as strings and puts its keys out of the written
    // order.
    const FreeResource1 offer =
        Read<FreeResourceResp>(
            R"({"data":{"package":{"msg":"m","idc_id":"12","type":"push_idc_by_queue","resid":"R1",)"
            R"("time_slot_in":"1"}}})")
            .data.package;
    // The written text has a fixed key order, with msg last although it came first. idc_id becomes
    // the number 12, time_slot_in stays the string "1", and every key the input lacked is written
    // as an empty string.
    EXPECT_EQ(
        ToJsonText(offer),
        R"({"type":"push_idc_by_queue","resid":"R1","idc_id":12,"idc_name":"","productcode":"",)"
        R"("current_idc_id":"","current_idc_name":"","time_slot_in":"1","is_rent_account":"","msg":"m"})");
}

TEST(PushRecordsTest, RestartedMachineIsWrittenInKeyOrder) {
    // The record keeps "type" ahead of the nested "data". Ports are written as numbers except
    // rdpport, which stays a string.
    const RebootOK reboot = Read<RebootOkResp>(testbed::pushes::RestartFinished()).data.package;
    EXPECT_EQ(
        ToJsonText(reboot),
        R"({"type":"push_single_restart_finish","data":{"cid":"c-42","c_type":1,"ip":"127.0.0.1",)"
        R"("pwd":"remote-pass","login_name":"ovremote","etime":"2026-12-31 23:59:59","session_key":"sk-0a1b2c",)"
        R"("innerip":"10.1.2.3","rdpport":"3389","productcode":"game-1001","audioport":7001,"videoport":7002,)"
        R"("centport":7003,"msg":"ok","product_vip":1,"speed_port":7004,"cursorport":7005,"operport":7006,)"
        R"("tcpcentport":7007,"tcpvideoport":7008,"toolport":7009,"pcode":"P100"}})");
}

TEST(PushRecordsTest, QueuedMachineBecomesServerData) {
    // The reply carries both "operPort":7000 and "operport":1, toolport 9, and product_vip as the
    // string "3".
    const QueueSerData reply = Read<QueueSerData>(
        R"({"success":true,"msg":"","data":{"cid":"c1","c_type":2,"ip":"10.0.0.9","innerip":"192.168.1.9",)"
        R"("pwd":"p","login_name":"ln","etime":"e","session_key":"sk","rdpport":"3389","audioport":1,)"
        R"("videoport":2,"centport":3,"msg":"m","product_vip":"3","speed_port":4,"cursorport":5,)"
        R"("operPort":7000,"operport":1,"tcpvideoport":6,"tcpcentport":8,"pcode":"pc","toolport":9}})");
    ASSERT_TRUE(reply.success);
    const ServerData s = ToServerData(reply.data);
    // In ServerData, operport is 7000, taken from "operPort"; the lower-case value 1 does not
    // appear. toolport is 0 rather than the reply's 9. product_vip is the number 3.
    EXPECT_EQ(ToJsonText(s),
              R"({"cid":"c1","c_type":2,"ip":"10.0.0.9","pwd":"p","login_name":"ln","etime":"e",)"
              R"("session_key":"sk","innerip":"192.168.1.9","rdpport":"3389","audioport":1,"videoport":2,)"
              R"("centport":3,"msg":"m","product_vip":3,"speed_port":4,"cursorport":5,"operport":7000,)"
              R"("tcpcentport":8,"tcpvideoport":6,"toolport":0,"pcode":"pc"})");

    // product_vip is read only from a string of digits. "abc" and "" give 0, "12" gives 12, and a
    // bare JSON number 4 also gives 0.
    for (const auto& [vip, expected] : {std::pair{"\"abc\"", 0}, {"\"\"", 0}, {"\"12\"", 12}, {"4", 0}}) {
        const std::string json = std::string(R"({"product_vip":)") + vip + "}";
        EXPECT_EQ(ToServerData(Read<ServerData2>(json)).product_vip, expected) << vip;
    }
    // success is true only for a JSON boolean; the string "true" reads as false.
    EXPECT_FALSE(Read<QueueAssist>(R"({"success":"true"})").success);
}

TEST(PushRecordsTest, RestartedMachineBecomesServerDataWithItsToolPort) {
    const ServerDataReboot machine = Read<RebootOkResp>(testbed::pushes::RestartFinished()).data.package.data;
    // Unlike the queued reply, the restarted machine carries its toolport (7009) into ServerData.
    const ServerData s = ToServerData(machine);
    EXPECT_EQ(s.toolport, 7009);
    EXPECT_EQ(s.operport, 7006);
    EXPECT_EQ(s.session_key, "sk-0a1b2c");
    // ServerData has no productcode key, so the restarted machine's product code is dropped.
    EXPECT_EQ(ToJsonText(s).find("productcode"), std::string::npos);
}

// On writing, the key order is type first, then data, whatever order the read text had.
TEST(PushRecordsTest, TimeSlotMessageBothWays) {
    const TimeSlotPush2 push =
        Read<TimeSlotPush2>(R"({"data":{"msg":"包时段开始"},"type":"time_slot_start"})");
    EXPECT_EQ(push.type, "time_slot_start");
    EXPECT_EQ(push.data.msg, "包时段开始");
    EXPECT_EQ(ToJsonText(push), R"({"type":"time_slot_start","data":{"msg":"包时段开始"}})");
}

}  // namespace
}  // namespace corelink
