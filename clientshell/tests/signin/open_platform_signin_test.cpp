// The WeChat and QQ sign-in against the test bed's open platforms, with CoreLink scripted:
// the page really loads and redirects once the scan is approved, the code buys a token and the
// profile, the service's sign-in runs on a worker, and its answer records the user, opens the
// binding dialog or shows the failure. The platforms behind an impostor's certificate show no
// page and are asked for no token.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebEngineView>
#include <QWidget>
#include <thread>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "DebugLog.h"
#include "PlatformPageDriver.h"
#include "RecordingSignInHost.h"
#include "EventLoop.h"
#include "core/Deployment.h"
#include "core/OpenPlatform.h"
#include "platform/DataFolder.h"
#include "signin/OpenPlatformSignIn.h"
#include "signin/SignInHost.h"
#include "testbed/OpenPlatforms.h"
#include "widgets/Toast.h"

using testing_support::serveEventsUntil;
using testbed::OpenPlatforms;

namespace {

constexpr char kUserRecord[] = R"({"uname":"wxuser","avatar":"https://img.test/a.png","vipGrade":1,"ext":"30"})";

// Answers the binding dialog's question the given way, or closes it without one.
RecordingSignInHost::Binding answering(std::optional<bool> answer) {
    return [answer](const BURIEDPOINTDATA&, std::function<void(bool)> showLogin) {
        if (answer) showLogin(*answer);
    };
}

class OpenPlatformSignInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::clearPendingQuit();
        // Points the roaming data folder at the temporary directory, so everything the sign-in
        // writes during a test stays inside it and is removed with it.
        platform::SetRoamingAppDataFolderForTesting(data.path().toStdString());
        // Kept so TearDown can put back the process-wide default SSL configuration, which the test
        // leaves changed otherwise.
        original = QSslConfiguration::defaultConfiguration();
        platforms.Start();
        // The openid passed to scanAndApprove picks the account. The second value is the one the
        // tests expect as the unionid, both in the request and in the binding.
        platforms.AddAccount(OpenPlatforms::WeChat, {"wx-open-1", "union-wx-1", "微信 用户", "男"});
        platforms.AddAccount(OpenPlatforms::QQ, {"QQOPEN1", "UNIONQQ1", "小 明", "女"});
        // Binds the LoginMsgPop singleton to the host's dialog. The tests read the texts it shows
        // through LoginMsgPop::current().
        LoginMsgPop::instance(&host.dialog);
    }
    // Undoes SetUp in reverse order. Clearing SignInRecords matters because the binding test
    // counts the records, and the singleton outlives each test.
    void TearDown() override {
        SignInRecords::instance()->clear();
        LoginMsgPop::release();
        platforms.Stop();
        QSslConfiguration::setDefaultConfiguration(original);
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }

    // The deployment the test bed writes, read as the program reads it.
    Deployment deployment(bool impostor = false) {
        // The CA file and deployment.json are written to disk and loaded with Deployment::load, so
        // the values pass through the same reading path as the program's. The tls.caFile entry
        // points at the test CA.
        const QString caFile = data.filePath("ca.pem");
        ca.WriteCaFile(caFile.toStdString());
        QJsonObject own;
        for (const auto& [key, value] : platforms.DeploymentValues(impostor)) {
            own.insert(QString::fromStdString(key), QString::fromStdString(value));
        }
        QFile file(data.filePath("deployment.json"));
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void, and this one returns a Deployment.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"clientShell", own}, {"tls", QJsonObject{{"caFile", caFile}}}}).toJson());
        // Closed before loading, so the written JSON is flushed to the file that Deployment::load
        // opens.
        file.close();
        Deployment read = Deployment::load(file.fileName());
        // Applied here, so the TLS settings are in effect before any OpenPlatformSignIn is built
        // from the returned values.
        installTlsDefaults(read);
        return read;
    }

    void scanAndApprove(OpenPlatformSignIn& signIn, OpenPlatforms::Platform which, const std::string& openid) {
        // The leading :: calls the free helper rather than this member. A failed scan is only a
        // non-fatal failure, so the test goes on to report what followed.
        EXPECT_TRUE(::scanAndApprove(signIn, platforms, which, openid));
    }

    bool waitForEvent(const std::string& prefix) {
        // Runs the event loop until the host has recorded an event starting with prefix. It
        // returns serveEventsUntil's own result, which is false when the condition never came
        // true.
        return serveEventsUntil([&] { return host.saw(prefix); });
    }

    static QJsonObject requestOf(const FakeCoreLink::Call& call) {
        // The fifth recorded argument, index 4, holds the sign-in request as JSON text. at()
        // throws on a shorter argument list, which fails the test instead of reading past the end.
        return QJsonDocument::fromJson(QByteArray::fromStdString(call.arguments.at(4))).object();
    }

    QTemporaryDir data;
    QSslConfiguration original;
    testbed::TestCa ca;
    OpenPlatforms platforms{ca};
    StartedCoreLink core;
    RecordingSignInHost host;
};

