// The program's wiring as its entry builds it: every named action it runs is one of the table's
// constants, and its windows register every one of them.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <future>
#include <set>
#include <string>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "core/GlobalMap.h"
#include "core/ProductStatus.h"
#include "core/Workers.h"
#include "widgets/BaseDlg.h"
#include "pages/ClientWindows.h"
#include "platform/DataFolder.h"

namespace {

const QString kSources = QStringLiteral(CLIENTSHELL_SOURCE_DIR);
const QString kTable = QStringLiteral("core/PromptActions.h");

QString read(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

// The names of the table: its `ActionName kX{"name"}` constants.
std::set<std::string> tableNames() {
    std::set<std::string> names;
    static const QRegularExpression kConstant(QStringLiteral(R"re(ActionName\s+k\w+\{"([^"]+)"\})re"));
    auto found = kConstant.globalMatch(read(kSources + QLatin1Char('/') + kTable));
    while (found.hasNext()) names.insert(found.next().captured(1).toStdString());
    return names;
}

}  // namespace

// A name nobody registers is only logged when it runs: the screen it was meant for never hears
// of it. runAction takes no bare text, so the table holds every name the program can run, as
// long as no name is made elsewhere; the windows the entry builds register each of them.
TEST(ClientWindowsTest, TheProgramRegistersEveryNamedActionItRuns) {
    StartedCoreLink core;
    QTemporaryDir data;
    platform::SetRoamingAppDataFolderForTesting(data.path().toStdString());
    ActionRegistry::instance()->clear();
    testing_support::removeLeftoverPanel();
    std::set<std::string> registered;
    {
        ClientWindows windows(false, false);
        for (const auto& [name, action] : *ActionRegistry::instance()) registered.insert(name);
    }
    joinWorkers();
    ActionRegistry::instance()->clear();
    platform::SetRoamingAppDataFolderForTesting(std::nullopt);

    const std::set<std::string> table = tableNames();
    ASSERT_GT(table.size(), 40u) << "the table was not read";
    for (const std::string& name : table)
        EXPECT_EQ(registered.count(name), 1u) << name << " runs, nobody registers it";
    for (const std::string& name : registered)
        EXPECT_EQ(table.count(name), 1u) << name << " is not in the table";

    // No name is made outside the table.
    static const QRegularExpression kMade(QStringLiteral(R"re(ActionName\s*[\{\(])re"));
    for (const char* folder : {"core", "widgets", "signin", "session", "pages"}) {
        QDirIterator files(kSources + QLatin1Char('/') + QLatin1String(folder), {"*.h", "*.cpp"},
                           QDir::Files);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.endsWith(kTable) || path.endsWith(QStringLiteral("core/GlobalMap.h"))) continue;
            EXPECT_FALSE(read(path).contains(kMade)) << path.toStdString() << " makes a name of its own";
        }
    }
}

// Only a client whose CoreLink started resets the products at a sign-out: the start-up worker
// adds that listener once the start succeeded, after the pages' own.
TEST(ClientWindowsTest, ASignOutResetsTheProductsOnceTheStartSucceeded) {
    struct Case {
        const char* what;
        int initResult;
        PD_Status afterSignOut;
    };
    const Case cases[] = {
        {"started", 0, kStatusNone},
        {"CoreLink refused to start", -1, kStatusInUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartedCoreLink core;
        // The recharge page's banner loop ends at its first reply.
        core.fake.setText("GetBannerList", R"({"banners":[{"ad_image":"","click_url":"","title":"t"}]})");
        QTemporaryDir data;
        platform::SetRoamingAppDataFolderForTesting(data.path().toStdString());
        ActionRegistry::instance()->clear();
        testing_support::removeLeftoverPanel();
        {
            ClientWindows windows(false, false);
            core.fake.reset();
            core.fake.setResult("InitCoreLink", c.initResult);
            bool failureShown = false;
            if (c.initResult != 0) {
                testing_support::whenModalShows<BaseDlg>([&](BaseDlg* box) {
                    failureShown = true;
                    box->firstButton()->click();
                });
            }
            windows.startUp();
            // The start-up worker hands the pages' first replies to this thread and waits.
            auto started = std::async(std::launch::async, [] { joinWorkers(); });
            ASSERT_TRUE(testing_support::serveEventsUntil(
                [&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            if (c.initResult != 0) {
                EXPECT_TRUE(testing_support::serveEventsUntil([&] { return failureShown; }));
            }

            productRecord("G1001").setStatus(kStatusInUse);
            setSignedIn(true);
            setSignedIn(false);
            // The listeners ran on this thread, inside the sign-out.
            EXPECT_EQ(productRecord("G1001").status, c.afterSignOut);
            productRecord("G1001").setStatus(kStatusNone);
        }
        joinWorkers();
        ActionRegistry::instance()->clear();
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }
}
