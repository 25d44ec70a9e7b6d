// The real ClientShell against the test bed's analytics tool, update server and download host:
// the records that reach the tool from "$startup" to "$end", the version check's bytes and
// verdict, and the hand-over to the signed updater, which restarts the client with -n; at that
// run's quit the downloaded updater is moved into place only when its signature verifies.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/Eventually.h"
#include "testbed/HomePage.h"
#include "testbed/SavedSignIn.h"
#include "testbed/UpdateStage.h"
#include "testbed/WaitStretch.h"
#include "testbed/WebApi.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void InThisBinary() {}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

size_t Count(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

class UpdateEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "clientshell_update_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        folders_ = testbed::UserFolders((folder_ / "data").string(), (folder_ / "run").string());
        program_ = platform::ProgramBeside(reinterpret_cast<const void*>(&InThisBinary), "ClientShell");
        api_.Start();
        stage_ = std::make_unique<testbed::UpdateStage>(api_.Ca(), (folder_ / "install").string(), "6.2.4.0");
        stage_->Fill(options_);
        // The client shows its floating ball over any player of the user: another test's player
        // would put it over the menu this test clicks through. This run starts no player.
        options_.clientShellValues.emplace_back("playerImage", "NoPlayerOfThisRun");
        writeDeployment();
        testbed::AdoptOrphans();
    }
    void TearDown() override {
        api_.Stop();
        stage_.reset();
        fs::remove_all(folder_);
    }

    std::vector<std::string> Environment(const std::string& platform, const std::string& display = "") const {
        std::vector<std::string> environment = folders_;
        environment.insert(environment.end(), {"OV_DEPLOYMENT=" + deployment_, "QT_QPA_PLATFORM=" + platform,
                                               "OV_ANALYTICS_SINK_RECORDS=" + records().string()});
        if (!display.empty()) environment.push_back("DISPLAY=" + display);
        for (const std::string& entry : testbed::TestDesktopEnvironment()) environment.push_back(entry);
        for (const std::string& entry : stage_->Environment((folder_ / "deploy" / "ca.pem").string())) {
            environment.push_back(entry);
        }
        if (const char* leaks = std::getenv("LSAN_OPTIONS")) {
            environment.push_back(std::string("LSAN_OPTIONS=") + leaks + ":fast_unwind_on_malloc=0");
        }
        return environment;
    }

    fs::path records() const { return folder_ / "analytics.txt"; }

    void writeDeployment() { deployment_ = api_.WriteDeploymentFile((folder_ / "deploy").string(), options_); }

    // Opens the update dialog through the settings menu's version entry and presses "立即更新"
    // with the Return key, as the user does; false, with what the screen shows, when the dialog
    // did not come up.
    static ::testing::AssertionResult pressUpdateNow(const std::string& display,
                                                     const testbed::ClientShellProcess& client) {
        testbed::DesktopUser user(display);
        // The settings button, then the menu's version entry, at their places from the right,
        // once the menu has slid open past it and shows its entries where they stay: a press
        // beside the menu would close it, and one while it still slides lands on whatever entry
        // passes there. The entry is pressed in the menu's own window, since raising the main
        // window would cover it.
        if (!user.ClickInWindow("晴舟岚机", -126, 19, testbed::kMomentWait)) {
            return ::testing::AssertionFailure() << "no main window";
        }
        constexpr int kEntryX = -119, kEntryY = 350;
        std::optional<testbed::DeskRect> main, menu;
        const bool menuOpen = testbed::Eventually(
            [&] {
                main = user.WindowTitled("晴舟岚机", 1s);
                menu = user.WindowTitled("设置", 1s);
                if (!main || !menu || menu->y + menu->height <= main->y + kEntryY + 10) return false;
                const auto shown = testbed::WindowPixelsOf(display, client.pid(), {"设置"});
                std::this_thread::sleep_for(150ms);
                return shown && testbed::WindowPixelsOf(display, client.pid(), {"设置"}) == shown;
            },
            testbed::kMomentWait);
        const bool dialogShown = menuOpen &&
                                 user.ClickInWindow("设置", main->x + main->width + kEntryX - menu->x,
                                                    main->y + kEntryY - menu->y, 1s) &&
                                 user.FocusWindowTitled("版本更新", testbed::kMomentWait);
        if (!dialogShown) {
            std::string shown;
            for (const testbed::DeskWindow& window : user.Windows()) {
                if (window.title.empty()) continue;
                if (const std::optional<testbed::DeskRect> at = user.WindowTitled(window.title, 0s)) {
                    shown += " | " + window.title + " at " + std::to_string(at->x) + "," + std::to_string(at->y) +
                             " " + std::to_string(at->width) + "x" + std::to_string(at->height);
                }
            }
            return ::testing::AssertionFailure() << client.errors() << (menuOpen ? "menu open" : "menu never open")
                                                 << shown;
        }
        user.PressKey(XK_Return);
        user.ReleaseKey(XK_Return);
        return ::testing::AssertionSuccess();
    }

    fs::path folder_;
    std::vector<std::string> folders_;
    std::string program_;
    testbed::WebApi api_;
    std::unique_ptr<testbed::UpdateStage> stage_;
    testbed::DeploymentOptions options_;
    std::string deployment_;
};

