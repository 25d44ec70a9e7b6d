/*
 * Forks children that install the crash-dump handler and then crash on purpose. It checks that
 * each child still dies of its own signal and what the dump left in the working directory records.
 * Each case gets a fresh folder from mkdtemp. CrashChild changes into that folder before
 * installing the handler, so the relative dump name lands there, and TearDown removes that one
 * file and the folder. The dump is read as text and split into its backtrace and modules parts by
 * searching for their headings.
 */
#include "platform/CrashDump.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// A file that cannot be opened yields an empty string, so the later find checks fail instead of
// the test crashing.
std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Returns the text between the first `from` and the next `to` after it. No `from` gives "", and no
// `to` gives everything after `from`.
std::string Section(const std::string& dump, const std::string& from, const std::string& to) {
    const size_t begin = dump.find(from);
    if (begin == std::string::npos) return "";
    const size_t end = dump.find(to, begin);
    return dump.substr(begin + from.size(),
                       end == std::string::npos ? std::string::npos : end - begin - from.size());
}

enum class Crash { kBadPointer, kAbort, kRaisedIllegal };

[[noreturn]] void CrashNow(Crash crash) {
    switch (crash) {
        case Crash::kBadPointer: {
            volatile uintptr_t address = 16;  // opaque to the compiler, so the store is really made
            *reinterpret_cast<volatile int*>(address) = 1;
            break;
        }
        case Crash::kAbort:
            std::abort();
        case Crash::kRaisedIllegal:
            raise(SIGILL);
            break;
    }
    _exit(2);  // the crash did not end the process
}

class CrashDumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "crash_dump_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        unlink((folder_ + "/StreamPlayer.dmp").c_str());
        rmdir(folder_.c_str());
    }

    // Runs `crash` in a child whose working directory is the test's folder and which installed
    // the handler with the relative name the player uses; returns the child's wait status.
    int CrashChild(Crash crash) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Exit code 3 keeps a setup failure apart from a crash. _exit skips the atexit
            // handlers copied from the test process.
            if (chdir(folder_.c_str()) != 0 || !platform::InstallCrashDump("StreamPlayer.dmp")) _exit(3);
            CrashNow(crash);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // Kept for the thread line the dump should record.
        childPid_ = pid;
        return status;
    }

    std::string folder_;
    pid_t childPid_ = 0;
};

TEST_F(CrashDumpTest, FatalSignalsLeaveADumpAndStillEndTheProcess) {
    const struct {
        Crash crash;
        int signal;
        const char* line;
    } cases[] = {
        {Crash::kBadPointer, SIGSEGV, "signal: 11 (SIGSEGV)\n"},
        {Crash::kAbort, SIGABRT, "signal: 6 (SIGABRT)\n"},
        {Crash::kRaisedIllegal, SIGILL, "signal: 4 (SIGILL)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const int status = CrashChild(c.crash);
        // Being killed by the signal shows that the handler passed the signal on instead of
        // returning normally; the exit status shows what happened otherwise.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const std::string dump = Read(folder_ + "/StreamPlayer.dmp");
        EXPECT_NE(dump.find(c.line), std::string::npos) << dump.substr(0, 200);
        // A single-threaded child: the faulting thread is its main thread.
        EXPECT_NE(dump.find("thread: " + std::to_string(childPid_) + "\n"), std::string::npos);
        EXPECT_NE(Section(dump, "backtrace:\n", "modules:\n").find("platform_tests"), std::string::npos);
        // std::min turns a missing heading (npos) into the dump's size, so substr returns ""
        // instead of throwing.
        const std::string modules = dump.substr(std::min(dump.find("modules:\n"), dump.size()));
        EXPECT_NE(modules.find("platform_tests"), std::string::npos);
        EXPECT_NE(modules.find("[stack]"), std::string::npos);
    }
}

TEST_F(CrashDumpTest, TheFaultAddressIsRecorded) {
    CrashChild(Crash::kBadPointer);
    // CrashNow stores to address 16, which the dump writes in hex.
    EXPECT_NE(Read(folder_ + "/StreamPlayer.dmp").find("address: 0x10\n"), std::string::npos);
}

TEST(CrashDumpInstall, RefusesNamesItCannotHold) {
    EXPECT_FALSE(platform::InstallCrashDump(nullptr));
    EXPECT_FALSE(platform::InstallCrashDump(""));
    // A 5000-character name is refused just like null and empty ones.
    EXPECT_FALSE(platform::InstallCrashDump(std::string(5000, 'a').c_str()));
}

}  // namespace