TEST_F(OpenPlatformSignInTest, WeChatScanSignsTheBoundUserInOnAWorker) {
    const Deployment values = deployment();
    OpenPlatformSignIn signIn(&host, openplatform::Site::wechat(values), openplatform::Site::qq(values));
    core.fake.setText("WechatQQLogin", kUserRecord);

    scanAndApprove(signIn, OpenPlatforms::WeChat, "wx-open-1");
    // "close" is the last event of a successful attempt, so once it arrives, the begin, end and
    // record events before it have arrived too.
    ASSERT_TRUE(waitForEvent("close"));
    EXPECT_EQ(host.events, (std::vector<std::string>{"begin", "end", std::string("record ") + kUserRecord, "close"}));

    // The page went to the callback with this attempt's state; the token was bought with its
    // code and the secret; the profile is the token's own user's, asked for without a secret.
    const auto page = platforms.RequestsTo("/connect/qrconnect");
    const auto callback = platforms.RequestsTo("/api/weixinLogin/index.php");
    // Exactly one page load and one callback hit: the page redirected once, and nothing was
    // retried.
    ASSERT_EQ(page.size(), 1u);
    ASSERT_EQ(callback.size(), 1u);
    const QUrlQuery pageQuery(QString::fromStdString(page[0].query));
    const QUrlQuery callbackQuery(QString::fromStdString(callback[0].query));
    // The callback's state must equal the state the page was opened with. That is how the callback
    // is tied to this attempt.
    EXPECT_EQ(callbackQuery.queryItemValue("state"), pageQuery.queryItemValue("state"));
    const auto token = platforms.RequestsTo("/sns/oauth2/access_token");
    ASSERT_EQ(token.size(), 1u);
    // Status 200 shows the token endpoint accepted the code taken from the callback, as checked on
    // the next line.
    EXPECT_EQ(token[0].replyStatus, 200);
    EXPECT_EQ(QUrlQuery(QString::fromStdString(token[0].query)).queryItemValue("code"),
              callbackQuery.queryItemValue("code"));
    const auto userInfo = platforms.RequestsTo("/sns/userinfo");
    ASSERT_EQ(userInfo.size(), 1u);
    EXPECT_EQ(QUrlQuery(QString::fromStdString(userInfo[0].query)).queryItemValue("openid"), "wx-open-1");
    // The secret must appear nowhere in the userinfo query, not even as a parameter name.
    EXPECT_EQ(userInfo[0].query.find("secret"), std::string::npos);

    const auto calls = core.fake.calls();
    const auto signInCall = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "WechatQQLogin"; });
    ASSERT_NE(signInCall, calls.end());
    // A thread id different from the test's shows that the service sign-in ran on a worker and not
    // on the thread driving the UI.
    EXPECT_NE(signInCall->thread, std::this_thread::get_id());
    EXPECT_EQ(signInCall->arguments.at(0), "union-wx-1");
    const QJsonObject request = requestOf(*signInCall);
    EXPECT_EQ(request.value("openid").toString(), "union-wx-1");
    // WeChat is sent as platform 4. The QQ test below expects 3.
    EXPECT_EQ(request.value("platform").toInt(), 4);
    // userInfo is a JSON string nested inside the request JSON, so it is parsed a second time to
    // reach the profile fields.
    const QJsonObject profile = QJsonDocument::fromJson(request.value("userInfo").toString().toUtf8()).object();
    EXPECT_EQ(profile.value("unionid").toString(), "union-wx-1");
    EXPECT_EQ(profile.value("nickname").toString(), QStringLiteral("微信 用户"));
}

