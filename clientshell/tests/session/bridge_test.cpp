// The home page's bridge on the scripted CoreLink: what each request writes to the session's
// product record, which actions it runs and which CoreLink calls it makes; the page's
// origin; one connection at a time; and the product icon fetched from the picture server only
// over the web, within its size.
#include <QCoreApplication>
#include <QImage>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "DebugLog.h"
#include "EventLoop.h"
#include "core/ActionBinding.h"
#include "core/ConnectionSources.h"
#include "core/Deployment.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "session/BridgeRequest.h"
#include "session/ConnProcess.h"
#include "session/SessionProduct.h"
#include "session/apijs.h"
#include "testbed/ImageHost.h"

using testing_support::serveEventsUntil;

namespace {

// The origin handed to the bridge as its front page; the page shown starts under it, and only
// pages on this exact scheme, host and port are heard.
constexpr char kFront[] = "https://front.test";
// An in-use reply with status 101 and an empty list; the connect cases expect it to count as
// nothing in use, so the requested product is connected.
constexpr char kInUseNone[] = R"({"status":101,"data":[]})";

// Builds an id 2 request by plain string splicing, with the name set to "名" followed by the code.
// For code "X1" and an empty icon it gives {"data":{"id":2,"code":"X1","name":"名X1","icon":""}}.
// Text with quotes or backslashes would break the JSON.
QString connectRequest(const std::string& code, const std::string& icon) {
    return QString::fromStdString(R"({"data":{"id":2,"code":")" + code + R"(","name":"名)" + code + R"(","icon":")" +
                                  icon + R"("}})");
}

// Each test starts from an empty product record, with no settings source and a counting auto-login
// action, on a CoreLink fake that has started.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The product record is a process-wide instance, so anything an earlier test wrote would
        // otherwise leak into this one.
        SessionProduct::instance().resetForTesting();
        connectionSources().settings = nullptr;
        // Every run of the web auto-login action bumps autoLogins_, which tests compare before and
        // after a request.
        registerAction(actions::kWebAutoLogin, &gui_, [this](void*) { ++autoLogins_; });
        // An ASSERT in SetUp ends the test at once, so no test body runs against a CoreLink that
        // failed to start.
        ASSERT_TRUE(core_.started);
    }

    void TearDown() override {
        // Workers are joined first so no connection job still touches the record or the action
        // registry while they are cleared.
        joinWorkers();
        ActionRegistry::instance()->clear();
        SessionProduct::instance().resetForTesting();
        connectionSources().settings = nullptr;
    }

    // The CoreLink calls of the connection, with their arguments after the token.
    std::vector<std::string> connectCalls() const {
        // Keeps only the two connection calls, in call order, from everything the fake recorded
        // since it started.
        std::vector<std::string> calls;
        for (const auto& [name, arguments] : core_.calls()) {
            if (name == "SetConnectParam") {
                std::string call = "SetConnectParam";
                // Arguments are joined with single spaces, giving lines such as "SetConnectParam 4
                // 2 3 1 0 0 2".
                for (const std::string& argument : arguments) call += " " + argument;
                calls.push_back(call);
            }
            // Only the first argument, the product code, is kept, as in "ConnectServer X4".
            if (name == "ConnectServer") calls.push_back("ConnectServer " + arguments.at(0));
        }
        return calls;
    }

    // Sends the request and waits for the connection it starts, if any, to end.
    void send(const QString& text) {
        // The request may start a connection job on a worker; joining waits for it, and processing
        // events then delivers whatever it queued to this thread, so the checks see its effects.
        bridge_.requestFromClient(text);
        joinWorkers();
        QCoreApplication::processEvents();
    }

    StartedCoreLink core_;
    QObject gui_;
    int autoLogins_ = 0;
    // Tests move the page by assigning shown_, since the bridge asks for the shown address through
    // the lambda on each use.
    QUrl shown_{QString::fromLatin1(kFront) + "/?fromType=qt&a=4"};
    // Declared after shown_ and core_, so the lambda reads a member already built, and the bridge
    // is destroyed first.
    apijs bridge_{QUrl(kFront), [this] { return shown_; }};
};

