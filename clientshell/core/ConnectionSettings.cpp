/*
 * Holds the settings singleton and the pointer to the application settings file; snapshot loads
 * each atomic separately, so a copy taken during a menu change may mix old and new values.
 */
#include "core/ConnectionSettings.h"

namespace {
ConfigFile* settingsFile = nullptr;
}  // namespace

ConnectionSettings& ConnectionSettings::instance() {
    static ConnectionSettings settings;
    return settings;
}

ConnectSettings ConnectionSettings::snapshot() const {
    ConnectSettings settings;
    settings.protocol = protocol.load();
    settings.frameRate = frameRate.load();
    settings.hwDecode = hwDecode.load() ? 1 : 0;
    return settings;
}

ConfigFile* applicationSettings() { return settingsFile; }
void setApplicationSettings(ConfigFile* file) { settingsFile = file; }