TEST_F(OpenPlatformSignInTest, AnUnboundAccountGoesToTheBindingDialogAndBack) {
    const Deployment values = deployment();
    core.fake.setResult("WechatQQLogin", -3);
    // A result of -3 together with the last error kPhoneNotBound is what sends the attempt to the
    // binding dialog, instead of to an error message.
    core.fake.setLastError(1, OpenPlatformSignIn::kPhoneNotBound, "请先绑定手机号");
    // What the binding dialog asked for decides where the sign-in dialog goes.
    const std::pair<std::optional<bool>, std::vector<std::string>> answers[] = {
        {true, {"hide", "bind", "show", "code page"}},
        {false, {"hide", "bind", "close"}},
        {std::nullopt, {"hide", "bind", "close"}},
    };
    // Each answer gets a fresh OpenPlatformSignIn, but the host and the records singleton are
    // shared. That is why the events are cleared and a stale record is planted on every pass.
    for (const auto& [answer, expected] : answers) {
        SCOPED_TRACE(answer ? (*answer ? "sign in with the phone" : "bound") : "closed");
        host.events.clear();
        host.bind = answering(answer);
        (*SignInRecords::instance())[QStringLiteral("earlier")] =
            BURIEDPOINTDATA{openplatform::QQ, "old", {}, {}, {}};
        // The "earlier" record planted just above must be gone afterwards. The sign-in leaves only
        // its own record, checked further down.
        OpenPlatformSignIn signIn(&host, openplatform::Site::wechat(values), openplatform::Site::qq(values));
        scanAndApprove(signIn, OpenPlatforms::WeChat, "wx-open-1");
        ASSERT_TRUE(waitForEvent("bind"));
        // The first two recorded events come before the dialog's answer and are not compared. For
        // the true answer, this waits for 4 + 2 = 6 events.
        serveEventsUntil([&] { return host.events.size() >= expected.size() + 2; });
        EXPECT_EQ(std::vector<std::string>(host.events.begin() + 2, host.events.end()), expected);
        EXPECT_EQ(host.binding.platform, openplatform::WeChat);
        EXPECT_EQ(host.binding.identity, "union-wx-1");
        EXPECT_EQ(QJsonDocument::fromJson(host.binding.request).object().value("openid").toString(), "union-wx-1");
        EXPECT_EQ(QJsonDocument::fromJson(host.binding.userInfo).object().value("unionid").toString(),
                  "union-wx-1");
        // The sign-in kept its record alone, under "qq_wechart", and the binding sends that one.
        const auto& records = *SignInRecords::instance();
        // ASSERT, so the begin() dereferences below never run on an empty map.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.begin()->first, QStringLiteral("qq_wechart"));
        EXPECT_EQ(records.begin()->second.identity, host.binding.identity);
        EXPECT_EQ(records.begin()->second.request, host.binding.request);
        EXPECT_EQ(records.begin()->second.userInfo, host.binding.userInfo);
    }
}

TEST_F(OpenPlatformSignInTest, QQWaitsForItsUnionIdAndGoesOnWithoutAFailedOne) {
    const Deployment values = deployment();
    core.fake.setText("WechatQQLogin", kUserRecord);
    // Held keeps the unionid reply back until ReleaseUnionId. Failed answers it with a failure.
    // Each pass checks that the sign-in waits in the first case and goes on in the second.
    for (const auto answer : {OpenPlatforms::UnionIdAnswer::Held, OpenPlatforms::UnionIdAnswer::Failed}) {
        const bool held = answer == OpenPlatforms::UnionIdAnswer::Held;
        SCOPED_TRACE(held ? "late unionid" : "failed unionid");
        host.events.clear();
        const int before = core.fake.count("WechatQQLogin");
        platforms.SetUnionIdAnswer(answer);
        OpenPlatformSignIn signIn(&host, openplatform::Site::wechat(values), openplatform::Site::qq(values));
        // Counted before the scan, so the wait below is for this pass's profile reply and not for
        // the one left by the previous pass.
        const size_t profiles = platforms.RequestsTo("/user/get_user_info").size();
        scanAndApprove(signIn, OpenPlatforms::QQ, "QQOPEN1");
        if (held) {
            // The profile is in, the unionid is not: nothing is sent yet.
            ASSERT_TRUE(serveEventsUntil([&] {
                const auto replies = platforms.RequestsTo("/user/get_user_info");
                return replies.size() > profiles && replies.back().replyStatus == 200;
            }));
            // About 20 × 5 ms of further event processing gives a premature WechatQQLogin call
            // time to happen. The count must still equal before.
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            EXPECT_EQ(core.fake.count("WechatQQLogin"), before);
            platforms.ReleaseUnionId();
        }
        ASSERT_TRUE(waitForEvent("close"));
        ASSERT_EQ(core.fake.count("WechatQQLogin"), before + 1);
        const QJsonObject request = requestOf(core.fake.calls().back());
        EXPECT_EQ(core.fake.calls().back().arguments.at(0), "QQOPEN1");
        EXPECT_EQ(request.value("openid").toString(), "QQOPEN1");
        EXPECT_EQ(request.value("platform").toInt(), 3);
        // relation_id carries the unionid only when it arrived. With a failed unionid the request
        // is still sent, with an empty relation_id.
        EXPECT_EQ(request.value("relation_id").toString(), held ? "UNIONQQ1" : "");
        // The exact string shows the nickname is sent as "小明", although the account was added as
        // "小 明", and the keys come in alphabetical order.
        EXPECT_EQ(request.value("userInfo").toString(), QStringLiteral(R"({"gender":"女","is_lost":"0","nickname":"小明"})"));
        if (!held) {
            // When the unionid fails, the pop-up's label is left showing "100048".
            EXPECT_EQ(LoginMsgPop::current()->label()->text(), "100048");
        }
    }
}

