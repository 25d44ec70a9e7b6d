// The real ClientShell with the real CoreLink against the test bed: it starts once per user,
// brings CoreLink up, and quits in order on the quit command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "HostileSettings.h"
#include "platform/Process.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Eventually.h"
#include "testbed/HomePage.h"
#include "testbed/WaitStretch.h"
#include "testbed/WebApi.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void InThisBinary() {}

class StartQuitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "clientshell_e2e_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        folders_ = testbed::UserFolders((folder_ / "data").string(), (folder_ / "run").string());
        program_ = platform::ProgramBeside(reinterpret_cast<const void*>(&InThisBinary), "ClientShell");
        api_.Start();
        deployment_ = api_.WriteDeploymentFile((folder_ / "deploy").string());
    }
    void TearDown() override {
        api_.Stop();
        fs::remove_all(folder_);
    }

    std::vector<std::string> Environment(const std::string& deployment) const {
        std::vector<std::string> environment = folders_;
        environment.insert(environment.end(), {"OV_DEPLOYMENT=" + deployment, "QT_QPA_PLATFORM=offscreen"});
        for (const std::string& entry : testbed::TestDesktopEnvironment()) environment.push_back(entry);
        // Under the leak checker, the offscreen platform's screen (kept until exit, named in
        // scripts/lsan.supp) is only recognised with the slow unwinder: Qt has no frame pointers.
        if (const char* leaks = std::getenv("LSAN_OPTIONS")) {
            environment.push_back(std::string("LSAN_OPTIONS=") + leaks + ":fast_unwind_on_malloc=0");
        }
        return environment;
    }

    std::unique_ptr<testbed::ClientShellProcess> Start(const std::string& deployment) {
        return std::make_unique<testbed::ClientShellProcess>(program_, folder_.string(), Environment(deployment));
    }

    // CoreLink's log lines, in its folder under the user's data.
    std::string CoreLinkLog() const { return testbed::CoreLinkLog(folder_ / "data"); }

    // A deployment naming `frontPage` as the home page.
    std::string DeploymentWithFrontPage(const std::string& frontPage) {
        testbed::DeploymentOptions options;
        options.frontPage = frontPage;
        return api_.WriteDeploymentFile((folder_ / "deploy-home").string(), options);
    }

    fs::path folder_;
    std::vector<std::string> folders_;
    std::string program_;
    testbed::WebApi api_;
    std::string deployment_;
};

TEST_F(StartQuitTest, StartsCoreLinkOnceAndQuitsInOrderOnTheQuitCommand) {
    // As an older front end left its folder: open to every user.
    const fs::path front = folder_ / "data" / "OVClientShell";
    fs::create_directories(front);
    fs::permissions(front, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    auto first = Start(deployment_);
    ASSERT_TRUE(first->started());
    ASSERT_TRUE(first->waitForOutput("卡顿点2", 20s)) << first->output() << first->errors();
    const auto statistics = api_.WaitForRequest("/api/v1/pcloginlog", testbed::Stretched(10s));
    ASSERT_TRUE(statistics.has_value()) << "CoreLink's start-up statistics request";
    EXPECT_EQ(statistics->authVerdict, "ok");
    EXPECT_TRUE(fs::is_directory(front / "cache"));
    for (const fs::path& folder : {front, front / "cache"}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all)
            << folder << " is the user's alone";
    }
    const std::string output = first->output();
    EXPECT_LT(output.find("卡顿点0"), output.find("卡顿点3"));
    EXPECT_LT(output.find("卡顿点1"), output.find("卡顿点2"));

    // A second copy leaves at once with 0 and leaves the first alone.
    auto second = Start(deployment_);
    EXPECT_EQ(second->waitForExit(20s), 0);
    EXPECT_EQ(second->output(), "") << "it starts nothing";
    int starts = 0;
    for (const testbed::RecordedRequest& request : api_.Requests()) starts += request.path == "/api/v1/pcloginlog";
    EXPECT_EQ(starts, 1) << "CoreLink started once, by the first copy";

    EXPECT_EQ(first->quit(20s), 0);
    EXPECT_NE(CoreLinkLog().find("close CoreLink success"), std::string::npos) << "the quit closed CoreLink";
    const std::string errors = first->errors();
    EXPECT_EQ(errors.find(testbed::kDefaultAppKey), std::string::npos);
}