// An id 1 request replaces the whole service table, even with an empty one. A missing name or img
// becomes an empty string, and each such request runs auto-login once and makes no CoreLink call.
TEST_F(BridgeTest, ServiceImagesReplaceTheTableAndStartTheAutomaticSignIn) {
    SessionProduct::instance().setServiceTable({{"old", {"旧", "https://img.test/old.png"}}});
    send(R"({"data":{"id":1,"service_img_list":{}}})");
    EXPECT_TRUE(SessionProduct::instance().serviceTable().isEmpty());
    EXPECT_EQ(autoLogins_, 1);

    send(R"({"data":{"id":1,"service_img_list":{"a":{"img":"https://img.test/a.png","name":"甲"},
            "b":{"name":"乙"},"c":{"img":"https://img.test/c.png"},"d":{}}}})");
    const SessionProduct::ServiceTable table = SessionProduct::instance().serviceTable();
    const SessionProduct::ServiceTable expected{{"a", {"甲", "https://img.test/a.png"}},
                                                {"b", {"乙", ""}},
                                                {"c", {"", "https://img.test/c.png"}},
                                                {"d", {"", ""}}};
    EXPECT_EQ(table, expected);
    EXPECT_EQ(autoLogins_, 2);
    EXPECT_TRUE(connectCalls().empty());
}

// Each case sends an id 2 request and expects one parameter call and one connect call. The first
// four parameters come from the settings source and the bitrate mode, in the order protocol 4,
// frame rate 2, bitrate 3, hardware decode 1.
TEST_F(BridgeTest, AConnectRequestConnectsTheProductUnlessAnotherIsInUse) {
    // The settings menu's streaming settings and the panel's bitrate mode.
    SessionProduct::instance().setBitrateMode(3);
    connectionSources().settings = [] {
        ConnectSettings settings;
        settings.protocol = 4;
        settings.frameRate = 2;
        settings.hwDecode = 1;
        return settings;
    };
    struct Case {
        const char* inUseReply;  // null: the query fails
        std::string code;
        std::string connected;
    };
    // Nothing in use (refused, failed, another status), the product itself in use, and then
    // another product in use: the record keeps the previous product, which is connected.
    for (const Case& c : {Case{nullptr, "X1", "X1"}, Case{kInUseNone, "X2", "X2"}, Case{"not json", "X3", "X3"},
                          Case{R"({"status":100,"data":[{"productcode":"X4"},{"productcode":"Y"}]})", "X4", "X4"},
                          Case{R"({"status":100,"data":[{"productcode":"Y"}]})", "Z", "X4"}}) {
        SCOPED_TRACE(c.code);
        // A null reply makes the in-use query fail with -2 and an empty text; otherwise it
        // succeeds with that text.
        core_.fake.setResult("GetProductInUseService", c.inUseReply ? 0 : -2);
        core_.fake.setText("GetProductInUseService", c.inUseReply ? c.inUseReply : "");
        // Calls pile up across cases, so only the ones after this count belong to the current
        // case.
        const size_t before = connectCalls().size();
        // The icon is a file address in every case, and it changes none of the connection calls
        // checked here.
        send(connectRequest(c.code, "file:///etc/passwd"));
        const std::vector<std::string> calls = connectCalls();
        ASSERT_EQ(calls.size(), before + 2);
        EXPECT_EQ(calls[before], "SetConnectParam 4 2 3 1 0 0 2");
        EXPECT_EQ(calls[before + 1], "ConnectServer " + c.connected);
        const SessionProduct::Product product = SessionProduct::instance().product();
        EXPECT_EQ(product.code, c.connected);
        EXPECT_EQ(product.name, QString::fromStdString("名" + c.connected));
    }
    // Connect requests never run auto-login, whatever the in-use reply.
    EXPECT_EQ(autoLogins_, 0);
}

