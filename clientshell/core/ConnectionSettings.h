// The three streaming settings every connect request passes to SetConnectParam, and the
// settings file they come from. The settings menu writes them on the GUI thread; connect
// workers read them at any time, so each is an atomic of its own.
#pragma once

#include <atomic>

#include "core/APIWrapper.h"

class ConfigFile;

struct ConnectionSettings {
    std::atomic<int> protocol{1};     // 1 "UDP", 4 "RUDP"
    std::atomic<int> frameRate{1};    // "FrapsLevel"
    std::atomic<bool> hwDecode{false};  // "OpenHwAccel" is "1"

    static ConnectionSettings& instance();

    // The values a connect request passes now.
    ConnectSettings snapshot() const;
};

// "application.xml", once the settings menu has loaded it; null before. GUI thread only.
ConfigFile* applicationSettings();
void setApplicationSettings(ConfigFile* file);
