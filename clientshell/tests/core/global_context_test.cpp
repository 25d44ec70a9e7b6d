/*
 * Exercises three pieces of shared state. The sub-window test registers a copying action on a
 * local QObject, calls showSubWindow from worker threads and serves events until the slot has run
 * before it checks anything. It erases the action at the end, so later tests start without it. The
 * token test publishes a PublishedText while readers poll it. DeploymentTest writes JSON into a
 * temporary folder, which goes away with the fixture, and checks Deployment::load against the
 * built-in values.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <algorithm>
#include <QTemporaryDir>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "core/ActionBinding.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"

namespace {

// "show_subwindow" is queued to the GUI thread from workers. Each run hands the slot the page
// name it was run with, even when another thread names another page before the slot runs.
TEST(GlobalContextTest, ShowSubWindowHandsEachRunItsOwnPageName) {
    QObject window;
    std::vector<std::string> shown;
    // The window lives on the test thread, so with AutoConnection, calls arriving from the workers
    // are queued and the slot runs only while ServeEventsUntil serves events.
    registerCopyingAction<std::string>(
        actions::kShowSubWindow, &window, [&](const std::string& page) { shown.push_back(page); }, Qt::AutoConnection);
    // Each worker is joined before the next starts, which fixes the order: "recharge" is queued
    // before "speed_test".
    std::thread([] { showSubWindow("recharge"); }).join();
    std::thread([] { showSubWindow("speed_test"); }).join();
    ASSERT_TRUE(ServeEventsUntil([&] { return shown.size() == 2; }));
    EXPECT_EQ(shown, (std::vector<std::string>{"recharge", "speed_test"}));
    // subWindowPage keeps the last page named, here "speed_test".
    EXPECT_EQ(GlobalContext::instance().subWindowPage.get(), "speed_test");

    // Many at once: every name arrives whole.
    shown.clear();
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        // Odd i names "recharge" and even i names "speed_test", so 16 threads give 8 of each.
        threads.emplace_back([i] { showSubWindow(i % 2 ? "recharge" : "speed_test"); });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(ServeEventsUntil([&] { return shown.size() == 16; }));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "recharge"), 8);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "speed_test"), 8);
    // The registration captures window and shown from this stack frame, so it is removed before
    // they go out of scope.
    ActionRegistry::instance()->erase(actions::kShowSubWindow.text());
}

// Readers on other threads see no token or the whole token, never a half-written one, and it
// never changes once published.
TEST(GlobalContextTest, ATokenIsPublishedOnceAndReadWhole) {
    PublishedText token;
    // Any non-empty read that is not exactly these 32 'a' characters counts as torn.
    const std::string value(32, 'a');
    std::atomic<bool> torn{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            for (int n = 0; n < 2000; ++n) {
                const std::string seen = token.get();
                if (!seen.empty() && seen != value) torn = true;
            }
        });
    }
    // The readers already run when publish is called, so some reads land before it and see an
    // empty token, which is allowed.
    EXPECT_TRUE(token.publish(value));
    // A second publish is refused, and the check after the joins shows the first value kept.
    EXPECT_FALSE(token.publish(std::string(32, 'b')));
    for (std::thread& reader : readers) reader.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(token.get(), value);
}

class DeploymentTest : public ::testing::Test {
  protected:
    QString Write(const char* name, const std::string& text) {
        const QString path = folder_.filePath(name);
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before load reads it.
        std::ofstream(path.toStdString()) << text;
        return path;
    }
    QTemporaryDir folder_;
};

TEST_F(DeploymentTest, ValuesComeFromTheFileAndTheCaFileFromItsFolder) {
    const QString path = Write("deployment.json", R"({
        "hosts": {"productionApi": "http://127.0.0.1:4000", "testWap": "https://127.0.0.1:4001"},
        "tls": {"caFile": "ca.pem"},
        "clientShell": {"appKey": "k1", "partnerCode": "p1", "channelKey": "c1", "passwordKey": "ABCDEFGH",
                        "repairKey": "R1", "catalogueHost": "https://127.0.0.1:4002", "playerImage": "Player2"}})");
    const Deployment deployment = Deployment::load(path);
    EXPECT_EQ(deployment.appKey, "k1");
    EXPECT_EQ(deployment.partnerCode, "p1");
    EXPECT_EQ(deployment.channelKey, "c1");
    EXPECT_EQ(deployment.passwordKey, "ABCDEFGH");
    EXPECT_EQ(deployment.repairKey, "R1");
    EXPECT_EQ(deployment.catalogueHost, "https://127.0.0.1:4002");
    EXPECT_EQ(deployment.playerImage, "Player2");
    // caFile is resolved against the folder of the JSON file, not the working directory.
    EXPECT_EQ(deployment.caFile, folder_.filePath("ca.pem"));
    EXPECT_EQ(deployment.hosts.at("productionApi"), "http://127.0.0.1:4000");
}

// A missing, broken or partial file keeps the built-in values and crashes nothing.
TEST_F(DeploymentTest, BadFilesKeepTheBuiltInValues) {
    const Deployment builtIn;
    EXPECT_EQ(builtIn.appKey, "7e188ca1dec6a2b570e88fb386905911");
    EXPECT_EQ(builtIn.partnerCode, "3346183777");
    EXPECT_EQ(builtIn.channelKey, "QmeLt8");
    EXPECT_EQ(builtIn.passwordKey, "MWKPLTAQ");
    EXPECT_EQ(builtIn.repairKey, "ZuHostWire4817Kp");
    EXPECT_TRUE(builtIn.catalogueHost.isEmpty()) << "no repair request without a host named";
    EXPECT_EQ(builtIn.playerImage, "StreamPlayer");
    const QString files[] = {
        folder_.filePath("missing.json"),
        Write("broken.json", "{\"clientShell\": {"),
        Write("array.json", "[1, 2]"),
        Write("partial.json", R"({"clientShell": {"appKey": 7, "partnerCode": ""}})"),
    };
    for (const QString& file : files) {
        const Deployment read = Deployment::load(file);
        EXPECT_EQ(read.appKey, builtIn.appKey) << file.toStdString();
        EXPECT_EQ(read.partnerCode, builtIn.partnerCode) << file.toStdString();
        EXPECT_EQ(read.passwordKey, builtIn.passwordKey) << file.toStdString();
        EXPECT_EQ(read.repairKey, builtIn.repairKey) << file.toStdString();
        // None of these files names a CA file, so caFile stays empty for every one.
        EXPECT_TRUE(read.caFile.isEmpty());
    }
}

}  // namespace
