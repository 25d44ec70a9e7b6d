// The event and connection prompts, and the queue dialogs, with the real CoreLink (libcorelink.so) against the test
// bed: the service's pushes and connect answers reach the user as boxes shown offscreen, the
// answers given there go back through CoreLink to the service, and the named actions the
// handlers run are recorded on their way to the screens that registered them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "QueueScript.h"
#include "core/APIWrapper.h"
#include "core/Analytics.h"
#include "core/CoreLinkApi.h"
#include "core/CoreLinkCallbacks.h"
#include "core/CurrentUser.h"
#include "core/GlobalContext.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "pages/MainWindow.h"
#include "session/QueueDialogs.h"
#include "session/SessionProduct.h"
#include "testbed/Eventually.h"
#include "testbed/ProbeServer.h"
#include "testbed/WaitStretch.h"
#include "testbed/WebApi.h"
#include "widgets/MsgBox.h"
#include "widgets/Toast.h"

using testing_support::clickWhenShown;
using testing_support::serveEventsUntil;
using testing_support::Shown;
using testing_support::whenModalShows;
using testbed::kDefaultUser;

namespace {

using namespace std::chrono_literals;

class PromptsEndToEndTest : public ::testing::Test {
  protected:
    // One CoreLink session for the suite, as the program has one for its life.
    static void SetUpTestSuite() {
        api_ = &e2e::bed().api;
        started_ = e2e::bed().started();
    }

    void SetUp() override {
        ASSERT_TRUE(started_) << APIWrapper::instance()->initError();
        setAnalyticsForTesting(&events_);
        MsgPopup::instance();
        GlobalContext::instance().queueProductCode.set("");
        // Each test signs in afresh, with its own push channel.
        api_->ClearRecord();
        api_->ClearScripts();
        const std::string token = APIWrapper::instance()->token();
        coreLink().LogoutApp(token.c_str());
        WorkerResult signIn;
        ASSERT_EQ(APIWrapper::instance()->LoginApp(kDefaultUser, testbed::kDefaultPassword, &signIn), 0);
        ASSERT_TRUE(api_->Push().WaitForConnections(kDefaultUser, 1, testbed::kMomentWait));
    }

    void TearDown() override {
        testing_support::hideRechargePage();
        joinWorkers();
        MsgPopup::release();
        EventHandlers::instance()->clear();
        ConnectHandlers::instance()->clear();
        ActionRegistry::instance()->clear();
        SessionProduct::instance().resetForTesting();
        setAnalyticsForTesting(nullptr);
    }

    // The values of the key in the events of the name; "(no key)" where the data lacks it
    // (an event without data carries the empty key).
    std::vector<std::string> sent(const std::string& name, const std::string& key) const {
        std::vector<std::string> values;
        for (const QJsonObject& record : events_.records()) {
            if (record.value("ev_name").toString().toStdString() != name) continue;
            const QJsonObject data = record.value("data").toObject();
            const QString field = QString::fromStdString(key);
            values.push_back(data.contains(field) ? data.value(field).toString().toStdString() : "(no key)");
        }
        return values;
    }

    // ConnectServer on a thread of its own, as the screens call it, while the GUI thread
    // serves the boxes; its result.
    static int connect(const std::string& product) {
        auto done = std::async(std::launch::async, [product] {
            return APIWrapper::instance()->ConnectServer(product, connCallback, "", 0);
        });
        EXPECT_TRUE(serveEventsUntil([&] { return done.wait_for(0s) == std::future_status::ready; }));
        return done.get();
    }

    static void plan(const std::string& product, std::vector<int> statuses, const std::string& msg = "") {
        testbed::ConnectPlan connectPlan;
        connectPlan.statuses = std::move(statuses);
        connectPlan.msg = msg;
        api_->SetConnectPlan(kDefaultUser, product, connectPlan);
    }

