// The home page's bridge end to end on a virtual X screen: the test bed's front page in
// QtWebEngine reaches the client through the web channel's own script, its tile click connects
// through the real CoreLink (libcorelink.so) until the player streams from the simulated
// machine, and the same page from another origin reaches nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkApi.h"
#include "core/CoreLinkCallbacks.h"
#include "core/CurrentUser.h"
#include "core/GlobalMap.h"
#include "core/MsgBoxParam.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "pages/MainWindow.h"
#include "pages/WebPage.h"
#include "session/BridgeRequest.h"
#include "session/ConnProcess.h"
#include "session/OnConnGame.h"
#include "session/SessionProduct.h"
#include "signin/Login.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/HomePage.h"
#include "testbed/ImageHost.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WebApi.h"
#include "widgets/BaseDlg.h"
#include "widgets/Buttons.h"
#include "widgets/QFlowLabel.h"

namespace {

using namespace std::chrono_literals;
using testbed::kDefaultUser;
using testbed::kWhile;
using testing_support::serveEventsUntil;

// The bed's peers.
testbed::WebApi* api = nullptr;
testbed::ImageHost* pictures = nullptr;
testbed::HomePage* home = nullptr;

class BridgeEndToEndTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        api = &e2e::bed().api;
        pictures = &e2e::bed().pictures;
        home = &e2e::bed().home;
        started_ = e2e::bed().started();
    }

    void SetUp() override {
        ASSERT_TRUE(started_) << APIWrapper::instance()->initError();
        SessionProduct::instance().resetForTesting();
        answerAndRecord();
        api->ClearRecord();
        pictures->ClearRecord();
    }

    void TearDown() override {
        joinWorkers();
        ConnectHandlers::instance()->clear();
        ActionRegistry::instance()->clear();
        api->SetMachineFiller({});
    }

    // The automatic sign-in the page asks for is counted, and the connection's questions are
    // answered with the first button as the user would; over a main window's own, once it is made.
    void answerAndRecord() {
        registerAction(actions::kWebAutoLogin, &gui_, [this](void*) { ++autoLogins_; });
        registerAction(
            actions::kAlert, &gui_,
            [this](void* request) {
                auto* box = static_cast<_MSGBOX_PARAM_*>(request);
                questions_.push_back(box->text ? box->text : "");
                box->result = 0;
            },
            Qt::BlockingQueuedConnection);
    }

    // A simulated machine that the service hands every connection, until endSession.
    testbed::RemoteMachine& startMachine(const std::string& sessionKey) {
        testbed::MachineConfig config;
        config.sessionKey = sessionKey;
        config.idKeeperPassPhrase = api->Keys().idKeeperPassPhrase;
        machine_ = std::make_unique<testbed::RemoteMachine>(config);
        machine_->Start();
        api->SetMachineFiller(
            [machine = machine_.get()](testbed::Machine& record) { machine->Describe(record); });
        return *machine_;
    }

    // The session ends: the player takes CoreLink's pipe a moment after it streams, and the
    // close goes once it has; the user signs out and the machine stops.
    void endSession() {
        EXPECT_TRUE(serveEventsUntil(
            [] { return coreLink().CloseServer(APIWrapper::instance()->token().c_str()) == 0; }, kWhile));
        EXPECT_TRUE(serveEventsUntil([] { return testbed::RunningChildren("StreamPlayer").empty(); }));
        joinWorkers();
        coreLink().LogoutApp(APIWrapper::instance()->token().c_str());
        api->SetMachineFiller({});
        machine_->Stop();
    }

    static QVariant evaluate(WebPage& page, const QString& script) {
        QVariant result;
        bool done = false;
        page.view()->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(serveEventsUntil([&] { return done; })) << script.toStdString();
        return result;
    }

    // Loads the page from that front page and waits until its script holds the bridge.
    static void open(WebPage& page) {
        page.resize(1280, 640);
        page.show();
        waitForBridge(page);
    }
    static void waitForBridge(WebPage& page) {
        ASSERT_TRUE(serveEventsUntil([&] { return evaluate(page, "window.bridgeReady === true").toBool(); }))
            << "the page never reached the bridge";
    }

    // Runs the script, then waits until the bridge has answered a call made after it: the
    // channel delivers in order, so every call the script made has been handled by then.
    static void runThenSettle(WebPage& page, const QString& script) {
        evaluate(page, script + QStringLiteral(
                                    ";window.settled = false;"
                                    "context.slotResponseData('', function () { window.settled = true; });"));
        ASSERT_TRUE(serveEventsUntil([&] { return evaluate(page, "window.settled === true").toBool(); }));
    }

    static inline bool started_ = false;
    QObject gui_;
    std::unique_ptr<testbed::RemoteMachine> machine_;
    int autoLogins_ = 0;
    std::vector<std::string> questions_;
};

