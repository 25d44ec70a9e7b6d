// The program's windows as its entry builds them: the main window with the sign-in dialog,
// the version check with the settings menu's version entry, the environment check, and the
// windows the settings menu opens by name. One per run; the tests that check the program's
// wiring build one the same way.
#pragma once

#include <memory>

#include "core/VersionCheck.h"
#include "pages/MainWindow.h"
#include "signin/Login.h"

class EvnDetect;

class ClientWindows {
  public:
    // `updated`: started with option "n"; `firstStart`: with option "f".
    ClientWindows(bool updated, bool firstStart);
    // Writes what the settings menu holds, the environment check's last results included.
    ~ClientWindows();
    ClientWindows(const ClientWindows&) = delete;
    ClientWindows& operator=(const ClientWindows&) = delete;

    MainWindow& mainWindow() { return window_; }

    // Brings CoreLink up on the start-up worker, then starts the pages and the version check.
    void startUp();

  private:
    MainWindow window_;
    Login login_;
    VersionCheck versionCheck_;
    std::unique_ptr<EvnDetect> evnDetect_;
};
