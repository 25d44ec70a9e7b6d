// The user's stored settings and the last connection's address, against the test bed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionOnTestBed.h"
#include "account/UserSettings.h"
#include "core/LastError.h"
#include "corelink.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

// GetDefaultSettings posts to this path. Tests use it both to script the test bed's reply and to
// pick the recorded requests out of the log.
const std::string kUserSettings = "/api/index.php/user/user_settings";
const std::string kSetQueueAssist = "/api/index.php/user/set_queue_assist";

// Keeps the recorded order of the form fields, so comparing the result checks the order of the
// fields as well as their names.
std::vector<std::string> FieldNames(const testbed::RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& field : request.form) names.push_back(field.first);
    return names;
}

class SettingsTest : public SessionOnTestBed {
  protected:
    // The base set-up may leave an error behind. Clearing it here means every ReadLastError check
    // sees only what the test's own calls left.
    void SetUp() override {
        SessionOnTestBed::SetUp();
        ResetLastErrorForTesting();
    }
};

TEST_F(SettingsTest, StoredSettingsAreRead) {
    api_->SetUserSettings(testbed::kDefaultUser, {2, true, 1});
    // -7 is a sentinel: it tells us whether the call wrote the outputs.
    int speedMode = -7, queueAssist = -7;
    ASSERT_EQ(GetDefaultSettings(kSessionToken, &speedMode, &queueAssist), 0) << ReadLastError().message;
    EXPECT_EQ(speedMode, 2);
    EXPECT_EQ(queueAssist, 1);

    const auto sent = api_->RequestsTo(kUserSettings);
    ASSERT_EQ(sent.size(), 1u);
    // Exactly these three fields in this order, and the test bed accepts the auth field. The first
    // field, channelcode, carries the channel name.
    EXPECT_EQ(FieldNames(sent[0]), (std::vector<std::string>{"channelcode", "uname", "auth"}));
    EXPECT_EQ(sent[0].authVerdict, "ok");
    EXPECT_EQ(sent[0].form[0].second, "ovchannel");
}

TEST_F(SettingsTest, QueueAssistSwitchedOnAndOffAtTheService) {
    // Switching on is seen both in the test bed's stored record and in a later GetDefaultSettings
    // read, so the change goes to the service.
    ASSERT_EQ(SetQueueAssist(kSessionToken, 1), 0) << ReadLastError().message;
    EXPECT_EQ(api_->Settings(testbed::kDefaultUser).queue_assist, 1);
    int speedMode = 0, queueAssist = 0;
    ASSERT_EQ(GetDefaultSettings(kSessionToken, &speedMode, &queueAssist), 0);
    EXPECT_EQ(queueAssist, 1);

    ASSERT_EQ(SetQueueAssist(kSessionToken, 0), 0);
    EXPECT_EQ(api_->Settings(testbed::kDefaultUser).queue_assist, 0);

    const auto sent = api_->RequestsTo(kSetQueueAssist);
    ASSERT_EQ(sent.size(), 2u);
    // Each call sends one request. rfind at position 0 checks only the prefix, so the auth value
    // that follows is not compared.
    EXPECT_EQ(sent[0].body.rfind("is_open=1&uname=" + std::string(testbed::kDefaultUser) + "&auth=", 0), 0u)
        << sent[0].body;
    EXPECT_EQ(sent[0].authVerdict, "ok");
}