// With ConnectServer failing and a last error of 4115, the page is sent connecting_error with the
// code as the string "4115", the product code, and "0" for serverIp and idc.
TEST_F(BridgeTest, ARefusedConnectionIsReportedWithCoreLinksError) {
    core_.fake.setText("GetProductInUseService", kInUseNone);
    core_.fake.setResult("ConnectServer", -3);
    core_.fake.setLastError(2, 4115, "refused");
    send(connectRequest("P7", ""));
    bool reported = false;
    for (const auto& [name, data] : core_.sentEvents()) {
        if (name != "connecting_error") continue;
        reported = true;
        EXPECT_EQ(data, QJsonObject({{"errorCode", "4115"}, {"product_code", "P7"}, {"serverIp", "0"}, {"idc", "0"}}));
    }
    EXPECT_TRUE(reported);
}

// None of these requests is acted on: an unknown id, no id, data that is not an object, an array
// at the top, unparsable or truncated text, empty text, and data named twice. Nothing reaches
// CoreLink, and the record and table keep their seeded values.
TEST_F(BridgeTest, RequestsThatAskNothingDoNothing) {
    SessionProduct::instance().setProduct("https://img.test/p.png", "旧", "P0");
    SessionProduct::instance().setServiceTable({{"k", {"n", "i"}}});
    for (const char* text : {R"({"data":{"id":3,"code":"X"}})", R"({"data":{"code":"X"}})", R"({"id":2})",
                             R"({"data":"2"})", "{}", "[]", R"([{"data":{"id":2,"code":"X"}}])", "not json",
                             R"({"data":{"id":2,"code":"X")", "",
                             R"({"data":{"id":1,"service_img_list":{}},"data":{"id":2,"code":"X"}})"}) {
        SCOPED_TRACE(text);
        send(QString::fromUtf8(text));
    }
    EXPECT_TRUE(core_.calls().empty());
    EXPECT_EQ(autoLogins_, 0);
    EXPECT_EQ(SessionProduct::instance().product().code, "P0");
    EXPECT_EQ(SessionProduct::instance().serviceTable().size(), 1);
}

