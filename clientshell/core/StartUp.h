// The front end's start and end: the start-up worker that brings CoreLink up off the GUI
// thread, and the quit sequence with what it cleans up.
#pragma once

#include <QObject>
#include <functional>
#include <string>

// What the start-up worker runs once CoreLink handed out a token: the pages' first requests,
// the version check, the sign-out listener. The program supplies them.
using AfterStartUp = std::function<void()>;

// Prints "卡顿点0", starts startupThread as a runDetached job, prints "卡顿点3": the quit so
// never closes CoreLink while it is being started.
void startStartupThread(AfterStartUp afterStartUp);

// The start-up worker: "卡顿点1", APIWrapper::init, then "卡顿点2" and `afterStartUp`. When
// CoreLink does not start, its message is shown in a box ("alert") and nothing else runs.
void startupThread(const AfterStartUp& afterStartUp);

// Moves the signed updater a self-update left in "<updater folder>/~temp" over the updater, or
// removes a refused one (see Updater.h), then removes "~temp" when nothing but empty folders is
// left in it.
void installUpdater();
void removeFolderTree(const std::string& folder);

// The quit sequence: the dialogs of the queue and the free resource closed as declined,
// installUpdater when `updated`, then on a thread of its own CloseServer
// and APIWrapper::CloseCoreLink, after which the GUI thread joins every thread ClientShell
// started and runs `ended` (by default: end the event loop with 0). It returns at once: the
// GUI thread goes on serving events, so a job waiting for the user's answer on a prompt can
// finish and let CoreLink close. A second call does nothing.
void quitClient(bool updated, std::function<void()> ended = nullptr);

// Ends the process with exit code 0 once `ms` have passed, whatever the quit sequence is still
// waiting for (a service that does not answer the sign-out, say), closing the players this
// process started first: the updater started by "立即更新" waits for this process to end before
// it replaces the client's files.
void endProcessWithin(int ms);
inline constexpr int kUpdaterHandOverMs = 3000;

// Runs the quit sequence when the process receives SIGTERM, the Linux quit command.
class QuitOnTerminate : public QObject {
    Q_OBJECT
  public:
    explicit QuitOnTerminate(std::function<bool()> updated, QObject* parent = nullptr);
    ~QuitOnTerminate() override;

  private:
    void quitNow();
    std::function<bool()> updated_;
};
