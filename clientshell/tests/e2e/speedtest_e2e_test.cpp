// The connection speed-test dialog and the data-centre page with the real CoreLink
// (libcorelink.so) against the test bed: ConnectServer measures the probe servers the service
// offers and asks the dialog, whose answer decides whether the service is asked again with the
// measured centre; the page lists, measures and chooses through the service, offscreen.
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkApi.h"
#include "core/CoreLinkCallbacks.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "pages/MainWindow.h"
#include "session/ConnSpeedTest.h"
#include "session/IDC.h"
#include "session/SpeedTesting.h"
#include "testbed/ProbeServer.h"
#include "testbed/WebApi.h"
#include "widgets/Fonts.h"
#include "widgets/MsgBox.h"
#include "widgets/SliderButton.h"
#include "widgets/Toast.h"

using testbed::kDefaultUser;
using testing_support::clickWhenShown;
using testing_support::serveEventsUntil;

namespace {

using namespace std::chrono_literals;

// Runs `act` on the open dialog once `ready` holds, from inside the loop that runs it.
void whenDialog(std::function<bool(ConnSpeedTest*)> ready, std::function<void(ConnSpeedTest*)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, ready = std::move(ready), act = std::move(act)] {
        ConnSpeedTest* dialog = ConnSpeedTest::getInstance();
        if (!dialog || !dialog->isVisible() || !ready(dialog)) return;
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start(5);
}

class SpeedTestEndToEndTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { api_ = &e2e::bed().api; }

    void SetUp() override {
        ASSERT_TRUE(e2e::bed().started()) << APIWrapper::instance()->initError();
        registerNamedFonts();
        registerCopyingAction<std::string>(actions::kShowSubWindow, &gui_,
                                           [this](const std::string& page) { pagesOpened_.push_back(page); });
        MsgPopup::instance();
        api_->ClearRecord();
        api_->ClearScripts();
        coreLink().LogoutApp(APIWrapper::instance()->token().c_str());
        ASSERT_TRUE(e2e::bed().signIn());
    }

    void TearDown() override {
        joinWorkers();
        MsgPopup::release();
        EventHandlers::instance()->clear();
        ConnectHandlers::instance()->clear();
        ActionRegistry::instance()->clear();
        IdcInfo::all().clear();
    }

    static int connect(const std::string& product) {
        auto done = std::async(std::launch::async, [product] {
            return APIWrapper::instance()->ConnectServer(product, connCallback, "", 0);
        });
        EXPECT_TRUE(serveEventsUntil([&] { return done.wait_for(0s) == std::future_status::ready; }));
        return done.get();
    }

    static inline testbed::WebApi* api_ = nullptr;
    QObject gui_;
    // CoreLink's handlers, the boxes and the speed-test dialog, as the program builds them.
    const bool noLeftoverPanel_ = testing_support::removeLeftoverPanel();
    MainWindow window_;
    std::vector<std::string> pagesOpened_;
};

