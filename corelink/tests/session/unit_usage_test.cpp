// The usage figures and the shut-down schedule of the running machine, the list of schedules,
// and removing an often-used service, against the test bed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "FakePlayer.h"
#include "core/LastError.h"
#include "core/ResultBuffer.h"
#include "corelink.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

// Drives the usage, shut-down schedule and often-used-service calls of the C interface against the
// test bed. For each call it checks three things: the return value, the last error record
// (category, code and message), and the requests the test bed recorded, including whether their
// auth passed. UsageTest can start a player on a machine the test bed hands out, so that later
// requests name that machine's cid and c_type. Failures are provoked by scripting a reply for a
// path in place of the test bed's own answer. Before each case the error and the request record
// are cleared, so RequestsTo and ReadLastError show only what that case caused.
const std::string kUseInfo = "/api/index.php/serverMange/use_info";
const std::string kSetOffTime = "/api/index.php/user/set_user_off_time";
const std::string kListOffTime = "/api/index.php/user/list_user_off_time";
const std::string kDeleteOften = "/api/index.php/service/delete_often_service";

// Compares all three fields of the last error at once, for checks where the exact code is known
// rather than left to libcurl.
void ExpectLastError(int category, int code, const std::string& message) {
    const LastErrorRecord e = ReadLastError();
    EXPECT_EQ(e.category, category);
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.message, message);
}

// Extends the fake-player fixture with a way to start a running machine and with a GetCurrentUsed
// wrapper that keeps the handed-out text and its length in fields.
class UsageTest : public FakePlayerTest {
  protected:
    void SetUp() override {
        FakePlayerTest::SetUp();
        // Reset after the base set-up, so an error recorded during set-up cannot satisfy a test's
        // first expectation.
        ResetLastErrorForTesting();
    }

    // A machine the test bed handed out, with the player started for it: the running machine.
    testbed::Machine StartRunningMachine() {
        // Asks the test bed for a machine of the default user for D2001. Its cid and c_type are
        // copied into the connect parameters, so the player runs on exactly that machine and later
        // requests can be compared with it.
        const testbed::Machine machine = api_->HandOutMachine(testbed::kDefaultUser, "D2001");
        ServerData server = Machine();
        server.cid = machine.cid;
        server.c_type = machine.c_type;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_EQ(LaunchWithConnectParams(kAppModeNew, server, "D2001"), 0);
        // Drops the launch's own requests, so tests that count requests to a path see only their
        // own.
        api_->ClearRecord();
        return machine;
    }

    int CurrentUsed() {
        // Nulled before each call, so a pointer left over from an earlier call cannot pass for
        // this call's text.
        text_ = nullptr;
        return GetCurrentUsed(kSessionToken, &text_, &length_);
    }

    // The text is read as std::string(text_, length_), so the length, not a terminator, decides
    // how much is compared.
    const char* text_ = nullptr;
    unsigned int length_ = 0;
};

