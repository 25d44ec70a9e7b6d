// The floating panel over a live session on a virtual X screen: the connection through the real
// CoreLink (libcorelink.so) starts the real StreamPlayer against the simulated machine; the panel
// shows the service's usage figures and counts on, its chart draws the player's samples, "蓝光"
// reaches the machine as a set-bitrate command through CoreLink's pipe and the player, and the
// product query names the product in use.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkApi.h"
#include "core/CoreLinkCallbacks.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/MsgBoxParam.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "netchart/SChart.h"
#include "session/CallbackMap.h"
#include "session/FloatingPanel.h"
#include "session/SessionProduct.h"
#include "testbed/Desk.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WebApi.h"
#include "widgets/Fonts.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testbed::kDefaultUser;

constexpr char kProduct[] = "G1001";

testbed::WebApi* api = nullptr;

// Serves the GUI thread until the condition holds or the time is up.
template <typename Condition>
bool serveUntil(Condition condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(PanelEndToEndTest, ThePanelOverALiveSessionShowsItsUseAndSendsTheQualityToTheMachine) {
    CallbackMap::registerEventHandlers();
    ASSERT_TRUE(APIWrapper::instance()->init()) << APIWrapper::instance()->initError();
    WorkerResult signIn;
    ASSERT_EQ(APIWrapper::instance()->LoginApp(kDefaultUser, testbed::kDefaultPassword, &signIn), 0);
    QObject gui;
    CallbackMap::registerConnectHandlers();
    registerAction(
        actions::kAlert, &gui, [](void* request) { static_cast<_MSGBOX_PARAM_*>(request)->result = 0; },
        Qt::BlockingQueuedConnection);
    int popups = 0;
    registerAction(actions::kPopupLastError, &gui, [&popups](void*) { ++popups; });
    std::atomic<int> samples{0};
    registerAction(actions::kDelay, &gui, [&samples](void*) { ++samples; }, Qt::DirectConnection);

    testbed::MachineConfig config;
    config.sessionKey = "5e2a9c1d7f3b4e6a8c0d2f4b6d8e0a1c";
    config.idKeeperPassPhrase = api->Keys().idKeeperPassPhrase;
    testbed::RemoteMachine machine(config);
    machine.Start();
    api->SetMachineFiller([&machine](testbed::Machine& record) { machine.Describe(record); });
    testbed::ConnectPlan plan;
    plan.statuses = {107};  // confirmed, then a machine
    api->SetConnectPlan(kDefaultUser, kProduct, plan);
    testbed::UsageFigures figures;
    figures.value = "01:02:03";
    figures.used_money = 7;
    figures.xingbei_amount = 93;
    api->SetUsageFigures("", figures);

    runDetached([] { connectWith(kProduct, ConnectSettings{}, false); });
    ASSERT_TRUE(serveUntil([&] { return machine.Handshakes() == 1; }, 30s)) << "the player never came";
    ASSERT_TRUE(serveUntil([&] { return machine.SentFrames().size() >= 10; }, 20s)) << "no stream";

    Floating_Panel* panel = Floating_Panel::getInstance();
    auto* online = panel->findChild<QLabel*>(QStringLiteral("OnlineTime"));
    ASSERT_NE(online, nullptr);
    panel->showPanel(kProduct);
    ASSERT_TRUE(serveUntil([&] { return online->text() == QLatin1String("01:02:04"); }, 10s))
        << "the service's figure, counted on: " << online->text().toStdString();
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("UsedMoney"))->text(), QString::fromUtf8("已经消费 7星贝"));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("Balance"))->text(), QString::fromUtf8("星贝余额 93星贝"));

    // The player takes CoreLink's pipe a moment after it streams: its first sample says it has.
    ASSERT_TRUE(serveUntil([&] { return samples.load() > 0; }, 20s)) << "no statistics from the player";

    // The samples reach the chart of the real plug-in: the stream's download rate shows.
    ASSERT_NE(panel->chart(), nullptr);
    QTest::mouseClick(panel->findChild<QWidget*>(QString::fromUtf8("Item_监测系统")), Qt::LeftButton);
    EXPECT_TRUE(panel->chart()->isVisible());
    QLabel* download = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!download) download = window->findChild<QLabel*>(QStringLiteral("lbDownloadValue"));
    }
    ASSERT_NE(download, nullptr);
    EXPECT_TRUE(serveUntil(
        [&] { return download->text().endsWith(QLatin1String("KB/s")) && download->text() != QLatin1String("0KB/s"); },
        10s))
        << download->text().toStdString();
    QTest::mouseClick(panel->findChild<QWidget*>(QString::fromUtf8("Item_监测系统")), Qt::LeftButton);
    EXPECT_FALSE(panel->chart()->isVisible());

    const auto bitrateCommands = [&machine] {
        int count = 0;
        for (const testbed::ControlCommand& command : machine.Commands()) {
            count += command.subCode == testbed::kSetBitrateSubCode && command.value1 == 20;
        }
        return count;
    };
    const int before = bitrateCommands();
    QTest::mouseClick(panel->findChild<QWidget*>(QString::fromUtf8("Item_切换画质")), Qt::LeftButton);
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("Quality_1")), Qt::LeftButton);
    QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("QualityApply")), Qt::LeftButton);
    EXPECT_TRUE(serveUntil([&] { return bitrateCommands() > before; }, 20s))
        << "no set-bitrate command of 20 Mbps reached the machine";
    EXPECT_EQ(popups, 0);
    EXPECT_EQ(SessionProduct::instance().bitrateMode(), 1);

    // The product query names the product in use.
    SessionProduct::instance().resetForTesting();
    runDetached([panel] { panel->GetProductInUseService(); });
    joinWorkers();
    EXPECT_EQ(SessionProduct::instance().product().code, kProduct);

    emit panel->SigHidePanel();
    EXPECT_TRUE(serveUntil([] { return coreLink().CloseServer(APIWrapper::instance()->token().c_str()) == 0; }, 20s));
    EXPECT_TRUE(serveUntil([] { return testbed::RunningChildren("StreamPlayer").empty(); }, 15s));
    joinWorkers();
    std::thread closing([] { coreLink().CloseCoreLink(APIWrapper::instance()->token().c_str()); });
    closing.join();
    ConnectHandlers::instance()->clear();
    EventHandlers::instance()->clear();
    ActionRegistry::instance()->clear();
    api->SetMachineFiller({});
    machine.Stop();
}

}  // namespace

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no screen and no test bed.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    testbed::VirtualDisplay display(1280, 800);
    if (!display.Ready()) {
        std::fprintf(stderr, "no virtual X display: the panel's road is not run\n");
        return 1;
    }
    char pattern[] = "/tmp/panel_e2e_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path folder = pattern;
    fs::create_directories(folder / "data" / "OVClientShell");
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("DISPLAY", display.Name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    // The player CoreLink starts: this screen, a sound device that plays into nothing.
    unsetenv("SDL_VIDEODRIVER");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("OV_PLAYER_UNATTENDED", "1", 1);

    testbed::WebApi service;
    service.Start();
    api = &service;
    setenv("OV_DEPLOYMENT", service.WriteDeploymentFile((folder / "deploy").string()).c_str(), 1);
    APIWrapper::instance()->setDecoderLibraryForTesting("");

    Q_INIT_RESOURCE(clientshell);
    int result = 0;
    {
        QApplication application(argc, argv);
        setUpTextAndFonts();
        registerNamedFonts();
        installTlsDefaults(Deployment::current());
        result = RUN_ALL_TESTS();
    }
    service.Stop();
    fs::remove_all(folder);
    return result;
}
