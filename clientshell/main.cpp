// ClientShell's entry point: one copy per user, the process-wide objects in their order, the
// main window, and the start-up worker that brings CoreLink up off the GUI thread.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <cstdio>

#include "core/ActionSubmit.h"
#include "core/Analytics.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/GlobalSignal.h"
#include "core/ProductStatus.h"
#include "core/CurrentUser.h"
#include "core/StartUp.h"
#include "core/VersionCheck.h"
#include "pages/MainWindow.h"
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

    // The answer of the version check. Until the settings menu's version entry shows it, a newer
    // client is offered on the settings button itself, which then opens the update dialog.
    registerUpdateDialogAction(&window, [updated] { quitClient(updated); });
    VersionCheck versionCheck(UpdateClient::fromDeployment());
    QObject::connect(&versionCheck, &VersionCheck::SigRecvVersionInfo, &window, [&window, &versionCheck] {
        const _DATA_ record = versionCheck.record();
        const bool offered = isNewerVersion(GlobalContext::instance().clientVersion, record.version);
        std::printf("version check: %s %s\n", record.version.c_str(), offered ? "offered" : "not offered");
        std::fflush(stdout);
        if (!offered) return;
        QPushButton* entry = window.settingsButton();
        entry->setToolTip(QStringLiteral("v") + versionEntryText(GlobalContext::instance().clientVersion, record));
        QObject::disconnect(entry, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(entry, &QPushButton::clicked, &window, [&versionCheck] {
            analytics().uploadEvent("PC_tab_update", std::string(), std::string());
            _DATA_ shown = versionCheck.record();
            runAction("show_update_dlg", &shown);
        });
        entry->setFocusPolicy(Qt::StrongFocus);
        entry->setFocus();
    });
    startStartupThread([&versionCheck] {
        startUpPages();
        versionCheck.startVersionCheck();
    });
    application.exec();

    MsgPopup::release();
    return 0;
}
