#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Process.h"

namespace {

using platform::InstanceLock;
using Outcome = InstanceLock::Outcome;

// Each test gets a runtime folder of its own, so no other copy of the suite interferes.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "instance_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old) saved_ = old;
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        }
        std::filesystem::remove_all(folder_);
    }

    static Outcome Try(const char* key, std::unique_ptr<InstanceLock>* kept = nullptr) {
        Outcome outcome = Outcome::Failed;
        auto lock = InstanceLock::Acquire(key, &outcome);
        EXPECT_EQ(lock != nullptr, outcome == Outcome::Acquired);
        if (kept) *kept = std::move(lock);
        return outcome;
    }

    std::string folder_;
    std::string saved_;
};

TEST_F(SingleInstanceTest, OneHolderPerKeyUntilItLetsGo) {
    std::unique_ptr<InstanceLock> first;
    ASSERT_EQ(Try("SingleInstanceIdentify", &first), Outcome::Acquired);
    EXPECT_EQ(Try("SingleInstanceIdentify"), Outcome::HeldElsewhere);
    EXPECT_EQ(Try("AnotherKey"), Outcome::Acquired);
    first.reset();
    EXPECT_EQ(Try("SingleInstanceIdentify"), Outcome::Acquired);

    int error = 0;
    Outcome outcome = Outcome::Acquired;
    for (const char* key : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(InstanceLock::Acquire(key, &outcome, &error), nullptr) << key;
        EXPECT_EQ(outcome, Outcome::Failed);
        EXPECT_EQ(error, EINVAL);
    }
}

// Without a runtime folder the lock is the front end's, in the user's data folder: a folder that
// another user made first at the name the lock once had in the shared temporary folder stops
// neither the lock nor the second copy's refusal.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheLockLivesInTheUsersDataFolder) {
    unsetenv("XDG_RUNTIME_DIR");
    const std::string data = folder_ + "/data";
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string savedData = oldData ? oldData : "";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string squatted = "/tmp/ovinstance-" + std::to_string(geteuid());
    const bool squat = mkdir(squatted.c_str(), 0777) == 0;
    if (squat) chmod(squatted.c_str(), 0777);  // what another user's folder is to us: not ours alone

    std::unique_ptr<InstanceLock> first;
    EXPECT_EQ(Try("SingleInstanceIdentify", &first), Outcome::Acquired);
    EXPECT_EQ(Try("SingleInstanceIdentify"), Outcome::HeldElsewhere) << "the second copy leaves";
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::exists(data + "/OVClientShell/SingleInstanceIdentify.lock"));
    EXPECT_EQ(fs::status(data + "/OVClientShell").permissions() & fs::perms::mask, fs::perms::owner_all);
    first.reset();
    EXPECT_EQ(Try("SingleInstanceIdentify"), Outcome::Acquired);

    if (squat) rmdir(squatted.c_str());
    if (savedData.empty()) {
        unsetenv("XDG_DATA_HOME");
    } else {
        setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    }
}

// A copy that died by kill -9 leaves nothing behind that stops the next start, and a program
// the holder started does not keep the lock once the holder is gone.
TEST_F(SingleInstanceTest, TheLockDiesWithItsProcessAndIsNotInherited) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        Outcome outcome = Outcome::Failed;
        auto lock = InstanceLock::Acquire("SingleInstanceIdentify", &outcome);
        // A long-lived helper started while holding the lock.
        pid_t helper = 0;
        if (!lock || platform::StartProcess("/bin/sleep", {"30"}, &helper) != 0) _exit(1);
        if (write(ready[1], &helper, sizeof helper) != sizeof helper) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    pid_t helper = 0;
    const ssize_t got = read(ready[0], &helper, sizeof helper);
    close(ready[0]);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof helper));
    EXPECT_EQ(Try("SingleInstanceIdentify"), Outcome::HeldElsewhere);

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    std::unique_ptr<InstanceLock> next;
    EXPECT_EQ(Try("SingleInstanceIdentify", &next), Outcome::Acquired)
        << "neither the killed holder nor the program it started keeps the lock";
    kill(helper, SIGKILL);
}

}  // namespace