// Qt's parser keeps memory, never given back, for each value it drops for a later one of the same
// key: a request naming a key twice in one object, at any depth, is refused before Qt sees it.
// The same key in different objects, and numbers of any size, are read as before.
TEST_F(BridgeTest, ARequestNamingAKeyTwiceInAnObjectIsRefused) {
    // Taken means the table was replaced and auto-login ran. A refused case instead leaves the log
    // line about a key named twice.
    const struct {
        const char* what;
        const char* text;
        bool taken;
    } cases[] = {
        {"beside the data", R"({"data":{"id":1,"service_img_list":{}},"k":{"a":1},"k":{"a":1}})", false},
        {"in the data", R"({"data":{"id":1,"service_img_list":{},"id":1}})", false},
        {"in the service table",
         R"({"data":{"id":1,"service_img_list":{"s":{"name":"x"},"s":{"name":"y"}}}})", false},
        {"in a service", R"({"data":{"id":1,"service_img_list":{"s":{"name":"x","name":"y"}}}})", false},
        {"once escaped", R"({"data":{"id":1,"service_img_list":{"s":{},"\u0073":{}}}})", false},
        {"in an array's object", R"({"data":{"id":1,"service_img_list":{}},"list":[{"k":[1],"k":[1]}]})",
         false},
        {"in different objects",
         R"({"data":{"id":1,"service_img_list":{"a":{"name":"x"},"b":{"name":"x"}}}})", true},
        {"a number beyond 64 bits",
         R"({"data":{"id":1,"service_img_list":{}},"n":123456789012345678901234567890})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is seeded again on each pass, so "old" surviving shows that this case's
        // request was refused.
        SessionProduct::instance().setServiceTable({{"old", {"旧", "https://img.test/old.png"}}});
        const int autoLogins = autoLogins_;
        DebugLog log;
        send(QString::fromUtf8(c.text));
        EXPECT_EQ(autoLogins_ - autoLogins, c.taken ? 1 : 0);
        EXPECT_EQ(SessionProduct::instance().serviceTable().contains("old"), !c.taken);
        EXPECT_EQ(DebugLog::text().contains("named twice in an object"), !c.taken)
            << DebugLog::text().toStdString();
    }
}

// The echo goes back to the page only while the page shown is on the front origin. A different
// host, scheme or port, a file page, or an empty address silences both the echo and every request.
TEST_F(BridgeTest, TheEchoAndEveryRequestNeedTheFrontPageLoaded) {
    QSignalSpy echoed(&bridge_, &apijs::receiveMsgFromServer);
    bridge_.slotResponseData("你好 page");
    ASSERT_EQ(echoed.size(), 1);
    EXPECT_EQ(echoed.first().at(0).toString(), QStringLiteral("你好 page"));

    for (const char* elsewhere : {"https://evil.test/", "http://front.test/", "https://front.test:8443/",
                                  "file:///home/user/page.html", ""}) {
        SCOPED_TRACE(elsewhere);
        shown_ = QUrl(QString::fromLatin1(elsewhere));
        bridge_.slotResponseData("x");
        send(R"({"data":{"id":1,"service_img_list":{}}})");
        send(connectRequest("X", ""));
    }
    EXPECT_EQ(echoed.size(), 1);
    EXPECT_EQ(autoLogins_, 0);
    EXPECT_TRUE(core_.calls().empty());

    // A bridge built with an empty front URL hears no page, not even one on the test origin.
    apijs unconfigured(QUrl(), [] { return QUrl("https://front.test/"); });
    QSignalSpy unheard(&unconfigured, &apijs::receiveMsgFromServer);
    unconfigured.slotResponseData("x");
    EXPECT_TRUE(unheard.isEmpty()) << "without a front page in the deployment no page is the service's";
}

// The page's texts are bounded: a request or an echo beyond a bound is refused whole, and one
// at every bound is taken.
TEST_F(BridgeTest, TextsAndTablesBeyondTheirBoundsAreRefused) {
    // Builds an id 1 request with count services. Each key is its index left-padded with 'k' to
    // keyChars, so count 3 and keyChars 4 give "kkk0", "kkk1" and "kkk2". Name and img have
    // fieldChars characters each.
    const auto services = [](int count, qsizetype keyChars = 1, qsizetype fieldChars = 1) {
        QJsonObject table;
        for (int i = 0; i < count; ++i) {
            const QString key = QString::number(i).rightJustified(keyChars, QLatin1Char('k'));
            table.insert(key, QJsonObject{{"name", QString(fieldChars, QLatin1Char('n'))},
                                          {"img", QString(fieldChars, QLatin1Char('i'))}});
        }
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{"data", QJsonObject{{"id", 1}, {"service_img_list", table}}}}).toJson());
    };
    // Compact JSON with a "pad" string of spaces, so the padding alone sets the request's exact
    // length.
    const auto connect = [](qsizetype codeChars, qsizetype nameChars, qsizetype iconChars, qsizetype padding = 0) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"data", QJsonObject{{"id", 2},
                                                                                 {"code", QString(codeChars, 'c')},
                                                                                 {"name", QString(nameChars, 'n')},
                                                                                 {"icon", QString(iconChars, 'i')}}},
                                                           {"pad", QString(padding, ' ')}})
                                     .toJson(QJsonDocument::Compact));
    };
    const qsizetype field = kBridgeMaxFieldChars;
    const QString longest = connect(1, 1, 1);
    // The shortest connect request already holds an empty pad, so fill more spaces bring it to
    // exactly the text bound. With a bound of 1000 and 80 characters used, a fill of 920 gives
    // 1000 characters, and 921 gives one too many.
    const qsizetype fill = kBridgeMaxTextChars - longest.size();
    const struct {
        const char* what;
        QString text;
        bool taken;
        bool connects;
    } cases[] = {
        {"the most services", services(kBridgeMaxServices), true, false},
        {"one service more", services(kBridgeMaxServices + 1), false, false},
        {"the longest service texts", services(2, field, field), true, false},
        {"a longer service key", services(2, field + 1), false, false},
        {"a longer service name", services(2, 1, field + 1), false, false},
        {"the longest product texts", connect(field, field, field), true, true},
        {"a longer code", connect(field + 1, 1, 1), false, false},
        {"a longer name", connect(1, field + 1, 1), false, false},
        {"a longer icon address", connect(1, 1, field + 1), false, false},
        {"the longest request", connect(1, 1, 1, fill), true, true},
        {"one character more", connect(1, 1, 1, fill + 1), false, false},
        {"64 MB of text", QString(64 * 1024 * 1024, QLatin1Char('[')), false, false},
    };
    // With nothing in use, every connect case that is taken reaches ConnectServer.
    core_.fake.setText("GetProductInUseService", kInUseNone);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionProduct::instance().setServiceTable({{"old", {"旧", "https://img.test/old.png"}}});
        const int autoLogins = autoLogins_;
        const int connects = core_.fake.count("ConnectServer");
        send(c.text);
        // "old" survives a refused request and also a connect request, since connecting leaves the
        // table alone.
        EXPECT_EQ(SessionProduct::instance().serviceTable().contains("old"), !c.taken || c.connects);
        EXPECT_EQ(autoLogins_ - autoLogins, c.taken && !c.connects ? 1 : 0);
        EXPECT_EQ(core_.fake.count("ConnectServer") - connects, c.connects ? 1 : 0);
    }

    QSignalSpy echoed(&bridge_, &apijs::receiveMsgFromServer);
    // The echo has the same character bound: a text at the bound passes, and one character more is
    // dropped whole.
    bridge_.slotResponseData(QString(kBridgeMaxTextChars, QLatin1Char('e')));
    bridge_.slotResponseData(QString(kBridgeMaxTextChars + 1, QLatin1Char('e')));
    ASSERT_EQ(echoed.size(), 1);
    EXPECT_EQ(echoed.first().at(0).toString().size(), kBridgeMaxTextChars);
}