TEST_F(BridgeEndToEndTest, ATileClickConnectsThroughCoreLinkUntilThePlayerStreamsOnce) {
    WorkerResult signIn;
    ASSERT_EQ(APIWrapper::instance()->LoginApp(kDefaultUser, testbed::kDefaultPassword, &signIn), 0);
    testbed::RemoteMachine& machine = startMachine("3c8a1f0e7d2b4a6c9e1f3a5c7e9b0d2f");
    const std::vector<testbed::HomePage::Tile> tiles =
        testbed::CatalogueTiles(api->CurrentCatalogue(), *pictures, 2);
    ASSERT_EQ(tiles.size(), 2u);
    const testbed::HomePage::Tile& tile = tiles.front();
    testbed::ConnectPlan plan;
    plan.statuses = {107};  // confirmed, then a machine
    api->SetConnectPlan(kDefaultUser, tile.code, plan);
    home->SetTiles(tiles);
    home->SetServiceImages({{"s1", {"加速", pictures->UrlOf("https://img.test/s1.png")}}});

    // The main window's home page, with CoreLink's handlers as the window installs them.
    testing_support::removeLeftoverPanel();
    MainWindow window;
    answerAndRecord();
    auto* homePage = qobject_cast<WebPage*>((*PageRegistry::instance())["homepage"]);
    ASSERT_NE(homePage, nullptr);
    WebPage& page = *homePage;
    window.show();
    waitForBridge(page);
    EXPECT_EQ(autoLogins_, 1) << "the service images start the automatic sign-in";
    EXPECT_EQ(SessionProduct::instance().serviceTable().value("s1").first, QStringLiteral("加速"));

    // The page hears its own text back.
    runThenSettle(page, "echo('你好，客户端')");
    EXPECT_EQ(evaluate(page, "window.echoed.indexOf('你好，客户端') >= 0"), QVariant(true));

    // Two quick clicks: one connection.
    runThenSettle(page, QString::fromStdString("var t = document.getElementById('tile-" + tile.code +
                                               "'); t.click(); t.click();"));
    ASSERT_TRUE(serveEventsUntil([&] { return machine.Handshakes() == 1; }, kWhile)) << "the player never came";
    EXPECT_TRUE(serveEventsUntil([&] { return machine.SentFrames().size() >= 10; }, kWhile)) << "no stream";
    ASSERT_TRUE(serveEventsUntil([] { return !ConnProcess::getInstance()->connecting(); }));
    EXPECT_EQ(api->Connections(kDefaultUser).connectRequests, 1);
    EXPECT_EQ(questions_, std::vector<std::string>{"是否确认连接？"});
    const SessionProduct::Product product = SessionProduct::instance().product();
    EXPECT_EQ(product.code, tile.code);
    EXPECT_EQ(product.name.toStdString(), tile.name);
    ASSERT_TRUE(serveEventsUntil([] { return !SessionProduct::instance().icon().isNull(); }));
    EXPECT_EQ(SessionProduct::instance().icon().width(), SessionProduct::kIconSide);

    endSession();
}

