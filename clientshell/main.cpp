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
#include "core/GlobalSignal.h"
#include "core/LeakCheck.h"
#include "core/StartUp.h"
#include "pages/ClientWindows.h"
#include "platform/SingleInstance.h"
#include "widgets/Fonts.h"
#include "widgets/Toast.h"

int main(int argc, char* argv[]) {
    Q_INIT_RESOURCE(clientshell);
    // The home page's web engine shares the toolkit's GL contexts: set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);

    // Without a runtime folder the single-instance lock lives in the front end's folder, which
    // is made (or closed again) the user's alone first.
    if (!makeCacheFolder()) qWarning("cache folder %s not made", qPrintable(cacheFolderPath()));
    // A second copy leaves at once and says nothing; the first is not disturbed.
    platform::InstanceLock::Outcome outcome = platform::InstanceLock::Outcome::Failed;
    int error = 0;
    const auto instance = platform::InstanceLock::Acquire("SingleInstanceIdentify", &outcome, &error);
    if (outcome == platform::InstanceLock::Outcome::HeldElsewhere) {
        // The toolkit has loaded the display's GL driver by now, and unloads it with the
        // application: what the driver keeps would then count as leaked, and fail this exit.
        checkLeaksWhileLoaded();
        return 0;
    }
    if (!instance) qWarning("single-instance lock not taken (error %d): starting anyway", error);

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
    ClientWindows windows(updated, parser.isSet(firstStartOption));
    MsgPopup::instance();
    if (updated) popupMsgW(L"更新完成");
    QuitOnTerminate quitOnTerminate([updated] { return updated; });

    windows.startUp();
    application.exec();
    MsgPopup::release();
    checkLeaksWhileLoaded();
    return 0;
}