TEST_F(UpdateEndToEndTest, RecordsReachTheToolFromStartupToEndAndTheVersionCheckSpeaksTheProtocol) {
    testbed::ClientShellProcess client(program_, folder_.string(), Environment("offscreen"));
    ASSERT_TRUE(client.waitForOutput("version check: 6.2.4.0 offered", 20s)) << client.output() << client.errors();
    ASSERT_TRUE(stage_->Server().WaitForConnections(1, testbed::Stretched(10s)));
    EXPECT_EQ(stage_->Server().Connections()[0],
              std::string("\x03\x00\x00\x00\x02\x0A\x02\x01\x00\x03\x00\x00\x00\x02\x0A\x02\x00\x00", 18));
    ASSERT_TRUE(
        testbed::Eventually([&] { return Lines(testbed::FileContent(records().string())).size() >= 2; },
                            testbed::Stretched(10s)));
    EXPECT_EQ(client.quit(20s), 0);

    const std::vector<std::string> lines = Lines(testbed::FileContent(records().string()));
    ASSERT_GE(lines.size(), 3u) << testbed::FileContent(records().string());
    EXPECT_EQ(lines[0].rfind(R"({"astype":1,"data":{"$app_version":"6.2.3.0","$channel":"",)", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(std::string("\"appkey\":\"") + testbed::kDefaultAppKey + "\""), std::string::npos);
    EXPECT_EQ(lines[1], R"({"astype":3,"data":{"":""},"ev_name":"$startup"})");
    EXPECT_EQ(lines.back().rfind(R"({"astype":3,"data":{"$duration":)", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find(R"("ev_name":"$end")"), std::string::npos);
    for (const std::string& line : lines) EXPECT_NE(line[0], '!') << line;
}

// "立即更新" hands over to the signed stand-in updater, which downloads the new updater and
// restarts the client with -n; that run's quit installs the new updater only when it verifies.
TEST_F(UpdateEndToEndTest, TheUpdateHandsOverAndOnlyAVerifiedUpdaterIsInstalled) {
    testbed::VirtualDisplay screen(1920, 1080);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    ASSERT_TRUE(testbed::Eventually([&] { return testbed::DesktopUser(screen.Name()).Connected(); }));
    for (const bool tampered : {false, true}) {
        SCOPED_TRACE(tampered ? "tampered download" : "signed download");
        stage_->ServeNewUpdater(tampered);
        const std::string oldUpdater = stage_->InstalledUpdater();
        testbed::ClientShellProcess client(program_, folder_.string(), Environment("xcb", screen.Name()));
        ASSERT_TRUE(client.waitForOutput("version check: 6.2.4.0 offered", 20s)) << client.errors();

        ASSERT_TRUE(pressUpdateNow(screen.Name(), client));

        ASSERT_EQ(client.waitForExit(20s), 0) << "the client quits through its sequence: " << client.errors();
        ASSERT_TRUE(testbed::Eventually([&] { return testbed::RestartedClient(client.output()).has_value(); },
                                        testbed::Stretched(30s)))
            << client.output();
        testbed::ClientShellProcess restarted(*testbed::RestartedClient(client.output()), client);
        // Both runs write to the same output: the second "卡顿点2" is the restarted client's.
        ASSERT_TRUE(
            testbed::Eventually([&] { return Count(client.output(), "卡顿点2") == 2; }, testbed::Stretched(20s)));
        EXPECT_NE(client.output().find("stand-in updater: started with --ver=6.2.3.0"), std::string::npos);
        EXPECT_EQ(stage_->PendingUpdater().size(), stage_->NewUpdater().size() + (tampered ? 8 : 0));
        EXPECT_EQ(restarted.quit(20s), 0);

        if (tampered) {
            EXPECT_TRUE(stage_->InstalledUpdater() == oldUpdater) << "a tampered updater is never installed";
        } else {
            EXPECT_TRUE(stage_->InstalledUpdater() == stage_->NewUpdater()) << "the new updater is installed";
        }
        EXPECT_FALSE(fs::exists(fs::path(stage_->UpdaterFolder()) / "~temp")) << "nothing is left behind";
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

// "立即更新" hands over to the updater without waiting on a service that does not answer: the
// signed-in client's quit writes the settings, goes on to close the session and sign out, and
// ends 3 s later however far it got. The service answers nothing, and CoreLink would wait for it,
// for longer than this test waits: only the hand-over's bound can end the client, and the client
// says that it did and after how long, which shows the bound without timing a busy machine.
TEST_F(UpdateEndToEndTest, TheHandOverDoesNotWaitForAServiceThatDoesNotAnswer) {
    constexpr auto kBeyondTheTest = 10min;
    testbed::VirtualDisplay screen(1920, 1080);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    ASSERT_TRUE(testbed::Eventually([&] { return testbed::DesktopUser(screen.Name()).Connected(); }));
    testbed::HomePage home(api_.Ca());
    home.Start();
    // The front page signs the saved user in; an unanswered request waits out the whole transfer.
    options_.frontPage = home.FrontPage();
    options_.transferMs = static_cast<int>(std::chrono::milliseconds(kBeyondTheTest).count());
    writeDeployment();
    testbed::SaveDefaultUserSignIn(api_, folder_ / "data");
    stage_->ServeNewUpdater(false);

    testbed::ClientShellProcess client(program_, folder_.string(), Environment("xcb", screen.Name()));
    ASSERT_TRUE(client.waitForOutput("version check: 6.2.4.0 offered", 20s)) << client.errors();
    // The front page's first request, over the web engine's first TLS handshake, comes late on a
    // busy machine.
    ASSERT_TRUE(api_.Push().WaitForConnections(testbed::kDefaultUser, 1, testbed::Stretched(60s)))
        << client.errors();
    // Only the quit's own save puts the environment check's results in the settings file.
    const fs::path settings = folder_ / "data" / "OVClientShell" / "cache" / "application.xml";
    ASSERT_EQ(Count(testbed::FileContent(settings.string()), "<EvnDetect"), 0u)
        << testbed::FileContent(settings.string());
    api_.Script(testbed::kEveryPath, testbed::ScriptedReply::Stall(kBeyondTheTest));
    // The updater restarts the client once it has the new updater: held until the service
    // answers again, so that the restarted client finds a service that answers.
    stage_->Files().Hold(true);
    ASSERT_TRUE(pressUpdateNow(screen.Name(), client));
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(client.waitForExit(60s), 0) << "waited 60 s for the client to end: " << client.errors();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    std::cout << "quit for the updater, service not answering: " << took.count() << " ms" << std::endl;
    const std::string written = testbed::FileContent(settings.string());
    EXPECT_EQ(Count(written, "<EvnDetect"), 1u) << "the settings are written before the end: " << written;
    EXPECT_EQ(Count(written, "<FrapsLevel>1</FrapsLevel>"), 1u) << written;
    EXPECT_EQ(Count(client.errors(), "quit: still under way after 3000 ms, the client ends now"), 1u)
        << client.errors();
    api_.ClearScripts();
    stage_->Files().Hold(false);

    ASSERT_TRUE(testbed::Eventually([&] { return testbed::RestartedClient(client.output()).has_value(); },
                                    testbed::Stretched(30s)))
        << client.output();
    testbed::ClientShellProcess restarted(*testbed::RestartedClient(client.output()), client);
    EXPECT_NE(client.output().find("stand-in updater: started with --ver=6.2.3.0"), std::string::npos);
    ASSERT_TRUE(
        testbed::Eventually([&] { return Count(client.output(), "卡顿点2") == 2; }, testbed::Stretched(20s)));
    EXPECT_EQ(restarted.quit(30s), 0) << client.errors();
    home.Stop();
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
