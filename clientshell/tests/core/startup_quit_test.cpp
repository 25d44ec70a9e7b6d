#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDesktopServices>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "CoreTestSupport.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkCallbacks.h"
#include "core/MsgBoxParam.h"
#include "core/PromptActions.h"
#include "core/StartUp.h"
#include "core/Workers.h"
#include "platform/Process.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"

namespace fs = std::filesystem;

// Stands in for the desktop's browser: records what it was asked to open, and where.
class BrowserStandIn : public QObject {
    Q_OBJECT
  public:
    QUrl opened;
    QThread* openedOn = nullptr;
  public slots:
    void open(const QUrl& url) {
        opened = url;
        openedOn = QThread::currentThread();
    }
};

namespace {

class StartUpTest : public ::testing::Test {
  protected:
    void TearDown() override {
        ActionRegistry::instance()->erase(actions::kAlert.text());
        EventHandlers::instance()->clear();
        joinWorkers();
        reopenWorkersForTesting();
    }
};

// The quit waits for a job that is inside a slow CoreLink call whose prompt is open, while
// the GUI thread keeps serving the prompt; CoreLink closes only once the job has returned, and
// a job started after the quit began never runs.
TEST_F(StartUpTest, QuitDuringASlowJobWithAPromptOpenClosesCoreLinkAfterTheJob) {
    StartedCoreLink core;
    QObject gui;
    std::atomic<bool> jobReturned{false}, closedAfterJob{false}, lateJobRan{false}, ended{false};
    core.fake.onCall("CloseCoreLink", [&] { closedAfterJob = jobReturned.load(); });
    // The box: open until the quit has begun (CloseServer came), then answered.
    registerAction(
        actions::kAlert, &gui,
        [&](void* argument) {
            QTimer::singleShot(0, [&] { quitClient(false, [&] { ended = true; }); });
            while (core.fake.count("CloseServer") == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            runDetached([&] { lateJobRan = true; });
            static_cast<_MSGBOX_PARAM_*>(argument)->result = 0;
        },
        Qt::BlockingQueuedConnection);
    (*EventHandlers::instance())[EVENT_CODE_CONFIRM_RESTART] = [](Structure::_CB_PARAM_& p) {
        _MSGBOX_PARAM_ request;
        request.text = static_cast<const char*>(p.data);
        request.buttons = kBothButtons;
        runAction(actions::kAlert, &request);
        return request.result;
    };
    runDetached([&] {
        EXPECT_EQ(APIWrapper::instance()->RestartServer("P100", "1"), 0);
        jobReturned = true;
    });

    ASSERT_TRUE(ServeEventsUntil([&] { return ended.load(); }));
    EXPECT_TRUE(closedAfterJob);
    EXPECT_FALSE(lateJobRan);
    EXPECT_EQ(core.fake.answers("RestartServer"), std::vector<int>{0}) << "the prompt was answered during the quit";
    const std::vector<std::string> names = core.fake.callNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"RestartServer", "CloseServer", "CloseCoreLink"}));
    const EventList events = core.sentEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "$end");
    EXPECT_TRUE(events.back().second.value("$duration").isDouble()) << "the duration is a number";
    EXPECT_FALSE(core.fake.initialised());
}

// A CoreLink that does not start is shown to the user in a box with its own message; the
// pages' start is not run.
TEST_F(StartUpTest, AFailedStartShowsCoreLinksMessageAndRunsNothingElse) {
    FakeCoreLink fake;
    FakeCoreLink::Installed installed(fake);
    fake.setResult("InitCoreLink", -1);
    fake.setLastError(CORELINK_CAT_LOCAL, CORELINK_ERR_STATE, "文件错误");
    QObject gui;
    std::string shownText;
    int shownButtons = 0;
    std::atomic<int> boxes{0};
    registerAction(
        actions::kAlert, &gui,
        [&](void* argument) {
            const auto* request = static_cast<_MSGBOX_PARAM_*>(argument);
            shownText = request->text ? request->text : "";
            shownButtons = request->buttons;
            ++boxes;
        },
        Qt::BlockingQueuedConnection);
    std::atomic<bool> afterStart{false};
    APIWrapper::instance()->setDecoderLibraryForTesting("");
    startStartupThread([&] { afterStart = true; });
    ASSERT_TRUE(ServeEventsUntil([&] { return boxes.load() == 1; }));
    joinWorkers();
    EXPECT_EQ(shownText, "文件错误");
    EXPECT_EQ(shownButtons, kFirstButton);
    EXPECT_FALSE(afterStart);

    fake.setResult("InitCoreLink", 0);
    startStartupThread([&] { afterStart = true; });
    joinWorkers();
    EXPECT_TRUE(afterStart);
    EXPECT_EQ(boxes.load(), 1);
}