TEST_F(SettingsTest, Failures) {
    // One row per failure: the reply the test bed gives, the expected return value (-3 for a
    // service refusal or a non-JSON reply, -2 for a dropped connection), and the error category,
    // code and message that should be recorded.
    const struct {
        const char* name;
        ScriptedReply reply;
        int result;
        int category;
        int code;  // -1: libcurl's, not checked
        const char* message;
    } settingsCases[] = {
        {"refused", ScriptedReply::Json(R"({"success":false,"msg":"用户不存在"})"), -3, kCategoryService, 0,
         "用户不存在"},
        {"not JSON", ScriptedReply::NonJson(), -3, kCategoryService, 0, ""},
        {"dropped", ScriptedReply::Drop(), -2, kCategoryTransport, -1, "获取默认设置HTTP请求失败"},
    },
      assistCases[] = {
          {"refused", ScriptedReply::Refuse(1002, "参数错误"), -3, kCategoryService, 1002, "参数错误"},
          {"not JSON", ScriptedReply::NonJson(), -3, kCategoryService, 0, ""},
          {"dropped", ScriptedReply::Drop(), -2, kCategoryTransport, -1, "设置排队辅助HTTP请求失败"},
      };
    // Reads the last error once and compares it field by field. A code of -1 skips the code check,
    // because a dropped request carries libcurl's own code.
    auto expectError = [](int category, int code, const char* message) {
        const LastErrorRecord e = ReadLastError();
        EXPECT_EQ(e.category, category);
        if (code != -1) {
            EXPECT_EQ(e.code, code);
        }
        EXPECT_EQ(e.message, message);
    };
    for (const auto& c : settingsCases) {
        SCOPED_TRACE(std::string("settings ") + c.name);
        ResetLastErrorForTesting();
        // Scripts this row's reply for the settings path before the call.
        api_->Script(kUserSettings, c.reply, 1);
        int speedMode = -7, queueAssist = -7;
        EXPECT_EQ(GetDefaultSettings(kSessionToken, &speedMode, &queueAssist), c.result);
        // On every failure both outputs keep their sentinels: nothing is written unless the reply
        // was read in full.
        EXPECT_EQ(speedMode, -7);
        EXPECT_EQ(queueAssist, -7);
        expectError(c.category, c.code, c.message);
    }
    for (const auto& c : assistCases) {
        SCOPED_TRACE(std::string("queue assist ") + c.name);
        ResetLastErrorForTesting();
        api_->Script(kSetQueueAssist, c.reply, 1);
        EXPECT_EQ(SetQueueAssist(kSessionToken, 1), c.result);
        expectError(c.category, c.code, c.message);
    }
}

// A wrong token fails all three calls with -1 before any request is built. The test bed records
// nothing, and the last error carries the token code.
TEST_F(SettingsTest, AWrongTokenSendsNothing) {
    int speedMode = 0, queueAssist = 0;
    const char* text = nullptr;
    unsigned int length = 0;
    int flag = 0;
    EXPECT_EQ(GetDefaultSettings("wrong", &speedMode, &queueAssist), -1);
    EXPECT_EQ(SetQueueAssist("wrong", 1), -1);
    EXPECT_EQ(GetLastConnection("wrong", "D2001", &text, &length, &flag), -1);
    EXPECT_EQ(ReadLastError().code, kErrToken);
    EXPECT_TRUE(api_->Requests().empty());
}

TEST_F(SettingsTest, LastConnectionIsHandedOutOnlyWhenItFits) {
    const struct {
        std::string kept;
        std::string handedOut;
    } cases[] = {
        {"", ""},
        {"10.20.30.40", "10.20.30.40"},
        {std::string(kLastConnectionBufferSize - 1, '1'), std::string(kLastConnectionBufferSize - 1, '1')},
        // One byte more would overrun the buffer; cut, it would name another machine.
        {std::string(kLastConnectionBufferSize, '1'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept.size());
        ResetLastErrorForTesting();
        Session().lastConnection = c.kept;
        const char* text = nullptr;
        // Non-zero sentinels show that length and flag are overwritten, with the handed-out size
        // and 0.
        unsigned int length = 99;
        int flag = 5;
        ASSERT_EQ(GetLastConnection(kSessionToken, nullptr, &text, &length, &flag), 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.handedOut);
        EXPECT_EQ(length, c.handedOut.size());
        EXPECT_EQ(flag, 0);
        // The call returns 0 even when it drops the address; only the error code tells. With a
        // kept size of kLastConnectionBufferSize, the handed-out size is 0, which differs from the
        // kept size, so the code is kErrBuffer.
        EXPECT_EQ(ReadLastError().code, c.handedOut.size() == c.kept.size() ? 0 : kErrBuffer);
    }
    EXPECT_TRUE(api_->Requests().empty());
}

}  // namespace
}  // namespace corelink