// A request that arrives while a connection is in progress is dropped, not queued. Only one in-use
// query and one ConnectServer happen for A, and B leaves no trace.
TEST_F(BridgeTest, ARequestWhileAConnectionIsBeingMadeIsDropped) {
    core_.fake.setText("GetProductInUseService", kInUseNone);
    std::atomic<bool> release{false};
    // The hook runs on the worker and polls every 2 ms, keeping the connection open until the test
    // releases it.
    core_.fake.onCall("ConnectServer", [&] {
        while (!release.load()) QThread::msleep(2);
    });
    bridge_.requestFromClient(connectRequest("A", ""));
    // Waiting until ConnectServer has been entered makes sure B arrives while A is still
    // connecting.
    ASSERT_TRUE(core_.fake.waitForCalls("ConnectServer", 1));
    EXPECT_TRUE(ConnProcess::getInstance()->connecting());
    bridge_.requestFromClient(connectRequest("B", ""));
    // Releasing before the join matters, because the join would otherwise wait on a worker that
    // never returns.
    release = true;
    joinWorkers();
    EXPECT_FALSE(ConnProcess::getInstance()->connecting());
    EXPECT_EQ(connectCalls(), (std::vector<std::string>{"SetConnectParam 1 0 0 0 0 0 2", "ConnectServer A"}));
    EXPECT_EQ(core_.fake.count("GetProductInUseService"), 1);

    send(connectRequest("C", ""));
    EXPECT_EQ(connectCalls().back(), "ConnectServer C") << "the next request after the first ended connects";
}

TEST_F(BridgeTest, QuittingDropsTheJobAndLetsTheNextRequestThrough) {
    // Once closing has begun, the job the request would start is dropped. The worker pool is
    // reopened so the connecting flag and the calls can be checked afterwards.
    ASSERT_TRUE(beginClosingWorkers());
    send(connectRequest("A", ""));
    reopenWorkersForTesting();
    EXPECT_FALSE(ConnProcess::getInstance()->connecting());
    EXPECT_TRUE(core_.calls().empty());
}

// The icon, fetched from the picture server over verified HTTPS.
class IconTest : public BridgeTest {
  protected:
    // Saves the process-wide TLS defaults and installs a deployment whose CA file holds the test
    // CA that signs the picture host.
    void SetUp() override {
        BridgeTest::SetUp();
        original_ = QSslConfiguration::defaultConfiguration();
        const QString caFile = folder_.filePath("ca.pem");
        ca_.WriteCaFile(caFile.toStdString());
        Deployment deployment;
        deployment.caFile = caFile;
        installTlsDefaults(deployment);
        // A server that never answers is cut off after the deployment's time (10 s), for which
        // a download that held the GUI thread would hold it.
        host_.SetStall(std::chrono::seconds(60));
        host_.Start();
        core_.fake.setText("GetProductInUseService", kInUseNone);
    }
    void TearDown() override {
        // The host is stopped and the saved TLS defaults restored before the base teardown joins
        // the workers and clears the record.
        host_.Stop();
        QSslConfiguration::setDefaultConfiguration(original_);
        BridgeTest::TearDown();
    }