// A first start in a home that has no "~/.local/share" and no runtime folder: the data folder is
// made with its parents, the user's alone, so the one-copy lock is taken there and the start
// writes its settings and hot key like any other.
TEST_F(StartQuitTest, AFirstStartInAFreshHomeMakesItsFoldersAndTakesTheLock) {
    const fs::path home = folder_ / "home";
    fs::create_directories(home);
    std::vector<std::string> environment = Environment(deployment_);
    // Ours are added after the user folders, and an empty value counts as none.
    environment.insert(environment.end(), {"XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "HOME=" + home.string()});
    const auto start = [&] { return std::make_unique<testbed::ClientShellProcess>(program_, folder_.string(), environment); };

    auto first = start();
    ASSERT_TRUE(first->waitForOutput("卡顿点2", 20s)) << first->errors();
    EXPECT_EQ(first->errors().find("starting anyway"), std::string::npos) << first->errors();
    auto second = start();
    EXPECT_EQ(second->waitForExit(20s), 0);
    EXPECT_EQ(second->output(), "") << "the lock held it off";
    EXPECT_EQ(first->quit(20s), 0) << first->errors();

    const fs::path front = home / ".local" / "share" / "OVClientShell";
    for (const fs::path& folder : {home / ".local", home / ".local" / "share", front, front / "cache"}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::mask, fs::perms::owner_all) << folder;
    }
    for (const char* name : {"application.xml", "hotkeyconf"}) EXPECT_TRUE(fs::is_regular_file(front / "cache" / name)) << name;
}

// A copy that died by kill -9 stops nobody: the next start runs.
TEST_F(StartQuitTest, StartsAfterTheFirstCopyWasKilled) {
    auto first = Start(deployment_);
    ASSERT_TRUE(first->waitForOutput("卡顿点2", 20s)) << first->errors();
    first->kill9();
    auto next = Start(deployment_);
    ASSERT_TRUE(next->waitForOutput("卡顿点2", 20s)) << next->errors();
    EXPECT_EQ(next->quit(20s), 0);
}

// Without its deployment CoreLink does not start: its message goes to the user in a box,
// the program stays up without a session, and the quit command still ends it cleanly.
TEST_F(StartQuitTest, WithoutADeploymentCoreLinksMessageIsShownAndTheQuitStillWorks) {
    auto client = Start((folder_ / "nowhere" / "deployment.json").string());
    ASSERT_TRUE(client->waitForOutput("卡顿点1", 20s)) << client->errors();
    testbed::Eventually([&] { return client->errors().find("文件错误") != std::string::npos; },
                        testbed::Stretched(20s));
    EXPECT_NE(client->errors().find("slotGetLastError 5 4128 文件错误"), std::string::npos) << client->errors();
    std::this_thread::sleep_for(200ms);  // the box is up meanwhile
    EXPECT_EQ(client->output().find("卡顿点2"), std::string::npos);
    EXPECT_EQ(client->quit(20s), 0) << "the open box does not hold the quit";
}

// The main window opens on the service's front page, asked once over HTTPS with its query; a
// front page behind an impostor's certificate gets no request at all. The waits are long, and
// stretched under the sanitizers: a web engine's first request on a busy machine comes late, its
// TLS handshake most of all.
TEST_F(StartQuitTest, TheMainWindowOpensOnTheServicesFrontPageAndRefusesAnImpostor) {
    testbed::HomePage home(api_.Ca());
    home.Start();
    for (const bool impostor : {false, true}) {
        SCOPED_TRACE(impostor ? "impostor" : "the service");
        auto client = Start(DeploymentWithFrontPage(impostor ? home.ImpostorFrontPage() : home.FrontPage()));
        ASSERT_TRUE(client->waitForOutput("卡顿点2", 60s)) << client->errors();
        if (!impostor) {
            const auto request = home.WaitForRequest("/", testbed::Stretched(60s));
            ASSERT_TRUE(request.has_value()) << client->errors();
            EXPECT_TRUE(request->tls);
            const std::string prefix = "fromType=qt&a=";
            ASSERT_EQ(request->query.rfind(prefix, 0), 0u) << request->query;
            const int draw = std::stoi(request->query.substr(prefix.size()));
            EXPECT_TRUE(draw >= 0 && draw <= 99) << request->query;
        } else {
            testbed::Eventually(
                [&] { return client->errors().find("home page certificate refused") != std::string::npos; },
                testbed::Stretched(60s));
            EXPECT_NE(client->errors().find("home page certificate refused"), std::string::npos) << client->errors();
            EXPECT_EQ(home.Requests().size(), 1u) << "only the service's page was asked for";
        }
        EXPECT_EQ(client->quit(60s), 0);
    }
}

// Each hostile file in place of all three settings files stops neither the start nor the quit;
// each is read and refused, and kept aside by the quit, written or not; what replaces it holds no
// more than the settings.
TEST_F(StartQuitTest, HostileSettingsFilesNeitherStopTheStartNorGrow) {
    const fs::path cache = folder_ / "data" / "OVClientShell" / "cache";
    fs::create_directories(cache);
    for (const hostile_settings::File& hostile : hostile_settings::files()) {
        SCOPED_TRACE(hostile.what);
        std::map<std::string, ino_t> originals;
        for (const char* name : {"application.xml", "history.xml", "identifycode.xml"}) {
            originals[name] = hostile_settings::write(hostile, (cache / name).string());
        }

        auto client = Start(deployment_);
        ASSERT_TRUE(client->waitForOutput("卡顿点2", 20s)) << client->errors();
        EXPECT_EQ(client->quit(20s), 0) << client->errors();

        for (const auto& [name, original] : originals) {
            SCOPED_TRACE(name);
            const std::string path = (cache / name).string();
            EXPECT_NE(client->errors().find("settings " + path + " refused"), std::string::npos) << client->errors();
            const std::vector<std::string> aside = hostile_settings::keptAside(cache.string(), name);
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(hostile_settings::inodeOf(aside.front()), original);
            EXPECT_EQ(hostile_settings::sizeOf(aside.front()), hostile.size ? hostile.size : hostile.bytes.size());
            EXPECT_LT(hostile_settings::sizeOf(path), 400u) << "nothing, or only the settings";
            fs::remove(aside.front());
        }
        EXPECT_NE(hostile_settings::inodeOf((cache / "application.xml").string()), originals["application.xml"])
            << "the start writes the settings' defaults";
    }
}

}  // namespace