    static inline testbed::WebApi* api_ = nullptr;
    static inline bool started_ = false;
    RecordedAnalytics events_;
    QObject gui_;
    // The screens the handlers reach, and CoreLink's handlers, as the program builds them.
    const bool noLeftoverPanel_ = testing_support::removeLeftoverPanel();
    MainWindow window_;
    testing_support::ActionRecorder recorder_;
};

// The whole queue: the user agrees to queue, hears the places, lets the turn go back, and the
// service's later pushes (a machine ready, a free resource, a failed charge, a cancellation)
// are each answered in a box or handed to their dialog.
TEST_F(PromptsEndToEndTest, QueueAndPushesAreAnsweredInBoxes) {
    const std::string product = "Q100";
    plan(product, {105}, "当前排队人数较多，是否排队？");
    testbed::QueuePlan queue;
    queue.places = {2, 1};
    queue.interval = 50ms;
    api_->SetQueuePlan(kDefaultUser, queue);
    // What joining the queue makes of the product, set here as the queue's own screen would.
    GlobalContext::instance().queueProductCode.set(product);
    std::string queueText;
    registerAction(
        actions::kShowQueueDialog, &gui_, [&](void* request) { queueText = static_cast<_MSGBOX_PARAM_*>(request)->text; },
        Qt::BlockingQueuedConnection);

    Shown joinQuestion, turn;
    whenModalShows<BaseDlg>([&](BaseDlg* box) {
        joinQuestion = testing_support::look(box);
        QTest::mouseClick(box->firstButton(), Qt::LeftButton);
        clickWhenShown(false, &turn);
    });
    EXPECT_EQ(connect(product), 0);
    EXPECT_EQ(joinQuestion.text, QStringLiteral("当前排队人数较多，是否排队？"));
    EXPECT_EQ(sent("connect_queue", "connect_queue_action"), std::vector<std::string>{"1"});
    ASSERT_TRUE(serveEventsUntil([&] { return turn.answered; }));
    EXPECT_TRUE(QString::fromStdString(queueText).contains("\"order\":")) << queueText;
    EXPECT_TRUE(recorder_.hasRun("connect_inqueue"));
    EXPECT_EQ(recorder_.argumentOf(actions::kUpdateQueueDialog.text()), "2");
    EXPECT_EQ(turn.text, QString::fromStdString(queue.txt));
    // The answer is recorded on the worker after the button's action has been queued.
    ASSERT_TRUE(serveEventsUntil(
        [&] { return recorder_.hasRun("quit_queue") && !sent("connect_action", "connect_action").empty(); }));
    EXPECT_EQ(sent("connect_action", "connect_action"), std::vector<std::string>{"0"});
    ASSERT_TRUE(testbed::Eventually([&] { return api_->Connections(kDefaultUser).cancelled.size() == 1; }))
        << "the machine went back to the service";

    // A machine ready for the queued product, declined.
    recorder_.clear();
    Shown ready;
    clickWhenShown(false, &ready);
    ASSERT_TRUE(api_->PushMachineReady(kDefaultUser, product).has_value());
    ASSERT_TRUE(serveEventsUntil([&] { return ready.answered && recorder_.hasRun("que_success"); }));
    EXPECT_EQ(ready.text, QStringLiteral("机器已就绪，是否连接？"));

    // A free resource: to its dialog, with the queue dialog closed first.
    recorder_.clear();
    std::string offerText;
    int offerResult = 0;
    registerAction(
        actions::kShowFreeResourceDialog, &gui_,
        [&](void* request) {
            offerText = static_cast<_MSGBOX_PARAM_*>(request)->text;
            offerResult = static_cast<_MSGBOX_PARAM_*>(request)->result;
        },
        Qt::BlockingQueuedConnection);
    testbed::FreeResourceOffer offer;
    ASSERT_TRUE(api_->PushFreeResource(kDefaultUser, offer).has_value());
    ASSERT_TRUE(serveEventsUntil([&] { return !offerText.empty(); }));
    EXPECT_EQ(offerText, offer.msg);
    EXPECT_EQ(offerResult, -1);
    EXPECT_TRUE(recorder_.hasRun(actions::kCloseQueueDialog.text()));

    // A failed charge: its box's button asks for the product's status again.
    Shown deduct;
    clickWhenShown(true, &deduct);
    ASSERT_TRUE(api_->Push().Push(kDefaultUser, testbed::pushes::DeductFailed("扣费失败，请充值后重新连接")));
    ASSERT_TRUE(serveEventsUntil([&] { return recorder_.hasRun("get_product_status"); }));
    EXPECT_EQ(deduct.text, QStringLiteral("扣费失败，请充值后重新连接"));
    EXPECT_FALSE(deduct.secondVisible);
    EXPECT_EQ(recorder_.argumentOf("get_product_status"), "500");

    Shown cancelled;
    clickWhenShown(true, &cancelled);
    ASSERT_TRUE(api_->Push().Push(kDefaultUser, testbed::pushes::CancellationNotice("您的账号已被注销")));
    ASSERT_TRUE(serveEventsUntil([&] { return cancelled.answered; }));
    EXPECT_EQ(cancelled.text, QStringLiteral("您的账号已被注销"));
}

// The connect answers that ask the user: the balance, the running service, and the data
// centre chosen after a measurement shown in the speed-test dialog.
TEST_F(PromptsEndToEndTest, ConnectAnswersAskTheUser) {
    api_->SetAccountStatus(kDefaultUser, 102, "余额不足，请充值");
    Shown balance;
    clickWhenShown(true, &balance);
    EXPECT_EQ(connect("B100"), 0);
    EXPECT_EQ(balance.text, QStringLiteral("余额不足，请充值"));
    EXPECT_EQ(balance.firstCaption, QStringLiteral("去充值"));
    ASSERT_TRUE(serveEventsUntil([&] { return recorder_.hasRun("show_subwindow"); }));
    EXPECT_EQ(recorder_.argumentOf("show_subwindow"), "recharge");
    api_->SetAccountStatus(kDefaultUser, 100);

    // The last service still runs; the user does not go back to it.
    plan("R100", {100});
    Shown resume;
    clickWhenShown(false, &resume);
    EXPECT_EQ(connect("R100"), 0);
    EXPECT_EQ(resume.text, QStringLiteral("当前正在游戏中，是否继续使用服务?"));
    EXPECT_EQ(sent("connect_action", "connect_action"), std::vector<std::string>{"0"});

    // 12, 23, 22: the dialog, stood in for here, exists before the result reaches it, and its
    // "更改选区" answers that no connection is to be made.
    testbed::ProbeFarm farm({0ms, 5ms});
    testbed::ConnectPlan measured;
    measured.statuses = {108};
    measured.msg = "请先测速";
    measured.offeredCentres = {testbed::ProbedCentre("7", "华东一区", farm.Ports()[0]),
                               testbed::ProbedCentre("12", "华南一区", farm.Ports()[1])};
    measured.offeredResid = "3";
    testbed::DataCentreModule module;
    module.resid = "3";
    module.name = "标准型";
    module.resource_code = "std";
    module.config_desc = "4核8G";
    module.entries = measured.offeredCentres;
    api_->SetDataCentres({module});
    api_->SetConnectPlan(kDefaultUser, "S100", measured);
    bool dialogOpen = false;
    std::vector<std::string> seen;
    registerAction(
        actions::kShowConnSpeedTest, &gui_, [&](void*) { dialogOpen = true; }, Qt::QueuedConnection);
    registerCopyingAction<int>(actions::kSpeedTestFinished, &gui_, [&](const int& length) {
        seen.push_back(std::string(dialogOpen ? "open" : "closed") + " finished " + std::to_string(length));
    });
    registerCopyingAction<actions::IdcChoice>(actions::kSpeedTestChooseIdc, &gui_,
                                              [&](const actions::IdcChoice& choice) {
                                                  const QJsonObject centre =
                                                      QJsonDocument::fromJson(choice.idcJson.c_str()).object();
                                                  seen.push_back(std::string(dialogOpen ? "open " : "closed ") +
                                                                 centre.value("title").toString().toStdString());
                                                  choice.answer->set_value(1);
                                              });
    const int requestsBefore = api_->Connections(kDefaultUser).connectRequests;
    EXPECT_EQ(connect("S100"), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "open finished 0");
    EXPECT_TRUE(seen[1] == "open 华东一区" || seen[1] == "open 华南一区") << seen[1];
    EXPECT_EQ(api_->Connections(kDefaultUser).connectRequests - requestsBefore, 1)
        << "not asked again with the measured centre";
}

// Giving the machine back from a worker: CoreLink asks on that worker (event 11), the box's
// "注销" lets the log-out go on and ends the session on the screens.
TEST_F(PromptsEndToEndTest, LoggingOutFromAWorkerAsksInABox) {
    const testbed::Machine machine = api_->HandOutMachine(kDefaultUser, "L100");
    Shown question;
    clickWhenShown(true, &question);
    std::atomic<int> result{-100};
    runDetached([&] { result = APIWrapper::instance()->LogoutServer2("L100", "1"); });
    ASSERT_TRUE(serveEventsUntil([&] { return result.load() != -100; }));
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(question.text, QString::fromStdString(testbed::MachineExitTexts().logoutTxt));
    EXPECT_EQ(question.firstCaption, QStringLiteral("注销"));
    EXPECT_FALSE(question.defaultIsFirst);
    EXPECT_EQ(api_->Connections(kDefaultUser).released, std::vector<std::string>{machine.cid});
    ASSERT_TRUE(serveEventsUntil([&] { return recorder_.hasRun("get_product_status"); }));
    EXPECT_EQ(recorder_.names(), (std::vector<std::string>{"close_game_client", "get_product_status"}));
}

// The service refuses the session token in the middle of a connection: the user is signed out
// from inside CoreLink's callback, and both the sign-out and ConnectServer return.
TEST_F(PromptsEndToEndTest, AnExpiredTokenSignsTheUserOutFromInsideTheCallback) {
    plan("F100", {101}, "令牌验证失败");
    UserRecord user;
    user.userName = kDefaultUser;
    user.avatar = "https://img.test/ovuser.png";
    CurrentUser::getInstance()->setUser(user);
    // The signed-in user refreshes the data-centre page, whose empty list is told in a toast
    // of its own: it comes first, so the toast looked at below is the sign-out's.
    ASSERT_TRUE(serveEventsUntil([] {
        return MsgPopup::current() &&
               MsgPopup::current()->label()->text() == QStringLiteral("读取区服信息失败");
    }));
    EXPECT_EQ(connect("F100"), -6);
    EXPECT_TRUE(api_->WaitForRequest("/api/index.php/user/login_out", testbed::kMomentWait).has_value());
    EXPECT_TRUE(api_->Push().WaitForClosed(kDefaultUser, testbed::kMomentWait));
    ASSERT_TRUE(serveEventsUntil([&] { return recorder_.hasRun("show_login_dg"); }));
    EXPECT_EQ(recorder_.names(), std::vector<std::string>{"show_login_dg"});
    EXPECT_FALSE(CurrentUser::getInstance()->isLogin());
    EXPECT_TRUE(serveEventsUntil(
        [] { return MsgPopup::current()->label()->text() == QStringLiteral("用户信息过期，请重新登录"); }));
}

}  // namespace

