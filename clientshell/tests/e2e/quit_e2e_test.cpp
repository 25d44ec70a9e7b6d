// The quit over a session whose player takes CoreLink's pipes while the quit waits: the real
// CoreLink (libcorelink.so) against the test bed starts, in place of the player and IdKeeper, the
// stand-in that this program's library folder holds beside the library (ctest runs it with that
// folder first on the library path). The stand-in opens the pipes only when the test lets it,
// so the moment it links is the test's to choose, whatever the machine's load.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkApi.h"
#include "core/CoreLinkCallbacks.h"
#include "core/GlobalMap.h"
#include "core/MsgBoxParam.h"
#include "core/PromptActions.h"
#include "core/StartUp.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "pages/MainWindow.h"
#include "testbed/Desk.h"
#include "testbed/WebApi.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::serveEventsUntil;

constexpr char kProduct[] = "G1001";
// The request the job in flight is making when the quit comes: the shut-down schedule.
constexpr char kSlowPath[] = "/api/index.php/user/list_user_off_time";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What CoreLink wrote to its log in this run.
std::string CoreLinkLog() {
    std::string text;
    for (const auto& entry : fs::directory_iterator(e2e::runFolder() / "data" / "OVClientShell")) {
        if (entry.path().filename().string().rfind("DCoreLink.", 0) == 0) text += ReadFile(entry.path());
    }
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// The front end quits with CloseServer, which finds no player on the pipes yet, and then waits
// for its job in flight before CoreLink's close. The player takes the pipes during that wait;
// the quit still ends it, through the pipes, as a close that reached it in time would.
TEST(QuitEndToEndTest, APlayerThatLinksWhileTheQuitWaitsForASlowRequestIsClosed) {
    ASSERT_TRUE(e2e::bed().started()) << APIWrapper::instance()->initError();
    ASSERT_TRUE(e2e::bed().signIn());
    testbed::WebApi& api = e2e::bed().api;
    const fs::path records = e2e::runFolder() / "player-records";
    const fs::path gate = e2e::runFolder() / "player-link-gate";
    fs::create_directories(records);
    setenv("OV_FAKE_RECORD_FOLDER", records.c_str(), 1);
    setenv("OV_FAKE_PLAYER_LINK_GATE", gate.c_str(), 1);
    const auto player = [&records] { return Lines(ReadFile(records / "player.txt")); };

    // CoreLink's handlers are the main window's; its questions are answered with the first button.
    MainWindow window;
    QObject gui;
    registerAction(
        actions::kAlert, &gui, [](void* request) { static_cast<_MSGBOX_PARAM_*>(request)->result = 0; },
        Qt::BlockingQueuedConnection);

    testbed::ConnectPlan plan;
    plan.statuses = {107};  // a machine at once
    api.SetConnectPlan(testbed::kDefaultUser, kProduct, plan);
    runDetached([] { connectWith(kProduct, ConnectSettings{}, false); });
    ASSERT_TRUE(serveEventsUntil([&] { return Has(player(), "secret"); }, testbed::kWhile)) << "the player was started";
    EXPECT_EQ(testbed::RunningChildren("StreamPlayer").size(), 1u);
    joinWorkers();

    api.Script(kSlowPath, testbed::ScriptedReply::Stall(10min));
    runDetached([] {
        const char* text = nullptr;
        coreLink().GetLogoutTime(APIWrapper::instance()->token().c_str(), &text);
    });
    ASSERT_TRUE(api.WaitForRequest(kSlowPath, testbed::kWhileWait)) << "the job is under way";

    bool ended = false;
    quitClient(false, [&ended] { ended = true; });
    ASSERT_TRUE(serveEventsUntil(
        [] { return CoreLinkLog().find("commu server send failed ") != std::string::npos; }))
        << "the quit's close found no player on the pipes";
    std::ofstream{gate};
    ASSERT_TRUE(serveEventsUntil([&] { return Has(player(), "heartbeat"); }, testbed::kWhile))
        << "the player took the pipes while the quit waited";
    EXPECT_FALSE(ended);

    api.EndStalls();
    ASSERT_TRUE(serveEventsUntil([&] { return ended; }, testbed::kWhile)) << "the quit ended";
    const std::vector<std::string> record = player();
    EXPECT_TRUE(Has(record, "recv 13 0 0")) << "the player was told to close through the pipes";
    EXPECT_FALSE(Has(record, "disconnected")) << "rather than left streaming with its link gone";
    EXPECT_TRUE(serveEventsUntil([] { return testbed::RunningChildren("StreamPlayer").empty(); }))
        << "the player ended";

    api.ClearScripts();
    reopenWorkersForTesting();
    ConnectHandlers::instance()->clear();
    EventHandlers::instance()->clear();
    ActionRegistry::instance()->clear();
    unsetenv("OV_FAKE_PLAYER_LINK_GATE");
    unsetenv("OV_FAKE_RECORD_FOLDER");
}

}  // namespace