// The running machine is kept for the rest of the process, so this holds only in a process
// where no earlier test started a player (as ctest runs each test). Until then the record is
// empty: the requests name no machine, and the service's answer decides.
TEST_F(UsageTest, BeforeAnyPlayerStartTheRequestsNameNoMachine) {
    // CurrentServerData is non-null once any player has started in this process; the test then
    // skips, because it could not see the empty record.
    if (CurrentServerData()) GTEST_SKIP() << "an earlier test of this process started a player";
    // The table also fixes how failures are filed. A refusal of the usage request is filed under
    // kCategoryTransport, while a refusal of the shut-down request is filed under
    // kCategoryService. A dropped reply is filed under transport for both.
    const struct {
        const char* name;
        std::function<int()> run;
        std::string path;
        testbed::FormFields form;            // without auth
        std::optional<ScriptedReply> reply;  // none: the test bed's own answer
        int result;
        int category;
        int code;  // -1: libcurl's, not checked
        const char* message;
    } cases[] = {
        {"usage of no machine",
         [this] { return CurrentUsed(); },
         kUseInfo,
         {{"c_type", "0"}, {"cid", ""}},
         std::nullopt,
         -3,
         kCategoryTransport,
         kErrCurrentUsedRefused,
         "服务不存在"},
        {"usage without a reply",
         [this] { return CurrentUsed(); },
         kUseInfo,
         {{"c_type", "0"}, {"cid", ""}},
         ScriptedReply::Drop(),
         -2,
         kCategoryTransport,
         -1,
         "获取当前使用信息HTTP请求失败"},
        {"shut-down of no machine",
         [] { return SetLogoutTime(kSessionToken, 1, 30); },
         kSetOffTime,
         {{"c_type", "0"}, {"cid", ""}, {"type", "1"}, {"value", "30"}},
         std::nullopt,
         -3,
         kCategoryService,
         kErrSetLogoutTimeRefused,
         "服务不存在"},
        {"shut-down without a reply",
         [] { return SetLogoutTime(kSessionToken, 1, 30); },
         kSetOffTime,
         {{"c_type", "0"}, {"cid", ""}, {"type", "1"}, {"value", "30"}},
         ScriptedReply::Drop(),
         -2,
         kCategoryTransport,
         -1,
         "设定定时关机时间HTTP请求失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both resets are needed, so that exactly one request and this case's own error are what
        // the checks below see.
        ResetLastErrorForTesting();
        api_->ClearRecord();
        // Only the dropped-reply cases script anything. The other cases take the test bed's own
        // answer for an empty cid, which is the refusal expected in the table.
        if (c.reply) api_->Script(c.path, *c.reply, 1);
        EXPECT_EQ(c.run(), c.result);
        const LastErrorRecord e = ReadLastError();
        EXPECT_EQ(e.category, c.category);
        // A code of -1 marks libcurl's code, which depends on how the dropped reply looks to the
        // client and so is not fixed.
        if (c.code != -1) {
            EXPECT_EQ(e.code, c.code);
        }
        EXPECT_EQ(e.message, c.message);
        const auto sent = api_->RequestsTo(c.path);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].authVerdict, "ok");
        // The auth value is computed per request, so the sent value is copied into the expected
        // form. The order and values of every other field, with auth last, are still compared
        // exactly.
        testbed::FormFields form = c.form;
        form.emplace_back("auth", sent[0].form.back().second);
        EXPECT_EQ(sent[0].form, form);
    }
}

// The four time-slot fields set here must appear in the answer. The other values come from the
// test bed, and the whole answer is handed out as JSON text.
TEST_F(UsageTest, FiguresOfTheRunningMachine) {
    const testbed::Machine machine = StartRunningMachine();
    testbed::UsageFigures figures;
    figures.time_slot_status = 2;
    figures.time_slot_msg = "包时段剩余1小时";
    figures.time_slot_in = "包时段";
    figures.delay_show = 1;
    api_->SetUsageFigures(machine.cid, figures);

    ASSERT_EQ(CurrentUsed(), 0) << ReadLastError().message;
    // The match is byte for byte. It covers the key order, the placement of time_slot_in and
    // delay_show inside onlinetime, and numbers staying numbers.
    EXPECT_EQ(
        std::string(text_, length_),
        R"({"time_slot_status":2,"time_slot_msg":"包时段剩余1小时","onlinetime":{"title":"在线时长",)"
        R"("value":"00:42:10","time_slot_in":"包时段","delay_show":1},"used_money":3,"used_integral":0,)"
        R"("is_show_used_money":1,"xingbei_amount":120})");
    const auto sent = api_->RequestsTo(kUseInfo);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].authVerdict, "ok");
    // The request names the running machine, with c_type first and cid second, both taken from the
    // machine handed out.
    EXPECT_EQ(sent[0].form[0],
              (std::pair<std::string, std::string>{"c_type", std::to_string(machine.c_type)}));
    EXPECT_EQ(sent[0].form[1], (std::pair<std::string, std::string>{"cid", machine.cid}));
}

