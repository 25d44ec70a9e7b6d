#include "core/GlobalContext.h"

#include <QFile>

#include "core/Deployment.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "platform/DataFolder.h"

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
    return QString::fromStdString(platform::RoamingAppDataFolder()) + QStringLiteral("/OVClientShell/cache");
}

QDir cacheFolder() { return QDir(cacheFolderPath()); }

bool makeCacheFolder() {
    const QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString front = QString::fromStdString(platform::MakeClientShellFolder());
    if (front.isEmpty() || !QDir().mkpath(cacheFolderPath())) return false;
    for (const QString& folder : {front, cacheFolderPath()}) {
        if (!QFile::setPermissions(folder, ownerOnly))
            qWarning("%s stays open to others", qPrintable(folder));
    }
    return true;
}
