#include "pages/ClientWindows.h"

#include <QPointer>
#include <cstdio>

#include "core/ConfigFile.h"
#include "core/CurrentUser.h"
#include "core/GlobalContext.h"
#include "core/ProductStatus.h"
#include "core/StartUp.h"
#include "pages/MenuEntry.h"
#include "session/EvnDetect.h"
#include "session/IDC.h"
#include "session/ProblemFB.h"
#include "widgets/UpdateDlg.h"

ClientWindows::ClientWindows(bool updated, bool firstStart)
    : window_(updated), versionCheck_(UpdateClient::fromDeployment()) {
    window_.show();
    currentWindow().window = &window_;
    window_.setSignInDialog(&login_);

    registerUpdateDialogAction(&window_, [updated] { quitClient(updated); });
    // The settings menu's version entry shows the answer and opens the update dialog with it.
    MenuEntry* settings = window_.menuEntry();
    QObject::connect(&versionCheck_, &VersionCheck::SigRecvVersionInfo, settings, [this, settings] {
        const _DATA_ record = versionCheck_.record();
        std::printf("version check: %s %s\n", record.version.c_str(),
                    isNewerVersion(GlobalContext::instance().clientVersion, record.version) ? "offered"
                                                                                            : "not offered");
        std::fflush(stdout);
        settings->slotRecvVersionInfo(record);
    });
    QObject::connect(&versionCheck_, &VersionCheck::SigNoVersionInfo, settings, &MenuEntry::slotNoVersionInfo);
    settings->checkInstallDate(firstStart);

    // The environment check and its last results, which the settings file keeps.
    evnDetect_.reset(createEvnDetect(settings->settingsFile()->get(QStringLiteral("EvnDetect")), &window_));
    settings->setEvnDetectSource([detect = evnDetect_.get()] { return detect->results(); });
    // The data-centre page's delays, which the next run's page restores.
    settings->setIdcDelaySource(IdcInfo::delays);
    registerProblemFeedback(&window_);
}

ClientWindows::~ClientWindows() {
    // The environment check goes before the window whose settings holder reads it when it goes.
    MenuEntry* settings = window_.menuEntry();
    settings->saveSettings();
    settings->setEvnDetectSource(nullptr);
}

void ClientWindows::startUp() {
    startStartupThread([this, window = QPointer<MainWindow>(&window_)] {
        startUpPages();
        versionCheck_.startVersionCheck();
        // Only a started client has products to reset: a sign-out empties the product registry
        // from now on, after the pages' own listeners, for as long as the windows live.
        CurrentUser::getInstance()->addListener([window] {
            if (window) resetProductsOnSignOut(CurrentUser::getInstance()->isLogin());
        });
    });
}