// The three cases show that a status survives only with a non-empty message. Status 2 with an
// empty message comes out as 0, while status 2 with text keeps both. Without online time, status 1
// with an empty message gives 0, plus an onlinetime object of empty strings and delay_show 0.
TEST_F(UsageTest, TheTimeSlotStateGoesWithItsText) {
    const testbed::Machine machine = StartRunningMachine();
    const struct {
        int status;
        const char* msg;
        bool withOnlineTime;
        const char* expectedStart;
    } cases[] = {
        {2, "", true, R"({"time_slot_status":0,"time_slot_msg":"",)"},
        {2, "包时段中", true, R"({"time_slot_status":2,"time_slot_msg":"包时段中",)"},
        {1, "", false,
         R"({"time_slot_status":0,"time_slot_msg":"","onlinetime":{"title":"","value":"","time_slot_in":"",)"
         R"("delay_show":0},)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedStart);
        testbed::UsageFigures figures;
        figures.time_slot_status = c.status;
        figures.time_slot_msg = c.msg;
        figures.withOnlineTime = c.withOnlineTime;
        api_->SetUsageFigures(machine.cid, figures);
        ASSERT_EQ(CurrentUsed(), 0) << ReadLastError().message;
        // rfind(prefix, 0) == 0 means the text starts with the prefix; only the leading fields are
        // compared.
        EXPECT_EQ(std::string(text_, length_).rfind(c.expectedStart, 0), 0u) << text_;
    }
}

TEST_F(UsageTest, UsageFailures) {
    StartRunningMachine();
    // A refusal keeps the service's message, and a non-JSON answer gives an empty message; both
    // return -3 under kErrCurrentUsedRefused. A drop returns -2. A time_slot_msg of
    // kListBufferSize characters alone cannot fit the result buffer, which gives -4 and
    // kErrBuffer.
    const struct {
        ScriptedReply reply;
        int result;
        int category;
        int code;  // -1: libcurl's, not checked
        const char* message;
    } cases[] = {
        {ScriptedReply::Refuse(40009, "余额不足"), -3, kCategoryTransport, kErrCurrentUsedRefused,
         "余额不足"},
        {ScriptedReply::NonJson(), -3, kCategoryTransport, kErrCurrentUsedRefused, ""},
        {ScriptedReply::Drop(), -2, kCategoryTransport, -1, "获取当前使用信息HTTP请求失败"},
        {ScriptedReply::Json(R"({"success":true,"msg":"ok","data":{"time_slot_msg":")" +
                             std::string(kListBufferSize, 'x') + R"("}})"),
         -4, kCategoryLocal, kErrBuffer, "内存申请失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Reset for each case, so every message checked is the one this case left.
        ResetLastErrorForTesting();
        api_->Script(kUseInfo, c.reply, 1);
        EXPECT_EQ(CurrentUsed(), c.result);
        const LastErrorRecord e = ReadLastError();
        EXPECT_EQ(e.category, c.category);
        if (c.code != -1) {
            EXPECT_EQ(e.code, c.code);
        }
        EXPECT_EQ(e.message, c.message);
    }
}

// SetLogoutTime with type 2 and value 90 stores a schedule for the running machine. GetLogoutTime
// then hands it out with type and value as numbers.
TEST_F(UsageTest, AScheduledShutDownIsListedForTheUser) {
    const testbed::Machine machine = StartRunningMachine();
    ASSERT_EQ(SetLogoutTime(kSessionToken, 2, 90), 0) << ReadLastError().message;
    const auto schedules = api_->Schedules(testbed::kDefaultUser);
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].cid, machine.cid);
    EXPECT_EQ(schedules[0].type, 2);
    EXPECT_EQ(schedules[0].value, 90);

    const char* text = nullptr;
    ASSERT_EQ(GetLogoutTime(kSessionToken, &text), 0);
    // GetLogoutTime hands out no length, so std::string(text) reads up to the terminator.
    EXPECT_EQ(std::string(text), R"({"success":true,"status":1,"msg":"ok","type":2,"value":90})");
    for (const std::string& path : {kSetOffTime, kListOffTime}) {
        const auto sent = api_->RequestsTo(path);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].authVerdict, "ok");
    }
    // Index 2 is type, because the form order is c_type, cid, type, value, the same order checked
    // before any player start.
    EXPECT_EQ(api_->RequestsTo(kSetOffTime)[0].form[2], (std::pair<std::string, std::string>{"type", "2"}));
}