// CoreLink calls the URL callback on the thread of GotoUrl; the browser is asked on the GUI
// thread, with the address exactly as CoreLink built it.
TEST_F(StartUpTest, GotoUrlOpensItsAddressOnTheGuiThread) {
    StartedCoreLink core;
    const char address[] = "https://site.test/login?uname=alice&pwd=x%2By&toUrl=https%3A%2F%2Fsite.test%2Fpay";
    core.fake.setText("GotoUrl", address);
    BrowserStandIn browser;
    QDesktopServices::setUrlHandler("https", &browser, "open");
    std::thread caller([] {
        const std::string token = APIWrapper::instance()->token();
        EXPECT_EQ(coreLink().GotoUrl(token.c_str(), "https://site.test/pay"), 0);
    });
    caller.join();
    EXPECT_TRUE(ServeEventsUntil([&] { return browser.openedOn != nullptr; }));
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(browser.openedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(browser.opened.toEncoded().toStdString(), address);
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The clean-up of the updater's folder removes empty folders only: a file, or a link that
// leads elsewhere, stays, and so do the folders that hold it.
TEST(RemoveFolderTreeTest, RemovesEmptyFoldersOnlyAndFollowsNoLink) {
    std::string pattern = (std::filesystem::temp_directory_path() / "removetree_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "empty" / "a" / "b");
    removeFolderTree((root / "empty").string());
    EXPECT_FALSE(fs::exists(root / "empty"));

    WriteFile(root / "kept" / "sub" / "file.txt", "x");
    removeFolderTree((root / "kept").string());
    EXPECT_TRUE(fs::exists(root / "kept" / "sub" / "file.txt"));

    WriteFile(root / "elsewhere" / "precious.txt", "y");
    fs::create_directories(root / "linked");
    fs::create_directory_symlink(root / "elsewhere", root / "linked" / "link");
    removeFolderTree((root / "linked").string());
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "precious.txt"));
    EXPECT_TRUE(fs::is_symlink(root / "linked" / "link"));
    fs::remove_all(root);
}

// The pending updater is looked for beside the program, not in the working folder, and without
// an update key in the deployment nothing it holds is trusted: it is removed, and so is its
// folder, while the installed updater stays.
TEST(InstallUpdaterTest, WithoutAnUpdateKeyThePendingUpdaterBesideTheProgramIsRemoved) {
    const fs::path program = platform::ModuleDirectory(reinterpret_cast<const void*>(&installUpdater));
    ASSERT_FALSE(program.empty());
    const fs::path temporary = program / ".." / "~temp";
    const fs::path installed = program / ".." / "ovpc_update.exe";
    ASSERT_FALSE(fs::exists(temporary)) << "left over from an earlier run";
    WriteFile(temporary / "ovpc_update.exe", "new updater");
    WriteFile(temporary / "ovpc_update.exe.sig", std::string(64, 's'));
    WriteFile(installed, "old updater");
    const fs::path working = fs::current_path();
    fs::current_path("/tmp");
    installUpdater();
    fs::current_path(working);
    std::ifstream in(installed);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "old updater");
    EXPECT_FALSE(fs::exists(temporary)) << "nothing refused is kept";
    fs::remove_all(temporary);
    fs::remove(installed);
}

// The forced end that follows "立即更新" comes whatever the quit still waits for, possibly before
// CoreLink's close has ended the player this client started: the end asks that player to close
// first, as its window's close does. Left running it would stream on, still charged for, with no
// client left to end it.
TEST(ForcedEndTest, AsksThePlayerTheClientStartedToClose) {
    // The end leaves the process, so it runs in a child that gtest starts afresh; the child runs
    // this body again from the top, and takes the parent's folder from the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr char kFolderVariable[] = "OV_FORCED_END_FOLDER";
    fs::path folder;
    if (const char* parents = std::getenv(kFolderVariable)) {
        folder = parents;
    } else {
        std::string pattern = (fs::temp_directory_path() / "forced_end_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::copy_file("/bin/sleep", folder / "StreamPlayer");
        setenv(kFolderVariable, folder.c_str(), 1);
    }
    const fs::path started = folder / "player.pid";
    EXPECT_EXIT(
        {
            pid_t player = 0;
            if (platform::StartProcess((folder / "StreamPlayer").string(), {"300"}, &player) != 0) std::_Exit(2);
            std::ofstream(started) << player << std::flush;
            endProcessWithin(0);
            for (;;) pause();
        },
        ::testing::ExitedWithCode(0), "the client ends now");
    unsetenv(kFolderVariable);

    pid_t player = 0;
    std::ifstream(started) >> player;
    ASSERT_GT(player, 0) << "the client started its player";
    EXPECT_TRUE(testbed::Eventually([&] { return !testbed::ProcessRuns(player); }))
        << "the player the client started was asked to close";
    if (testbed::ProcessRuns(player)) kill(player, SIGKILL);
    fs::remove_all(folder);
}

}  // namespace

#include "startup_quit_test.moc"
