/*
 * Tests APIWrapper against a FakeCoreLink that StartedCoreLink installs and starts, checking for
 * each wrapped operation the CoreLink calls it makes in order, the analytics events it sends and
 * the value it returns. Most operations are rows of one parameterized table run by a single test
 * body, and the remaining tests cover init and the free reconnect functions. The wrapper and
 * CoreLink share process-wide state: the EventHandlers map, GlobalContext's token and the
 * analytics recorder set by setAnalyticsForTesting. Each test that changes that state puts it back
 * before the next one runs.
 */
#include <gtest/gtest.h>

#include <functional>

#include "CoreTestSupport.h"
#include "core/CoreLinkCallbacks.h"
#include "core/GlobalContext.h"

namespace {

// Builds the expected event data in the order the pairs are listed, and a repeated key keeps its
// last value because insert replaces it.
QJsonObject Data(std::initializer_list<std::pair<QString, QJsonValue>> fields) {
    QJsonObject object;
    for (const auto& [key, value] : fields) object.insert(key, value);
    return object;
}

// One wrapped operation: what it calls, with which arguments, what it reports and returns.
struct WrapperCase {
    // Becomes the test's name through the instantiation's name generator, so it may hold only
    // letters, digits and underscores.
    const char* name;
    // Optional set-up of the fake before the call; a null one is skipped by the test body.
    std::function<void(FakeCoreLink&)> script;
    // Makes the call, may check the WorkerResult itself, and returns what is compared with result.
    std::function<int(APIWrapper&)> run;
    // Every CoreLink call expected, in order, with its arguments as strings; InitCoreLink's call
    // is not among them.
    CallList calls;
    // Analytics events expected, by name and data.
    EventList events;
    int result;
};

// Names the case in test output in place of the parameter's bytes.
void PrintTo(const WrapperCase& c, std::ostream* out) { *out << c.name; }

class APIWrapperTableTest : public ::testing::TestWithParam<WrapperCase> {
  protected:
    // The LogoutServer2 row puts a confirm handler into the process-wide map; without this erase
    // the next row, which expects no handler, would return 1 instead of 0.
    void TearDown() override { EventHandlers::instance()->erase(EVENT_CODE_CONFIRM_LOGOUT); }
};

TEST_P(APIWrapperTableTest, CallsReportsAndReturnsAsListed) {
    const WrapperCase& c = GetParam();
    APIWrapper wrapper;
    StartedCoreLink core(&wrapper);
    ASSERT_TRUE(core.started);
    if (c.script) c.script(core.fake);
    EXPECT_EQ(c.run(wrapper), c.result);
    EXPECT_EQ(core.calls(), c.calls);
    EXPECT_EQ(core.sentEvents(), c.events);
    // Every call after start must carry the token that init received, including calls that are not
    // among a row's listed calls.
    for (const FakeCoreLink::Call& call : core.fake.calls()) {
        if (call.name != "InitCoreLink") {
            EXPECT_EQ(call.token, FakeCoreLink::kToken) << call.name;
        }
    }
}

// Reported numbers are derived from the arguments, for example ChangeBitrate(1) reports "3" and
// ChangeBitrate(4) reports "0", and SetLogoutTime(4, 30) reports kind plus one, "5". Events are
// still sent when the call fails, as in the queue-assist row with -2.
const WrapperCase kWrapperCases[] = {
    {"LoginAppCodesThePasswordFirst", [](FakeCoreLink& f) { f.setText("LoginApp", R"({"uname":"alice"})"); },
     [](APIWrapper& w) {
         WorkerResult record;
         // The password goes to CodeString first, and LoginApp receives the coded text in its
         // place.
         const int result = w.LoginApp("alice", "pass word", &record);
         EXPECT_EQ(record.text, R"({"uname":"alice"})");
         // The record carries the same result that the call returns.
         EXPECT_EQ(record.result, result);
         return result;
     },
     {{"CodeString", {"pass word"}}, {"LoginApp", {"alice", "coded(pass word)", "", "", ""}}},
     {},
     0},
    {"LoginAppSendsNoPasswordItCouldNotCode", [](FakeCoreLink& f) { f.setResult("CodeString", -4); },
     [](APIWrapper& w) {
         WorkerResult record;
         // CodeString fails with -4, so LoginApp is never called and the record's result is that
         // -4.
         w.LoginApp("alice", "pw", &record);
         return record.result;
     },
     {{"CodeString", {"pw"}}},
     {},
     -4},
    {"WechatQQLoginPassesKindFourAndTheAccountData", [](FakeCoreLink& f) { f.setResult("WechatQQLogin", -3); },
     [](APIWrapper& w) {
         WorkerResult record;
         // The wrapper inserts the kind "4" after the union id and moves the account data to the
         // last argument.
         w.WechatQQLogin("union-1", QByteArray(R"({"openid":"o1"})"), "13800000000", "1234", &record);
         EXPECT_EQ(record.text, "") << "no text is read from a failed call";
         return record.result;
     },
     {{"WechatQQLogin", {"union-1", "4", "13800000000", "1234", R"({"openid":"o1"})"}}},
     {},
     -3},
    {"ClientForgotPasswordGetKeyCopiesTheKey", [](FakeCoreLink& f) { f.setText("ClientForgotPasswordGetKey", "k-9"); },
     [](APIWrapper& w) {
         WorkerResult record;
         w.ClientForgotPasswordGetKey("13800000000", "1234", &record);
         EXPECT_EQ(record.text, "k-9");
         // The length is the byte count of the copied key, which is 3 for "k-9".
         EXPECT_EQ(record.length, 3u);
         return record.result;
     },
     {{"ClientForgotPasswordGetKey", {"13800000000", "1234"}}},
     {},
     0},
    {"ClientForgotPasswordResetPasswd", nullptr,
     [](APIWrapper& w) { return w.ClientForgotPasswordResetPasswd("13800000000", "new", "new", "k-9"); },
     {{"ClientForgotPasswordResetPasswd", {"13800000000", "new", "new", "k-9"}}},
     {},
     0},
    {"ConnectServer", [](FakeCoreLink& f) { f.setResult("ConnectServer", -7); },
     [](APIWrapper& w) { return w.ConnectServer("P100", connCallback, "", 0); },
     {{"ConnectServer", {"P100", "", "0"}}},
     {},
     -7},
    {"ChangeBitrateReportsFourLessTheQuality", nullptr, [](APIWrapper& w) { return w.ChangeBitrate(1); },
     {{"ChangeBitrate", {"1"}}},
     {{"PC_control_panel_quality", Data({{"control_panel_quality_result", "3"}})}},
     0},
    {"ChangeBitrateAtFourReportsZero", nullptr, [](APIWrapper& w) { return w.ChangeBitrate(4); },
     {{"ChangeBitrate", {"4"}}},
     {{"PC_control_panel_quality", Data({{"control_panel_quality_result", "0"}})}},
     0},
    {"LogoutServer2AcceptedOnTheCallersThread",
     [](FakeCoreLink&) { (*EventHandlers::instance())[EVENT_CODE_CONFIRM_LOGOUT] = [](auto&) { return 0; }; },
     [](APIWrapper& w) { return w.LogoutServer2("P100", "2"); },
     {{"LogoutServer2", {"P100"}}},
     {{"service_logout", Data({{"product_code", "P100"}, {"service_logout_event_position", "2"}})}},
     1},
    {"LogoutServer2DeclinedWithoutAHandler", nullptr, [](APIWrapper& w) { return w.LogoutServer2("P100", "1"); },
     {{"LogoutServer2", {"P100"}}},
     {{"service_logout", Data({{"product_code", "P100"}, {"service_logout_event_position", "1"}})}},
     0},
    {"RepairRemoteServerFailed", [](FakeCoreLink& f) { f.setResult("RepairRemoteServer", -2); },
     [](APIWrapper& w) { return w.RepairRemoteServer("P100"); },
     {{"RepairRemoteServer", {"P100"}}},
     {{"repair", Data({{"product_code", "P100"}, {"serverIp", "0"}, {"idc", "0"}, {"result", "-1"}})}},
     -2},
    {"RepairRemoteServerSucceeded", [](FakeCoreLink& f) { f.setResult("RepairRemoteServer", 3); },
     [](APIWrapper& w) { return w.RepairRemoteServer("P100"); },
     {{"RepairRemoteServer", {"P100"}}},
     {{"repair", Data({{"product_code", "P100"}, {"serverIp", "0"}, {"idc", "0"}, {"result", "0"}})}},
     3},
    {"ResetTimeslotServer2", nullptr, [](APIWrapper& w) { return w.ResetTimeslotServer2("P100"); },
     {{"ResetTimeslotServer2", {"P100"}}},
     {{"reset", Data({{"product_code", "P100"}})}},
     0},
    {"RestartServerFromThePanelAsksNothingMore", [](FakeCoreLink& f) { f.setText("GetLastConnection", "10.1.2.3"); },
     [](APIWrapper& w) { return w.RestartServer("P100", "1"); },
     {{"RestartServer", {"P100"}}},
     {{"restart", Data({{"restart_event_position", "1"}, {"product_code", "P100"}, {"serverIp", "0"}, {"idc", "0"}})}},
     0},
    {"RestartServerAtPositionTwoNamesTheLastMachine",
     [](FakeCoreLink& f) { f.setText("GetLastConnection", "10.1.2.3"); },
     [](APIWrapper& w) { return w.RestartServer("P100", "2"); },
     {{"RestartServer", {"P100"}}, {"GetLastConnection", {"P100"}}},
     {{"restart",
       Data({{"restart_event_position", "2"}, {"product_code", "P100"}, {"serverIp", "10.1.2.3"}, {"idc", "0"}})}},
     0},
    {"SetLogoutTimeReportsTheKindPlusOne", nullptr, [](APIWrapper& w) { return w.SetLogoutTime(0, 0); },
     {{"SetLogoutTime", {"0", "0"}}},
     {{"PC_timed_shutdown_result", Data({{"timed_shutdown_result", "1"}})}},
     0},
    {"SetLogoutTimeCustomMinutes", nullptr, [](APIWrapper& w) { return w.SetLogoutTime(4, 30); },
     {{"SetLogoutTime", {"4", "30"}}},
     {{"PC_timed_shutdown_result", Data({{"timed_shutdown_result", "5"}})}},
     0},
    {"SetQueueAssistReportsEvenWhenItFails", [](FakeCoreLink& f) { f.setResult("SetQueueAssist", -2); },
     [](APIWrapper& w) { return w.SetQueueAssist(true); },
     {{"SetQueueAssist", {"1"}}},
     {{"PC_setting_queue_assist_action", Data({{"setting_queue_assist_action", "1"}})}},
     -2},
    {"SetQueueAssistOff", nullptr, [](APIWrapper& w) { return w.SetQueueAssist(false); },
     {{"SetQueueAssist", {"0"}}},
     {{"PC_setting_queue_assist_action", Data({{"setting_queue_assist_action", "0"}})}},
     0},
};

INSTANTIATE_TEST_SUITE_P(Operations, APIWrapperTableTest, ::testing::ValuesIn(kWrapperCases),
                         [](const ::testing::TestParamInfo<WrapperCase>& test) { return std::string(test.param.name); });

TEST(APIWrapperTest, InitHandsCoreLinkTheDeploymentValuesAndPublishesTheToken) {
    APIWrapper wrapper;
    // Before init the token is empty.
    EXPECT_EQ(wrapper.token(), "");
    StartedCoreLink core(&wrapper);
    ASSERT_TRUE(core.started);
    const FakeCoreLink::Call init = core.fake.calls().front();
    EXPECT_EQ(init.name, "InitCoreLink");
    // The partner code and app key handed to InitCoreLink are the wrapper's own values, read back
    // through its accessors.
    EXPECT_EQ(init.arguments, (std::vector<std::string>{"", "634", wrapper.partnerCode(), wrapper.appKey(), "1", "1",
                                                        ""}));
    EXPECT_EQ(wrapper.token(), FakeCoreLink::kToken);
    // The token is published both on the wrapper and in GlobalContext.
    EXPECT_EQ(GlobalContext::instance().token.get(), FakeCoreLink::kToken);
    // Without a deployment file the built-in values stand.
    EXPECT_EQ(wrapper.appKey(), "7e188ca1dec6a2b570e88fb386905911");
    EXPECT_EQ(wrapper.partnerCode(), "3346183777");
}

// The start is recorded before CoreLink starts: a start record and "$startup" with {"": ""}.
TEST(APIWrapperTest, InitRecordsTheStartForAnalytics) {
    APIWrapper wrapper;
    FakeCoreLink fake;
    FakeCoreLink::Installed installed(fake);
    RecordedAnalytics events;
    // The recorder is set before init, because init records the start before CoreLink starts, and
    // it is cleared right after so no later code writes into this local object.
    setAnalyticsForTesting(&events);
    wrapper.setDecoderLibraryForTesting("");
    ASSERT_TRUE(wrapper.init());
    setAnalyticsForTesting(nullptr);
    const QJsonObject start = events.startRecord();
    EXPECT_EQ(start.value("astype").toInt(), 1);
    EXPECT_EQ(start.value("data").toObject().value("appkey").toString().toStdString(), wrapper.appKey());
    EXPECT_EQ(start.value("data").toObject().value("$app_version").toString(), "6.2.3.0");
    // Init sends exactly one event, "$startup", besides the start record.
    ASSERT_EQ(events.records().size(), 1u);
    EXPECT_EQ(events.records().front(),
              (QJsonObject{{"astype", 3}, {"ev_name", "$startup"}, {"data", QJsonObject{{"", ""}}}}));
}

// A failed start, or a start that hands out no token, leaves no token and keeps CoreLink's
// message for the box.
TEST(APIWrapperTest, AFailedStartKeepsCoreLinksMessageAndNoToken) {
    // Each failure script covers one way a start can fail: InitCoreLink returns -1, or it succeeds
    // but gives no token. Both scripts set the same last error.
    struct Failure {
        std::function<void(FakeCoreLink&)> script;
    } failures[] = {
        {[](FakeCoreLink& f) {
             f.setResult("InitCoreLink", -1);
             f.setLastError(5, 4128, "文件错误");
         }},
        {[](FakeCoreLink& f) {
             f.setToken(std::nullopt);
             f.setLastError(5, 4128, "文件错误");
         }},
    };
    for (const Failure& failure : failures) {
        APIWrapper wrapper;
        FakeCoreLink fake;
        FakeCoreLink::Installed installed(fake);
        failure.script(fake);
        wrapper.setDecoderLibraryForTesting("");
        EXPECT_FALSE(wrapper.init());
        EXPECT_EQ(wrapper.token(), "");
        // initError holds only the message text of CoreLink's last error, without its two numbers.
        EXPECT_EQ(wrapper.initError(), "文件错误");
    }
}

TEST(ReconnectThreadTest, ReconnectsWithTheSettingsAndReportsOnlyAFailure) {
    // Its four fields become the first four SetConnectParam arguments, and the wrapper adds the
    // remaining three.
    const ConnectSettings settings{4, 2, 1, 1};
    {
        StartedCoreLink core;
        // A successful reconnect sends only the "connect" event and no error event.
        reconnectThread("P100", settings);
        EXPECT_EQ(core.calls(), (CallList{{"SetConnectParam", {"4", "2", "1", "1", "0", "0", "2"}},
                                          {"ConnectServer", {"P100", "", "0"}}}));
        EXPECT_EQ(core.sentEvents(), (EventList{{"connect", Data({{"", ""}})}}));
    }
    {
        StartedCoreLink core;
        core.fake.setResult("ConnectServer", -5);
        core.fake.setLastError(1, 10021, "余额不足");
        reconnectThread("P100", settings);
        // On a failed ConnectServer the error event takes errorCode from the last error's second
        // number, 10021.
        EXPECT_EQ(core.sentEvents(),
                  (EventList{{"connect", Data({{"", ""}})},
                             {"connecting_error", Data({{"errorCode", "10021"},
                                                        {"product_code", "P100"},
                                                        {"serverIp", "0"},
                                                        {"idc", "0"}})}}));
    }
    {
        StartedCoreLink core;
        core.fake.setResult("ConnectServer", -5);
        // The free-resource path switches resources before it sets parameters, and it sends no
        // event, not even "connect", when the connect fails.
        freeResConnectThread("P100", settings);
        EXPECT_EQ(core.calls(), (CallList{{"ChangeToUsingFreeResource", {}},
                                          {"SetConnectParam", {"4", "2", "1", "1", "0", "0", "2"}},
                                          {"ConnectServer", {"P100", "", "0"}}}));
        EXPECT_TRUE(core.sentEvents().empty());
    }
}

}  // namespace