// A user whose machine is still in use signs in through the sign-in dialog: the service's list
// of products in use brings the return card with the product the home page names, and "回到游戏"
// connects that product again: the service names the machine still held, the user is asked
// once whether to go on with it, and the player streams from it. The main window, its home page
// and the dialog are the program's own, wired as the program wires them.
TEST_F(BridgeEndToEndTest, ASignInWithAMachineInUseBringsItsReturnCardWhichConnectsIt) {
    testbed::RemoteMachine& machine = startMachine("5e2c7a9f1b3d4e6a8c0b2d4f6a8e1c3b");
    const testbed::HomePage::Tile tile =
        testbed::CatalogueTiles(api->CurrentCatalogue(), *pictures, 1).front();
    home->SetTiles({tile});
    home->SetServiceImages({{tile.code, {tile.name, tile.icon}}});
    const testbed::Machine held = api->HandOutMachine(kDefaultUser, tile.code);
    testbed::ConnectPlan plan;
    plan.statuses = {107};  // what a new connection would be asked
    plan.offersHeld = true;
    api->SetConnectPlan(kDefaultUser, tile.code, plan);

    testing_support::removeLeftoverPanel();
    MainWindow window;
    Login login;
    window.setSignInDialog(&login);
    window.show();
    // Every box the connection shows is answered with its first button, as the user would.
    QTimer answering;
    std::vector<std::string> asked;
    QObject::connect(&answering, &QTimer::timeout, [&asked] {
        auto* box = qobject_cast<BaseDlg*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        asked.push_back(box->windowTitle().toStdString());
        QTest::mouseClick(box->firstButton(), Qt::LeftButton);
    });
    answering.start(20);
    const QString code = QString::fromStdString(tile.code);
    ASSERT_TRUE(
        serveEventsUntil([&] { return SessionProduct::instance().serviceTable().contains(code); }, kWhile))
        << "the home page never named its services";

    QTest::mouseClick(window.signInButton(), Qt::LeftButton);
    ASSERT_TRUE(login.isVisible());
    QTest::mouseClick(login.accountSwitch(), Qt::LeftButton);
    QTest::keyClicks(login.accountEdit(), QString::fromLatin1(kDefaultUser));
    QTest::keyClicks(login.passwordEdit(), QString::fromLatin1(testbed::kDefaultPassword));
    QTest::mouseClick(login.loginButton(), Qt::LeftButton);
    ASSERT_TRUE(serveEventsUntil([] { return CurrentUser::getInstance()->isLogin(); }, kWhile))
        << "not signed in";
    OnConnGame* card = nullptr;
    ASSERT_TRUE(serveEventsUntil(
        [&] {
            card = window.findChild<OnConnGame*>();
            return card && card->isVisible();
        },
        kWhile))
        << "no return card";
    EXPECT_EQ(card->nameLabel()->text().toStdString(), tile.name);
    EXPECT_EQ(SessionProduct::instance().product().code, tile.code);

    const int connections = api->Connections(kDefaultUser).connectRequests;
    const size_t handedBefore = api->Connections(kDefaultUser).handedOut.size();
    QTest::mouseClick(card->returnButton(), Qt::LeftButton);
    ASSERT_TRUE(serveEventsUntil([&] { return machine.Handshakes() == 1; }, kWhile)) << "the player never came";
    EXPECT_TRUE(serveEventsUntil([&] { return machine.SentFrames().size() >= 10; }, kWhile)) << "no stream";
    EXPECT_EQ(api->Connections(kDefaultUser).connectRequests, connections + 1);
    EXPECT_EQ(asked, std::vector<std::string>{"当前正在游戏中，是否继续使用服务?"});
    const std::vector<testbed::Machine> handedOut = api->Connections(kDefaultUser).handedOut;
    EXPECT_EQ(handedOut.size(), handedBefore) << "no new machine";
    EXPECT_TRUE(!handedOut.empty() && handedOut.back().cid == held.cid);

    answering.stop();
    endSession();
    CurrentUser::getInstance()->clear();
}

// A message longer than the bridge takes never leaves the page, whatever the page does to the
// channel's sender, so the program neither decodes nor copies it; the next request arrives,
// and one at the bound is taken whole.
TEST_F(BridgeEndToEndTest, ARequestBeyondTheBoundNeverLeavesThePage) {
    WebPage page(nullptr);
    open(page);
    // The page hands over its service images as it loads.
    const int autoLogins = autoLogins_;
    DebugLog log;
    evaluate(page, "window.big = JSON.stringify({data: {id: 1, service_img_list: {a: {name: 'x'.repeat(64 << 20)}}}});"
                   "true");
    runThenSettle(page, "context.requestFromClient(window.big)");
    EXPECT_FALSE(DebugLog::text().contains("refused")) << "it never reached the program";
    EXPECT_EQ(autoLogins_, autoLogins);

    const QString replaced = QStringLiteral(
        "(function () {"
        "  var transport = qt.webChannelTransport, guard = transport.send;"
        "  transport.send = function () {};"
        "  Object.getPrototypeOf(transport).send = function () {};"
        "  qt.webChannelTransport = {send: function () {}};"
        "  return qt.webChannelTransport === transport && transport.send === guard &&"
        "         Object.getPrototypeOf(transport).send === guard;"
        "})()");
    EXPECT_TRUE(evaluate(page, replaced).toBool()) << "the page cannot put its own sender in place";
    runThenSettle(page, "context.requestFromClient(window.big.slice(0, 1 << 20))");
    EXPECT_FALSE(DebugLog::text().contains("refused"));

    // The longest request the bridge takes arrives and is taken; one character more arrives and
    // is refused there.
    for (const qsizetype extra : {0, 1}) {
        const QString request =
            QStringLiteral(
                "var head = JSON.stringify({data: {id: 1, service_img_list: {a: {name: 'n'}}}, pad: ''});"
                "context.requestFromClient(head.slice(0, -2) + 'p'.repeat(%1 - head.length) + '\"}')")
                .arg(kBridgeMaxTextChars + extra);
        runThenSettle(page, request);
    }
    EXPECT_EQ(autoLogins_, autoLogins + 1);
    EXPECT_EQ(SessionProduct::instance().serviceTable().value("a").first, QStringLiteral("n"));
    EXPECT_TRUE(DebugLog::text().contains(
        QStringLiteral("a request of %1 characters refused").arg(kBridgeMaxTextChars + 1)))
        << DebugLog::text().toStdString();
}