// Only a success that is the boolean true counts. The string "true", a refusal, a non-JSON answer
// and a JSON array all return -3 under kCategoryService, carrying the message received or an empty
// one. A drop returns -2 under transport.
TEST_F(UsageTest, ShutDownRefusals) {
    StartRunningMachine();
    const struct {
        ScriptedReply reply;
        int result;
        int category;
        const char* message;
    } cases[] = {
        {ScriptedReply::Json(R"({"success":"true","msg":"ok"})"), -3, kCategoryService, "ok"},
        {ScriptedReply::Refuse(40010, "时间无效"), -3, kCategoryService, "时间无效"},
        {ScriptedReply::NonJson(), -3, kCategoryService, ""},
        {ScriptedReply::Json("[1]"), -3, kCategoryService, ""},
        {ScriptedReply::Drop(), -2, kCategoryTransport, "设定定时关机时间HTTP请求失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ResetLastErrorForTesting();
        api_->Script(kSetOffTime, c.reply, 1);
        EXPECT_EQ(SetLogoutTime(kSessionToken, 1, 30), c.result);
        const LastErrorRecord e = ReadLastError();
        EXPECT_EQ(e.category, c.category);
        // The refusal code is fixed only for service failures; transport failures carry libcurl's
        // code.
        if (c.category == kCategoryService) {
            EXPECT_EQ(e.code, kErrSetLogoutTimeRefused);
        }
        EXPECT_EQ(e.message, c.message);
    }
}

TEST_F(UsageTest, TheScheduleListIsHandedOutAsReceivedAndItsFailuresAreReported) {
    const char* text = nullptr;
    EXPECT_EQ(GetLogoutTime("wrong", &text), -1);
    EXPECT_EQ(ReadLastError().code, kErrToken);

    // For GetLogoutTime, a refusal in the body is not a failure. The call returns 0 and hands out
    // the body unchanged, msg null included.
    const std::string refusal = R"({"success":false,"status":40004,"msg":null})";
    api_->Script(kListOffTime, ScriptedReply::Json(refusal), 1);
    ASSERT_EQ(GetLogoutTime(kSessionToken, &text), 0);
    EXPECT_EQ(std::string(text), refusal);

    // The last error names this failure, not whatever failed before it.
    api_->Script(kListOffTime, ScriptedReply::Drop(), 1);
    EXPECT_EQ(GetLogoutTime(kSessionToken, &text), -2);
    const LastErrorRecord e = ReadLastError();
    EXPECT_EQ(e.category, kCategoryTransport);
    // Only a non-zero code is required, since the value comes from libcurl.
    EXPECT_NE(e.code, 0);
    EXPECT_EQ(e.message, "设定定时关机时间HTTP请求失败");
}

TEST_F(UsageTest, RemovingAnOftenUsedService) {
    testbed::Catalogue catalogue = api_->CurrentCatalogue();
    // Seeds two often-used services for the default user; G1002 is then removed and G1001 must
    // remain.
    catalogue.oftenUsed[testbed::kDefaultUser] = {{"G1002", 3}, {"G1001", 1}};
    api_->SetCatalogue(catalogue);

    ASSERT_EQ(DeleteOftenUse(kSessionToken, "G1002"), 0) << ReadLastError().message;
    // Reads the catalogue back from the test bed, so the removal is checked on the service's side,
    // not only through the return value.
    const auto left = api_->CurrentCatalogue().oftenUsed[testbed::kDefaultUser];
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].productcode, "G1001");
    const auto sent = api_->RequestsTo(kDeleteOften);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].authVerdict, "ok");
    EXPECT_EQ(sent[0].form[0], (std::pair<std::string, std::string>{"productcode", "G1002"}));

    // Removed already: the service refuses with its status as text.
    EXPECT_EQ(DeleteOftenUse(kSessionToken, "G1002"), -3);
    // The status, received as text, becomes the numeric code 102 of the last error.
    ExpectLastError(kCategoryTransport, 102, "不是常用服务");

    // A status that is not a number leaves code 0, while the message is still the one received.
    api_->Script(kDeleteOften, ScriptedReply::Json(R"({"success":false,"status":"x","msg":"失败"})"), 1);
    EXPECT_EQ(DeleteOftenUse(kSessionToken, "G1001"), -3);
    ExpectLastError(kCategoryTransport, 0, "失败");

    api_->Script(kDeleteOften, ScriptedReply::Drop(), 1);
    EXPECT_EQ(DeleteOftenUse(kSessionToken, "G1001"), -2);
    EXPECT_EQ(ReadLastError().message, "删除常用服务HTTP请求失败");
    // The call's log entry is checked as a fixed line that ends right after its label.
    EXPECT_NE(LogText().find("[INFO].deleteOften use \n"), std::string::npos);
}

}  // namespace
}  // namespace corelink
