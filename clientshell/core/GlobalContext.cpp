/*
 * Defines the process-wide context and its helpers: the sub-window hand-off, the current-window
 * record, the shown flag and the cache folder path.
 */
#include "core/GlobalContext.h"

#include "core/Deployment.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "platform/DataFolder.h"

// Reading Deployment::current() here means the first use of the context also loads the deployment
// file if nothing loaded it earlier.
GlobalContext::GlobalContext() : passwordKey(Deployment::current().passwordKey) {}

GlobalContext& GlobalContext::instance() {
    static GlobalContext context;
    return context;
}

void showSubWindow(const std::string& page) {
    _MT_SAFE_<std::string>& name = GlobalContext::instance().subWindowPage;
    std::unique_lock<std::shared_mutex> writing(name.lock);
    name.value = page;
    runAction(actions::kShowSubWindow, &name.value);
}

CurrentWindow& currentWindow() {
    static CurrentWindow record;
    return record;
}

bool clientShown = true;

QString cacheFolderPath() {
    // The cache folder is the roaming data folder with /OVClientShell/cache appended.
    return QString::fromStdString(platform::RoamingAppDataFolder()) + QStringLiteral("/OVClientShell/cache");
}

QDir cacheFolder() { return QDir(cacheFolderPath()); }