namespace {

// The box the connection's question is asked in, as the script finds it.
bool questionShown() {
    auto* box = qobject_cast<BaseDlg*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->objectName() == QStringLiteral("MsgBox");
}

void answerQuestion(bool first) {
    auto* box = qobject_cast<BaseDlg*>(QApplication::activeModalWidget());
    QTest::mouseClick(first ? box->firstButton() : box->secondButton(), Qt::LeftButton);
}

// The queue dialogs as the user meets them: the service's places pushed over the push channel
// count down in the queue dialog, Escape leaves the queue at the service.
TEST_F(PromptsEndToEndTest, ThePlacesCountDownInTheQueueDialogAndEscapeLeavesTheQueue) {
    const std::string product = "Q200";
    plan(product, {105}, "当前排队人数较多，是否排队？");
    testbed::QueuePlan queue;
    queue.places = {2, 1};
    // The pushes wait for the test: a dialog that shows late misses no place, and the first is
    // still there when the test looks.
    queue.stepped = true;
    queue.readyAtEnd = false;
    api_->SetQueuePlan(kDefaultUser, queue);
    testing_support::QueueScript script(&gui_);
    const int leavesBefore = api_->Connections(kDefaultUser).queueLeaves;
    const auto placeShown = [](const char* place) {
        return [place] {
            return InQue::getInstance() && InQue::getInstance()->isVisible() &&
                   InQue::getInstance()->positionLabel()->text() == QLatin1String(place);
        };
    };
    std::atomic<int> result{-100};
    script.play([&] {
        std::thread connecting([&] { result = APIWrapper::instance()->ConnectServer(product, connCallback, "", 0); });
        EXPECT_TRUE(script.waitOnGui(questionShown));
        script.onGui([] { return answerQuestion(true), true; });
        connecting.join();
        // The service's answer to the join is the first place, then the pushes count down.
        EXPECT_TRUE(script.waitOnGui(placeShown("2")));
        api_->StepQueue(kDefaultUser);
        api_->StepQueue(kDefaultUser);
        EXPECT_TRUE(script.waitOnGui(placeShown("1")));
        script.onGui([] { return QTest::keyClick(InQue::getInstance(), Qt::Key_Escape), true; });
        EXPECT_TRUE(script.waitOnGui(testing_support::QueueScript::queueGone));
    });
    EXPECT_EQ(result.load(), 0);
    ASSERT_TRUE(testbed::Eventually([&] { return api_->Connections(kDefaultUser).queueLeaves == leavesBefore + 1; }))
        << "the queue was left at the service";
    EXPECT_FALSE(api_->Connections(kDefaultUser).queued);
    ASSERT_TRUE(serveEventsUntil([&] { return recorder_.hasRun("quit_queue"); }));
    EXPECT_EQ(sent("connect_queue_cancel", ""), std::vector<std::string>{""});
}

// A free resource offered while queued closes the queue dialog; "确定" takes it at the service
// and connects again, as the main window's free-resource connection does.
TEST_F(PromptsEndToEndTest, TheOfferedFreeResourceIsTakenAtTheServiceAndConnected) {
    const std::string product = "Q300";
    plan(product, {105}, "当前排队人数较多，是否排队？");
    testbed::QueuePlan queue;
    queue.places = {2};
    queue.interval = 100ms;
    queue.readyAtEnd = false;
    testbed::FreeResourceOffer offer;
    offer.resid = "R77";
    offer.productcode = product;
    queue.offerAtEnd = offer;
    api_->SetQueuePlan(kDefaultUser, queue);
    GlobalContext::instance().queueProductCode.set(product);
    // The product the home page had connected, which the free resource connects.
    SessionProduct::instance().setProduct(QString(), QString(), product);
    testing_support::QueueScript script(&gui_);
    const int requestsBefore = api_->Connections(kDefaultUser).connectRequests;
    QString offerText;
    script.play([&] {
        std::thread connecting([&] { APIWrapper::instance()->ConnectServer(product, connCallback, "", 0); });
        EXPECT_TRUE(script.waitOnGui(questionShown));
        script.onGui([] { return answerQuestion(true), true; });
        connecting.join();
        EXPECT_TRUE(script.waitOnGui(testing_support::QueueScript::offerShown));
        EXPECT_TRUE(script.onGui(testing_support::QueueScript::queueGone)) << "the offer closed the queue dialog";
        offerText = script.onGui([] { return FreeRes::getInstance()->messageLabel()->text(); });
        script.onGui([] { return QTest::mouseClick(FreeRes::getInstance()->firstButton(), Qt::LeftButton), true; });
        // The connection after the offer asks again; the user does not queue this time.
        EXPECT_TRUE(script.waitOnGui(questionShown));
        script.onGui([] { return answerQuestion(false), true; });
    });
    EXPECT_EQ(offerText, QString::fromStdString(offer.msg));
    const testbed::ConnectionRecord record = api_->Connections(kDefaultUser);
    EXPECT_EQ(record.takenOffers, std::vector<std::string>{"R77"});
    EXPECT_EQ(record.connectRequests - requestsBefore, 2) << "joined, then connected after the offer";
    EXPECT_TRUE(GlobalContext::instance().queueProductCode.get().empty());
    EXPECT_EQ(sent("queued_guidance_tips", "trigger_number"), std::vector<std::string>{"3"});
    EXPECT_TRUE(recorder_.hasRun("que_success"));
}

}  // namespace