// The service wants a measurement first (108); CoreLink measures the offered centres, names
// the fastest in the dialog, and asks the service again only after "连接使用".
TEST_F(SpeedTestEndToEndTest, TheDialogsAnswerDecidesWhetherTheMeasuredCentreIsUsed) {
    // Each centre is probed 56 times, a round trip and a pause apart: a short round trip keeps
    // the measurement short, and 2 against 25 ms still leaves no doubt which one is faster.
    testbed::ProbeFarm farm({2ms, 25ms});
    testbed::ConnectPlan plan;
    plan.statuses = {108, 102};
    plan.msg = "请先测速";
    plan.offeredCentres = {testbed::ProbedCentre("7", "华东一区", farm.Ports()[0]),
                           testbed::ProbedCentre("12", "华南一区", farm.Ports()[1])};
    plan.offeredResid = "3";
    testbed::DataCentreModule module;
    module.resid = "3";
    module.config_desc = "4核8G";
    module.entries = plan.offeredCentres;
    api_->SetDataCentres({module});

    struct Case {
        const char* name;
        bool connect;
        int requests;
        std::vector<std::string> pages;
    };
    for (const Case& c : {Case{"连接使用", true, 2, {}}, Case{"更改选区", false, 1, {"speed_test"}}}) {
        SCOPED_TRACE(c.name);
        api_->SetConnectPlan(kDefaultUser, "S100", plan);
        pagesOpened_.clear();
        const int before = api_->Connections(kDefaultUser).connectRequests;
        QString shown;
        whenDialog([](ConnSpeedTest* dialog) { return !dialog->resultLabel()->text().isEmpty(); },
                   [&](ConnSpeedTest* dialog) {
                       shown = dialog->resultLabel()->text();
                       // The service's refusal of the second request follows in a box.
                       if (c.connect) clickWhenShown(true);
                       QTest::mouseClick(c.connect ? dialog->firstButton() : dialog->secondButton(), Qt::LeftButton);
                   });
        const int result = connect("S100");
        EXPECT_EQ(result < 0, c.connect) << result;
        EXPECT_EQ(shown, QStringLiteral("华东一区")) << "the fastest centre";
        EXPECT_EQ(api_->Connections(kDefaultUser).connectRequests - before, c.requests);
        EXPECT_TRUE(serveEventsUntil([&] { return pagesOpened_ == c.pages; }));
        EXPECT_EQ(api_->User(kDefaultUser)->moduleDefaults["3"], "7");
    }

    // Nothing offered to measure: CoreLink fails the flow after telling the dialog.
    plan.offeredCentres.clear();
    api_->SetConnectPlan(kDefaultUser, "S100", plan);
    QString title;
    whenDialog([](ConnSpeedTest* dialog) { return dialog->titleLabel()->text() == QStringLiteral("测速失败"); },
               [&](ConnSpeedTest* dialog) {
                   title = dialog->titleLabel()->text();
                   QTest::mouseClick(dialog->firstButton(), Qt::LeftButton);
               });
    EXPECT_LT(connect("S100"), 0);
    ASSERT_TRUE(serveEventsUntil([&] { return !title.isEmpty() && !ConnSpeedTest::getInstance(); }));
}

// The page measures through CoreLink: the centre whose probe server never answers shows
// "无数据", sorts last and is never chosen; a busy centre comes after a free one however fast
// it is; each group's choice reaches the service.
TEST_F(SpeedTestEndToEndTest, TheGlobalTestMeasuresAndChoosesThroughTheService) {
    testbed::ProbeFarm farm({5ms, 40ms, 0ms, 1ms});
    farm.Server(2).SetBehaviour(testbed::ProbeServer::Behaviour::NoReply);
    testbed::DataCentre busy = testbed::ProbedCentre("14", "西南一区", farm.Ports()[3]);
    busy.expqueue_num = "3";
    busy.feequeue_num = "2";
    testbed::DataCentreModule standard{"3", "标准型", "std", "4核8G",
                                       {testbed::ProbedCentre("13", "东北一区", farm.Ports()[2]),
                                        testbed::ProbedCentre("12", "华南一区", farm.Ports()[1]),
                                        testbed::ProbedCentre("7", "华东一区", farm.Ports()[0])}};
    testbed::DataCentreModule large{"5", "高配型", "big", "8核16G",
                                    {busy, testbed::ProbedCentre("7", "华东一区", farm.Ports()[0])}};
    api_->SetDataCentres({standard, large});

    // The main window's data-centre page.
    auto* page = qobject_cast<SpeedTesting*>((*PageRegistry::instance())["speed_test"]);
    ASSERT_NE(page, nullptr);
    page->setSavedDelaysReader([] { return QString(); });
    page->restartButton()->click();
    ASSERT_TRUE(serveEventsUntil([&] { return page->tabCount() == 2 && page->slider()->status() == 0; }));
    const auto order = [&](int tab) {
        std::vector<int> ids;
        for (IDC* idc : page->buttonsOf(tab)) ids.push_back(idc->info()->id);
        return ids;
    };
    EXPECT_EQ(order(0), (std::vector<int>{7, 12, 13}));
    EXPECT_EQ(order(1), (std::vector<int>{7, 14}));
    auto* silent = static_cast<IDC*>(page->groupOf(0)->button(13));
    EXPECT_EQ(silent->delayLabel()->text(), QStringLiteral("无数据"));
    EXPECT_EQ(static_cast<IDC*>(page->groupOf(1)->button(14))->dotName(), QStringLiteral("busy"));
    joinWorkers();
    const testbed::TestUser user = *api_->User(kDefaultUser);
    EXPECT_EQ(user.moduleDefaults.at("3"), "7");
    EXPECT_EQ(user.moduleDefaults.at("5"), "7");
}

}  // namespace