TEST_F(OpenPlatformSignInTest, AnImpostorsPageNeverShowsAndNoTokenIsAskedFor) {
    const Deployment values = deployment(/*impostor=*/true);
    OpenPlatformSignIn signIn(&host, openplatform::Site::wechat(values), openplatform::Site::qq(values));
    for (const auto which : {OpenPlatforms::WeChat, OpenPlatforms::QQ}) {
        // loaded stays empty if loadFinished never fires. Comparing it to false therefore also
        // fails when the page never finished loading at all.
        std::optional<bool> loaded;
        openPage(signIn, which, [&](PlatformPageDialog* dialog) {
            // The dialog is the connection's context, so the slot cannot run after the dialog is
            // destroyed. The page is closed on its first load result.
            QObject::connect(dialog->view(), &QWebEngineView::loadFinished, dialog, [&, dialog](bool ok) {
                loaded = ok;
                dialog->close();
            });
        });
        EXPECT_EQ(loaded, false);
    }
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // No request reached the test bed at all. The impostor's platforms were not even asked for the
    // page, let alone a token.
    EXPECT_TRUE(platforms.Requests().empty());
    EXPECT_EQ(core.fake.count("WechatQQLogin"), 0);
    EXPECT_TRUE(host.events.empty());
}

// A token reply without a token, the platform's refusal of the code, ends the attempt with
// "登录失败": the platform is asked for nothing with an empty or cut-up token, and the service
// never for the sign-in of nobody.
TEST_F(OpenPlatformSignInTest, ATokenReplyWithoutATokenEndsTheAttempt) {
    const Deployment values = deployment();
    OpenPlatformSignIn signIn(&host, openplatform::Site::wechat(values), openplatform::Site::qq(values));
    const struct {
        const char* platform;
        // A pointer to the slot that receives an authorization code. Calling it directly sends the
        // code "never-issued" to the token endpoint without any page or scan.
        void (OpenPlatformSignIn::*codeTaken)(const QString&);
        const char* tokenPath;
        const char* nextPath;
    } cases[] = {
        {"WeChat", &OpenPlatformSignIn::slotGetWeChartData, "/sns/oauth2/access_token", "/sns/userinfo"},
        {"QQ", &OpenPlatformSignIn::slotQQGetData, "/oauth2.0/token", "/oauth2.0/me"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        (signIn.*c.codeTaken)(QStringLiteral("never-issued"));
        // On timeout, the streamed label text shows what the pop-up said instead.
        ASSERT_TRUE(serveEventsUntil([] {
            return LoginMsgPop::current()->label()->text() == QStringLiteral("登录失败");
        })) << LoginMsgPop::current()->label()->text().toStdString();
        const auto token = platforms.RequestsTo(c.tokenPath);
        ASSERT_EQ(token.size(), 1u);
        // The refusal comes back with status 200. The sign-in has to notice the missing token in
        // the reply's body, not in its status.
        EXPECT_EQ(token[0].replyStatus, 200);
        // nextPath is the request that would follow a token (userinfo for WeChat, /oauth2.0/me for
        // QQ). It must never be made.
        EXPECT_TRUE(platforms.RequestsTo(c.nextPath).empty());
    }
    EXPECT_EQ(core.fake.count("WechatQQLogin"), 0);
    EXPECT_TRUE(host.events.empty());
}

TEST_F(OpenPlatformSignInTest, RefusalsShowCoreLinksMessageAndLateResultsOnlyRecordASignIn) {
    const Deployment values = deployment();
    struct Case {
        const char* what;
        int result;
        bool closedMeanwhile;
        std::vector<std::string> expected;
    };
    // A refusal shows CoreLink's code and message only while the dialog is open. Once the dialog
    // has closed, a refusal shows nothing, while a success is still recorded.
    const Case cases[] = {
        {"refused", -3, false, {"begin", "end", "error 40011 验证码无效 100%"}},
        {"refused after the dialog closed", -3, true, {"begin", "end"}},
        {"signed in after the dialog closed", 0, true, {"begin", "end", std::string("record ") + kUserRecord}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.events.clear();
        host.closed = false;
        core.fake.setResult("WechatQQLogin", c.result);
        core.fake.setText("WechatQQLogin", kUserRecord);
        core.fake.setLastError(1, 40011, "验证码无效 100%");
        const int before = core.fake.count("WechatQQLogin");
        // The hook runs during the WechatQQLogin call and sets host.closed, so the dialog counts
        // as closed while the service is still working.
        core.fake.onCall("WechatQQLogin", [&, closed = c.closedMeanwhile] { host.closed = closed; });
        OpenPlatformSignIn signIn(&host, openplatform::Site::wechat(values), openplatform::Site::qq(values));
        // Emitting the signal directly starts the service sign-in with a prepared request, leaving
        // the platforms out.
        emit signIn.signalWechartLoginEx("union-wx-1", "wx-open-1", openplatform::wechatSignInRequest("union-wx-1", "{}"),
                                         "{}");
        ASSERT_TRUE(serveEventsUntil([&] { return host.events.size() >= 2; }));
        // After begin and end, another 10 × 5 ms lets any late error or record event arrive before
        // the list is compared.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(host.events, c.expected);
        EXPECT_EQ(core.fake.count("WechatQQLogin"), before + 1);
    }
}

TEST_F(OpenPlatformSignInTest, OneSignInAtATimeAndNoSiteNoSignIn) {
    const Deployment values = deployment();
    // With the host busy, the attempt records only "begin" and never calls the service.
    host.busy = true;
    OpenPlatformSignIn signIn(&host, openplatform::Site::wechat(values), openplatform::Site::qq(values));
    emit signIn.signalQQlogin("QQOPEN1", "{}", "{}");
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(core.fake.count("WechatQQLogin"), 0);
    EXPECT_EQ(host.events, (std::vector<std::string>{"begin"}));

    // A deployment without the platforms' values: no page, "登录失败".
    OpenPlatformSignIn unconfigured(&host, openplatform::Site::wechat(Deployment{}), openplatform::Site::qq(Deployment{}));
    // A default Deployment holds none of the platforms' values. Clicking WeChat opens no dialog
    // and shows "登录失败" instead.
    unconfigured.slotWeixinClick();
    EXPECT_EQ(unconfigured.wxDialog(), nullptr);
    EXPECT_EQ(LoginMsgPop::current()->label()->text(), QStringLiteral("登录失败"));
}

// A reply of an earlier attempt that comes in after the user scanned again is dropped without a
// word: the later attempt signs in once, and no "登录失败" shows on its way.
TEST_F(OpenPlatformSignInTest, AnEarlierAttemptsLateReplyIsDroppedWithoutAWord) {
    const Deployment values = deployment();
    core.fake.setText("WechatQQLogin", kUserRecord);
    const struct {
        OpenPlatforms::Platform platform;
        const char* openid;
    } cases[] = {{OpenPlatforms::WeChat, "wx-open-1"}, {OpenPlatforms::QQ, "QQOPEN1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform == OpenPlatforms::WeChat ? "WeChat" : "QQ");
        host.events.clear();
        const int before = core.fake.count("WechatQQLogin");
        OpenPlatformSignIn signIn(&host, openplatform::Site::wechat(values), openplatform::Site::qq(values));
        // Collects log text for this pass; it is read through DebugLog::text below.
        const DebugLog log;
        // The platform is slow to exchange the first code: the user scans again meanwhile.
        platforms.HoldTokens(true);
        scanAndApprove(signIn, c.platform, c.openid);
        scanAndApprove(signIn, c.platform, c.openid);
        platforms.HoldTokens(false);
        ASSERT_TRUE(waitForEvent("close"));
        // The drop is confirmed from the log, because it leaves no trace in the host's events or
        // in the pop-up.
        ASSERT_TRUE(serveEventsUntil([] { return DebugLog::text().contains("the reply of an earlier attempt is dropped"); }));
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(host.events, (std::vector<std::string>{"begin", "end", std::string("record ") + kUserRecord, "close"}));
        EXPECT_EQ(core.fake.count("WechatQQLogin"), before + 1);
        // The label still shows the waiting text, so no "登录失败" replaced it while the earlier reply
        // was dropped.
        EXPECT_EQ(LoginMsgPop::current()->label()->text().toStdString(), "正在登陆,请稍等...");
    }
}

}  // namespace