    // Connects a product with that icon; the icon once its download has ended, which never
    // held the GUI thread.
    QImage iconAfter(const std::string& icon) {
        // Measures the longest gap between GUI-thread events while the connect request runs and
        // the icon download finishes.
        testing_support::GuiStallWatch watch;
        send(connectRequest("P", icon));
        // Serves events until the bridge reports no icon fetch in progress; the download's result
        // reaches the record through the event loop.
        EXPECT_TRUE(serveEventsUntil([] { return !ConnProcess::getInstance()->fetchingIcon(); }));
        EXPECT_LE(watch.longestGapMs(), testing_support::GuiStallWatch::kLongestGapMs);
        return SessionProduct::instance().icon();
    }

    QTemporaryDir folder_;
    QSslConfiguration original_;
    // The host is built from ca_, which is declared before it, so the CA exists first. stranger_
    // is never installed as trusted.
    testbed::TestCa ca_;
    testbed::TestCa stranger_;
    testbed::ImageHost host_{ca_};
};

// A served picture becomes the icon, scaled to a kIconSide square, and its pixel colour matches
// the colour the host gives that path.
TEST_F(IconTest, OnlyAWebPictureWithinItsLimitsReplacesTheIcon) {
    const std::string served = host_.PictureAddresses().front();
    const QImage picture = iconAfter(host_.UrlOf(served));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(SessionProduct::kIconSide, SessionProduct::kIconSide)) << "the card's size";
    EXPECT_EQ(picture.pixel(10, 10) & 0xFFFFFF, testbed::ImageHost::ColourOf(served.substr(served.find('/', 8))));

    const size_t requests = host_.Requests().size();
    // Non-web addresses and an empty one leave the icon as it was, and the host sees no new
    // request.
    for (const std::string& elsewhere : {std::string("file:///etc/passwd"), std::string("qrc:/icons/logo.png"),
                                         std::string("ftp://127.0.0.1/a.png"), std::string("data:image/png;base64,AAAA"),
                                         std::string("javascript:alert(1)"), std::string("")}) {
        SCOPED_TRACE(elsewhere);
        EXPECT_EQ(iconAfter(elsewhere), picture);
    }
    EXPECT_EQ(host_.Requests().size(), requests) << "nothing fetched";

    // Failures keep the icon: missing, no picture, no answer, beyond the deployment's size or
    // pixels.
    using testbed::ImageHost;
    // Each failing download keeps the earlier icon, though the record's icon address still changes
    // to the last one asked for.
    for (const char* path : {ImageHost::kMissingPath, ImageHost::kNotAPicturePath, ImageHost::kStallPath,
                             ImageHost::kLargePath,
                             ImageHost::kGiantBodyPath, ImageHost::kGiantPicturePath, ImageHost::kGiantHeaderPath,
                             ImageHost::kEndlessChunkedPath, ImageHost::kLyingIconPath, ImageHost::kGiantLengthPath}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(iconAfter(host_.UrlOf(path)), picture);
    }
    EXPECT_EQ(SessionProduct::instance().product().iconUrl,
              QString::fromStdString(host_.UrlOf(ImageHost::kGiantLengthPath)));
}

// The impostor's certificate chains to the uninstalled CA, so the download fails. With the record
// reset in SetUp, no icon is set at all.
TEST_F(IconTest, APictureServerOutsideTheTrustedCaGivesNothing) {
    testbed::ImageHost impostor(stranger_);
    impostor.Start();
    const std::string served = impostor.PictureAddresses().front();
    EXPECT_TRUE(iconAfter(impostor.UrlOf(served)).isNull());
    impostor.Stop();
}

}  // namespace
