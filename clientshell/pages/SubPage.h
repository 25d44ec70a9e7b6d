// The page registered as "subpage": never shown here, it owns the connection-progress
// actions that move the product records as a connection goes through its stages (joined the
// queue, left it, got a machine, connected) and asks the service for a product's status.
#pragma once

#include <mutex>
#include <string>

#include "core/APIWrapper.h"
#include "widgets/Page.h"

class FloatingBall;

class SubPage : public Page {
    Q_OBJECT

  public:
    explicit SubPage(QWidget* parent = nullptr);
    ~SubPage() override;

    // Starts the floating ball's player watch (on the start-up worker, once CoreLink is up).
    void startUp() override;

    // The session's floating ball, made with the page; null once released (GUI thread).
    FloatingBall* floatingBall() const { return ball_; }
    // The quit lets the ball go, and the panel with it, before CoreLink closes (GUI thread).
    void releaseBall();

    // Any thread: asks the service, off this thread, for the status of the product whose page
    // is open; `delayMs` (may be null, released here) waits first.
    void requestServiceStatus(int* delayMs);

  public slots:
    void onConnectInqueue();
    void onQuitQueue();
    void onQueSuccess();
    void onConnectSuccess();
    // The service's answer for `productCode`.
    void onUserServiceStatus(const std::string& productCode, const WorkerResult& record);

  private:
    // Written on the GUI thread; the start-up worker reads it under the lock, so the watch is
    // never started on a ball the quit has released.
    std::mutex ballLock_;
    FloatingBall* ball_ = nullptr;
};
