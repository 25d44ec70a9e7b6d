// The front end's end-to-end tests: their bed and their main.
#include "e2e/EndToEnd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/LeakCheck.h"
#include "core/Workers.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/RunFolder.h"
#include "widgets/Fonts.h"
#include "widgets/Toast.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

fs::path theRunFolder;
std::string theDisplayName;
std::unique_ptr<Bed> theBed;

}  // namespace

bool windowManagerRuns() { return !theDisplayName.empty() && testbed::WindowManagerRuns(theDisplayName); }

Bed::Bed() : pictures(api.Ca(), api.CurrentCatalogue()), home(api.Ca()), platforms(api.Ca()) {
    api.Start();
    pictures.Start();
    home.Start();
    platforms.Start();
    testbed::DeploymentOptions options;
    options.frontPage = home.FrontPage();
    options.clientShellValues = platforms.DeploymentValues();
    const std::string deployment = api.WriteDeploymentFile((theRunFolder / "deploy").string(), options);
    qputenv("OV_DEPLOYMENT", QByteArray::fromStdString(deployment));
    installTlsDefaults(Deployment::current());
    // No decoder library beside the tests: CoreLink starts as on a PC without one.
    APIWrapper::instance()->setDecoderLibraryForTesting("");
    started_ = APIWrapper::instance()->init();
}

Bed::~Bed() {
    joinWorkers();
    if (started_) {
        // What CoreLink's close waits for may need the GUI thread (a page's queued calls).
        std::atomic<bool> closed{false};
        std::thread closing([&closed] {
            APIWrapper::instance()->CloseCoreLink();
            closed = true;
        });
        while (!closed) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        closing.join();
    }
    platforms.Stop();
    home.Stop();
    pictures.Stop();
    api.Stop();
}

bool Bed::signIn() {
    WorkerResult record;
    std::thread([&] {
        APIWrapper::instance()->LoginApp(testbed::kDefaultUser, testbed::kDefaultPassword, &record);
    }).join();
    return record.result == 0;
}

Bed& bed() {
    if (!theBed) theBed = std::make_unique<Bed>();
    return *theBed;
}

const fs::path& runFolder() { return theRunFolder; }

const std::string& displayName() { return theDisplayName; }

}  // namespace e2e

namespace {

// Each test of a program that asked for a desktop fails, before its fixture is made, when none
// could be started: what it checks is how windows stack and list there.
class WithoutWindowManager : public ::testing::EmptyTestEventListener {
  public:
    explicit WithoutWindowManager(std::string problem) : problem_(std::move(problem)) {}
    void OnTestStart(const ::testing::TestInfo&) override {
        GTEST_FAIL() << "no window manager with its task bar could be started: " << problem_;
    }

  private:
    const std::string problem_;
};

}  // namespace

int main(int argc, char* argv[]) {
    namespace fs = std::filesystem;
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) needs no screen and no test bed.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    const testbed::RunFolder folder;
    if (folder.Path().empty()) {
        std::perror("the run's folder");
        return 1;
    }
    e2e::theRunFolder = folder.Path();
    fs::create_directories(folder.Path() / "data" / "OVClientShell");
    fs::create_directories(folder.Path() / "run");
    fs::permissions(folder.Path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_DATA_HOME", (folder.Path() / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder.Path() / "run").c_str(), 1);
    QDir().mkpath(cacheFolderPath());

    // The user's screen, where the web engine draws as it does for a user and the player opens
    // its window. Without one every test is skipped (failed under CI) before it starts.
    // A PC's full-HD screen, with room beside the monitoring chart for the floating panel.
    testbed::VirtualDisplay display(1920, 1080);
    std::optional<testbed::DisplayVariable> variable;
    // A program run with --window-manager[=openbox|jwm] runs on a person's desktop: a window
    // manager stacks the windows and a task bar lists them; without one its tests fail.
    std::optional<testbed::DeskKind> desk;
    std::string deskProblem;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--window-manager") {
            desk = testbed::DeskKind::Openbox;
        } else if (argument.rfind("--window-manager=", 0) == 0) {
            const std::string name = argument.substr(argument.find('=') + 1);
            desk = testbed::DeskKindNamed(name);
            if (!desk) deskProblem = "no desktop named " + name;
        }
    }
    std::optional<testbed::WindowManager> manager;
    if (display.Ready()) {
        e2e::theDisplayName = display.Name();
        variable.emplace(display.Name());
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        if (desk) {
            manager.emplace(display.Name(), (folder.Path() / "desktop.log").string(), *desk);
            if (!manager->Ready()) deskProblem = manager->Problem();
        }
        if (!deskProblem.empty()) {
            ::testing::UnitTest::GetInstance()->listeners().Append(new WithoutWindowManager(deskProblem));
        }
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::testing::UnitTest::GetInstance()->listeners().Append(new testbed::WithoutDisplay);
    }
    // The web engine without a GPU (and, as root, without its sandbox), and no session bus; the
    // program itself never turns either off. The player CoreLink starts: this screen, a sound
    // device that plays into nothing, message boxes written out rather than waiting for a click.
    // setenv keeps its own copy: a string handed to putenv is lost once a variable is unset.
    for (const std::string& entry : testbed::TestDesktopEnvironment()) {
        const size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    // Qt Quick draws the web view in software unless a run asks for OpenGL (here Mesa's software
    // rasteriser), as on a PC with a graphics driver.
    if (qgetenv("OV_TEST_QUICK_BACKEND") == "opengl") qunsetenv("QT_QUICK_BACKEND");
    unsetenv("SDL_VIDEODRIVER");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("OV_PLAYER_UNATTENDED", "1", 1);

    Q_INIT_RESOURCE(clientshell);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 0;
    {
        QApplication application(argc, argv);
        setUpTextAndFonts();
        registerNamedFonts();
        result = RUN_ALL_TESTS();
        e2e::theBed.reset();
        MsgPopup::release();
        checkLeaksWhileLoaded();
    }
    return result;
}
