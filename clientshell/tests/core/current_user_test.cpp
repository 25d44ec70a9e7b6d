#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QThread>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "EventLoop.h"
#include "core/CurrentUser.h"

namespace {

using testing_support::serveEventsUntil;

// What a listener saw each time it ran. Listeners stay registered for the process, so the
// probe they hold outlives the test.
struct Probe {
    std::vector<UserRecord> seen;
    std::vector<bool> onGuiThread;
    bool active = true;
};

std::shared_ptr<Probe> listenTo(bool detail) {
    auto probe = std::make_shared<Probe>();
    auto listener = [probe] {
        if (!probe->active) return;
        // Reading the record from inside a listener must not wait for a writer's lock.
        probe->seen.push_back(CurrentUser::getInstance()->record());
        probe->onGuiThread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    };
    if (detail) {
        CurrentUser::getInstance()->addDetailListener(listener);
    } else {
        CurrentUser::getInstance()->addListener(listener);
    }
    return probe;
}

UserRecord someone() {
    UserRecord user;
    user.userName = "ovuser";
    user.avatar = "https://img.test/avatar/ovuser.png";
    user.vipGrade = 3;
    user.ext = 150;
    user.points = 20;
    return user;
}

class CurrentUserTest : public ::testing::Test {
  protected:
    void TearDown() override {
        CurrentUser::getInstance()->clear();
        QCoreApplication::processEvents();
    }
};

// CoreLink hands the user record out with "ext" and "points" as text and "preSell" as 0/1;
// another writer may use numbers and booleans.
TEST_F(CurrentUserTest, RecordReadsEachKeyAsCoreLinkWritesIt) {
    const auto read = [](const char* json) {
        return UserRecord::fromJson(QJsonDocument::fromJson(json).object());
    };
    const UserRecord fromCoreLink = read(
        R"({"uname":"ovuser","phone":"","ext":"150","points":"20","vipGrade":3,"growUpValue":"0",
            "preSell":0,"avatar":"https://img.test/avatar/ovuser.png","nickname":"晴"})");
    EXPECT_EQ(fromCoreLink, someone());
    const UserRecord typed = read(R"({"uname":"a","avatar":"b","ext":7,"points":8,"vipGrade":"9","preSell":true})");
    EXPECT_EQ(typed.ext, 7);
    EXPECT_EQ(typed.points, 8);
    EXPECT_EQ(typed.vipGrade, 9);
    EXPECT_TRUE(typed.preSell);
    const UserRecord broken = read(R"({"uname":"a","avatar":"b","ext":"lots","points":null})");
    EXPECT_EQ(broken.ext, 0);
    EXPECT_EQ(broken.points, 0);
}

TEST_F(CurrentUserTest, ASignInResultSetsTheUserOnlyWhenItIsAnObject) {
    CurrentUser& user = *CurrentUser::getInstance();
    const std::string result = R"({"uname":"ovuser","avatar":"https://img.test/avatar/ovuser.png","ext":"150",)"
                               R"("points":"20","vipGrade":3,"preSell":0} and what follows in the buffer)";
    ASSERT_TRUE(user.setUserFromJson(result.c_str(), result.find(" and")));
    EXPECT_EQ(user.record(), someone());
    for (const char* bad : {"", "[]", "<html>", "{\"uname\":"}) {
        EXPECT_FALSE(user.setUserFromJson(bad, static_cast<unsigned>(strlen(bad)))) << bad;
        EXPECT_EQ(user.record(), someone());
    }
    EXPECT_FALSE(user.setUserFromJson(nullptr, 10));
}

TEST_F(CurrentUserTest, SignedInNeedsBothNameAndAvatar) {
    struct Case {
        const char* name;
        const char* avatar;
        bool signedIn;
    };
    for (const Case& c : {Case{"ovuser", "a.png", true}, Case{"ovuser", "", false}, Case{"", "a.png", false},
                          Case{"", "", false}}) {
        UserRecord user;
        user.userName = c.name;
        user.avatar = c.avatar;
        CurrentUser::getInstance()->setUser(user);
        EXPECT_EQ(CurrentUser::getInstance()->isLogin(), c.signedIn) << c.name << " / " << c.avatar;
    }
}

// On the GUI thread the listeners run inside the call, each once, and may read the record.
TEST_F(CurrentUserTest, ListenersRunOnceWithTheNewRecord) {
    auto status = listenTo(false);
    auto details = listenTo(true);
    CurrentUser& user = *CurrentUser::getInstance();

    user.setUser(someone());
    ASSERT_EQ(status->seen.size(), 1u);
    EXPECT_EQ(status->seen[0], someone());
    EXPECT_TRUE(details->seen.empty());

    UserRecord richer = someone();
    richer.ext = 300;
    user.setInfo(richer);
    ASSERT_EQ(details->seen.size(), 1u);
    EXPECT_EQ(details->seen[0].ext, 300);
    EXPECT_EQ(status->seen.size(), 1u);

    user.clear();
    ASSERT_EQ(status->seen.size(), 2u);
    EXPECT_FALSE(status->seen[1].signedIn());
    EXPECT_EQ(status->seen[1].ext, 300) << "the balance outlives the sign-out";
    EXPECT_EQ(status->seen[1].vipGrade, 0);
    EXPECT_EQ(status->seen[1].points, 0);
    status->active = details->active = false;
}

// A worker's change reaches the listeners later, on the GUI thread, once per change, while
// other threads read whole records throughout.
TEST_F(CurrentUserTest, ChangesFromWorkersReachListenersOnTheGuiThread) {
    auto status = listenTo(false);
    std::atomic<bool> torn{false};
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing) {
            const UserRecord seen = CurrentUser::getInstance()->record();
            // setUser writes a consistent pair: a name without its avatar would be a torn read.
            if (seen.userName.empty() != seen.avatar.empty()) torn = true;
        }
    });
    std::thread worker([] {
        for (int i = 0; i < 50; ++i) {
            CurrentUser::getInstance()->setUser(someone());
            CurrentUser::getInstance()->clear();
        }
    });
    worker.join();
    writing = false;
    reader.join();
    EXPECT_FALSE(torn);
    ASSERT_TRUE(serveEventsUntil([&] { return status->seen.size() == 100; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(status->seen.size(), 100u);
    for (bool onGui : status->onGuiThread) EXPECT_TRUE(onGui);
    status->active = false;
}

// Made first on a worker, the object still lives on the GUI thread.
TEST_F(CurrentUserTest, LivesOnTheGuiThread) {
    std::shared_ptr<CurrentUser> fromWorker;
    std::thread([&] { fromWorker = CurrentUser::getInstance(); }).join();
    EXPECT_EQ(fromWorker->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(fromWorker, CurrentUser::getInstance());
}

}  // namespace
