// ClientShell's entry point: one copy per user, the process-wide objects in their order, the
// main window, and the start-up worker that brings CoreLink up off the GUI thread.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <cstdio>
#include <memory>

#include "core/ActionSubmit.h"
#include "core/Analytics.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/GlobalSignal.h"
#include "core/LeakCheck.h"
#include "core/ProductStatus.h"
#include "core/CurrentUser.h"
#include "core/StartUp.h"
#include "core/VersionCheck.h"
#include "core/ConfigFile.h"
#include "pages/MainWindow.h"
#include "pages/MenuEntry.h"
#include "session/EvnDetect.h"
#include "session/IDC.h"
#include "session/ProblemFB.h"
#include "platform/SingleInstance.h"
#include "signin/Login.h"
#include "widgets/Fonts.h"
#include "widgets/Toast.h"
#include "widgets/UpdateDlg.h"

int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(clientshell);
    // The home page's web engine shares the toolkit's GL contexts: set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);

    // A second copy leaves at once and says nothing; the first is not disturbed.
    platform::InstanceLock::Outcome outcome = platform::InstanceLock::Outcome::Failed;
    int error = 0;
    const auto instance = platform::InstanceLock::Acquire("SingleInstanceIdentify", &outcome, &error);
    if (outcome == platform::InstanceLock::Outcome::HeldElsewhere) return 0;
    if (!instance) qWarning("single-instance lock not taken (error %d): starting anyway", error);

    if (!QDir().mkpath(cacheFolderPath())) qWarning("cache folder %s not made", qPrintable(cacheFolderPath()));
    QCoreApplication::setApplicationName(QStringLiteral("OVClientShell"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Orvik ClientShell"));
    parser.addHelpOption();
    const QCommandLineOption updatedOption(QStringLiteral("n"));
    const QCommandLineOption firstStartOption(QStringLiteral("f"));
    parser.addOption(updatedOption);
    parser.addOption(firstStartOption);
    parser.process(application);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    setUpTextAndFonts();
    installTlsDefaults(Deployment::current());
    installAnalytics(ActionSubmit::instance().get());
    // The window only hides until the quit command ends the program through its sequence.
    application.setQuitOnLastWindowClosed(false);
    GlobalSignal::createGlobalSignal();

    const bool updated = parser.isSet(updatedOption);
    MainWindow window(updated);
    window.show();
    currentWindow().window = &window;
    Login login;
    window.setSignInDialog(&login);
    MsgPopup::instance();
    if (updated) popupMsgW(L"更新完成");
    CurrentUser::getInstance()->addListener([] { resetProductsOnSignOut(CurrentUser::getInstance()->isLogin()); });

    QuitOnTerminate quitOnTerminate([updated] { return updated; });

    registerUpdateDialogAction(&window, [updated] { quitClient(updated); });
    // The settings menu's version entry shows the answer and opens the update dialog with it.
    VersionCheck versionCheck(UpdateClient::fromDeployment());
    MenuEntry* settings = window.menuEntry();
    QObject::connect(&versionCheck, &VersionCheck::SigRecvVersionInfo, settings, [settings, &versionCheck] {
        const _DATA_ record = versionCheck.record();
        std::printf("version check: %s %s\n", record.version.c_str(),
                    isNewerVersion(GlobalContext::instance().clientVersion, record.version) ? "offered" : "not offered");
        std::fflush(stdout);
        settings->slotRecvVersionInfo(record);
    });
    QObject::connect(&versionCheck, &VersionCheck::SigNoVersionInfo, settings, &MenuEntry::slotNoVersionInfo);
    settings->checkInstallDate(parser.isSet(firstStartOption));

    // The environment check and its last results, which the settings file keeps.
    std::unique_ptr<EvnDetect> evnDetect(
        createEvnDetect(settings->settingsFile()->get(QStringLiteral("EvnDetect")), &window));
    settings->setEvnDetectSource([detect = evnDetect.get()] { return detect->results(); });
    // The data-centre page's delays, which the next run's page restores.
    settings->setIdcDelaySource(IdcInfo::delays);
    registerProblemFeedback(&window);

    startStartupThread([&versionCheck] {
        startUpPages();
        versionCheck.startVersionCheck();
    });
    application.exec();
    // The check goes before the window whose settings holder reads it when it goes.
    settings->saveSettings();
    settings->setEvnDetectSource(nullptr);

    MsgPopup::release();
    checkLeaksWhileLoaded();
    return 0;
}
