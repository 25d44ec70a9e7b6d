#include "core/StartUp.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/APIWrapper.h"
#include "core/Analytics.h"
#include "core/CoreLinkApi.h"
#include "core/Deployment.h"
#include "core/GlobalMap.h"
#include "core/MsgBoxParam.h"
#include "core/PlayerControl.h"
#include "core/PromptActions.h"
#include "core/PromptJobs.h"
#include "core/Updater.h"
#include "core/Workers.h"
#include "platform/Process.h"

namespace {

// The markers the run and the tests wait for on standard output.
void mark(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// CoreLink's message in a box on the GUI thread. The worker does not wait for the answer:
// it has nothing left to do, and a quit must not wait for a box nobody answers.
void showStartFailure(const std::string& message) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(
        application,
        [message] {
            _MSGBOX_PARAM_ request;
            request.text = message.c_str();
            request.buttons = kFirstButton;
            request.defaultButton = kFirstButton;
            runAction(actions::kAlert, &request);
        },
        Qt::QueuedConnection);
}

int terminatePipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: a quit is already on its way.
    [[maybe_unused]] const ssize_t written = write(terminatePipe[1], &byte, 1);
}

}  // namespace

void startStartupThread(AfterStartUp afterStartUp) {
    mark("卡顿点0");
    runDetached([afterStartUp = std::move(afterStartUp)] { startupThread(afterStartUp); });
    mark("卡顿点3");
}

void startupThread(const AfterStartUp& afterStartUp) {
    mark("卡顿点1");
    const std::shared_ptr<APIWrapper> wrapper = APIWrapper::instance();
    if (!wrapper->init()) {
        showStartFailure(wrapper->initError());
        return;
    }
    mark("卡顿点2");
    if (afterStartUp) afterStartUp();
}

void installUpdater() {
    const std::string folder = updaterFolder();
    if (folder.empty()) return;
    installSignedUpdater(folder, Deployment::current().updateKey);
    removeFolderTree(folder + "/~temp");
}

void removeFolderTree(const std::string& folder) {
    DIR* listing = opendir(folder.c_str());
    if (!listing) return;
    while (dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info {};
        // A link to a folder is not a folder of ours: it stops the clean-up like a file.
        if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            qDebug("temp folder is not empty!");
            break;
        }
        removeFolderTree(path);
    }
    closedir(listing);
    const bool removed = rmdir(folder.c_str()) == 0;
    qDebug("del %s %d", folder.c_str(), removed ? 1 : 0);
}

void quitClient(bool updated, std::function<void()> ended) {
    if (!beginClosingWorkers()) return;
    // CoreLink's close waits for the jobs that wait on these dialogs.
    closePromptDialogs();
    if (updated) installUpdater();
    if (!ended) ended = [] { QCoreApplication::exit(0); };
    startTrackedThread([ended = std::move(ended)] {
        const std::shared_ptr<APIWrapper> wrapper = APIWrapper::instance();
        const std::string token = wrapper->token();
        coreLink().CloseServer(token.c_str());
        wrapper->CloseCoreLink();
        // "$end" is queued now; what is still queued gets a bounded time to reach the tool.
        analytics().finish(Deployment::current().analyticsDrainMs);
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application,
                [ended] {
                    joinWorkers();
                    ended();
                },
                Qt::QueuedConnection);
        }
    });
}

void endProcessWithin(int ms) {
    std::thread([ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        qWarning("quit: still under way after %d ms, the client ends now", ms);
        // CoreLink's close, which ends the player it started, may not have come yet: the player
        // would go on streaming with nobody to end it.
        closeOwnPlayers();
        std::fflush(nullptr);
        _exit(0);
    }).detach();
}

QuitOnTerminate::QuitOnTerminate(std::function<bool()> updated, QObject* parent)
    : QObject(parent), updated_(std::move(updated)) {
    if (terminatePipe[0] < 0 && pipe2(terminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("no SIGTERM pipe: the quit command is not available");
        return;
    }
    auto* notifier = new QSocketNotifier(terminatePipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QuitOnTerminate::quitNow);
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}

QuitOnTerminate::~QuitOnTerminate() { signal(SIGTERM, SIG_DFL); }

void QuitOnTerminate::quitNow() {
    char drained[16];
    while (read(terminatePipe[0], drained, sizeof drained) > 0) {
    }
    quitClient(updated_ ? updated_() : false);
}