// A page naming a key twice in an object, within every bound, reaches the program and is refused
// there before Qt's parser (which would keep memory for every value dropped) sees it.
TEST_F(BridgeEndToEndTest, ARequestNamingAKeyTwiceIsRefused) {
    WebPage page(nullptr);
    open(page);
    const int autoLogins = autoLogins_;
    DebugLog log;
    const QString repeated =
        QStringLiteral(
            "var head = '{\"data\":{\"id\":1,\"service_img_list\":{\"twice\":{\"name\":\"n\"}}}';"
            "var once = ',\"k\":{\"a\":1}';"
            "var count = Math.floor((%1 - head.length - 1) / once.length);"
            "context.requestFromClient(head + once.repeat(count) + '}');"
            "context.requestFromClient('{\"data\":{\"id\":1,\"id\":1,\"service_img_list\":{\"twice\":{}}}}')")
            .arg(kBridgeMaxTextChars);
    runThenSettle(page, repeated);
    EXPECT_EQ(DebugLog::text().count("named twice in an object"), 2) << DebugLog::text().toStdString();
    EXPECT_EQ(autoLogins_, autoLogins);
    EXPECT_FALSE(SessionProduct::instance().serviceTable().contains("twice"));
}

TEST_F(BridgeEndToEndTest, IconsOffTheWebFetchNothing) {
    home->SetTiles({{"F1", "本地", "file:///etc/hostname"}, {"F2", "资源", "qrc:/icons/logo.png"}});
    WebPage page(nullptr);
    open(page);
    for (const char* code : {"F1", "F2"}) {
        runThenSettle(page, QStringLiteral("document.getElementById('tile-%1').click()").arg(code));
        // Nobody is signed in: CoreLink refuses the connection at once.
        ASSERT_TRUE(serveEventsUntil([] {
            return !ConnProcess::getInstance()->connecting() && !ConnProcess::getInstance()->fetchingIcon();
        }));
        EXPECT_EQ(SessionProduct::instance().product().code, code);
    }
    EXPECT_TRUE(SessionProduct::instance().icon().isNull());
    EXPECT_TRUE(pictures->Requests().empty());
}

TEST_F(BridgeEndToEndTest, TheSamePageFromAnotherOriginReachesNothing) {
    home->SetTiles(testbed::CatalogueTiles(api->CurrentCatalogue(), *pictures, 1));
    WebPage page(nullptr, QString::fromStdString(home->SecondOriginFrontPage()));
    open(page);
    const std::string code = testbed::CatalogueTiles(api->CurrentCatalogue(), *pictures, 1).front().code;
    const int connections = api->Connections(kDefaultUser).connectRequests;
    runThenSettle(page,
                  QString::fromStdString("echo('x'); document.getElementById('tile-" + code + "').click()"));
    EXPECT_EQ(evaluate(page, "window.echoed.length"), QVariant(0));
    EXPECT_FALSE(ConnProcess::getInstance()->connecting());
    EXPECT_EQ(autoLogins_, 0);
    EXPECT_TRUE(SessionProduct::instance().product().code.empty());
    EXPECT_TRUE(SessionProduct::instance().serviceTable().isEmpty());
    EXPECT_EQ(api->Connections(kDefaultUser).connectRequests, connections);
}

}  // namespace
