// The page registered as "subpage": never shown here, it owns the connection-progress
// actions that move the product records as a connection goes through its stages (joined the
// queue, left it, got a machine, connected) and asks the service for a product's status.
#pragma once

#include <string>

#include "core/APIWrapper.h"
#include "pages/Page.h"

class SubPage : public Page {
    Q_OBJECT

  public:
    explicit SubPage(QWidget* parent = nullptr);

    // The floating ball's player watch starts here once it exists.
    void startUp() override {}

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
};
