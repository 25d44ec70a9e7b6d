// The harness that starts ClientShell as a user does, from a program whose other threads keep
// working meanwhile: the test bed's peers answer the requests of a client already running.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testbed/ClientShellProcess.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Threads that hold the C library's locks for most of their time, until the object goes: one
// the environment's, one the allocator's. The first only ever replaces its variable, so the
// list of variables that a start reads stays where it is.
class BusyThreads {
  public:
    BusyThreads() {
        setenv("OV_BUSY_THREAD", "even", 1);
        environment_ = std::thread([this] {
            for (int i = 0; !stop_; ++i) setenv("OV_BUSY_THREAD", i % 2 ? "odd" : "even", 1);
        });
        allocator_ = std::thread([this] {
            for (int i = 0; !stop_; ++i) std::vector<std::string> scratch(8, std::string(64 + i % 64, 'x'));
        });
    }
    ~BusyThreads() {
        stop_ = true;
        environment_.join();
        allocator_.join();
        unsetenv("OV_BUSY_THREAD");
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread environment_;
    std::thread allocator_;
};

// The copy of this process that a start makes holds the locks another thread held at that
// moment, for good: were it to take one before it runs the program, it would wait forever.
TEST(ClientShellProcessTest, StartsWhileAnotherThreadHoldsTheLibrarysLocks) {
    std::string pattern = (fs::temp_directory_path() / "client_process_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    setenv("OV_INHERITED", "ours", 1);
    // Entries are added to our environment; a later one of a name replaces what came before,
    // an empty value included.
    const std::vector<std::string> environment = {"OV_INHERITED=theirs", "OV_TWICE=first", "OV_TWICE="};
    {
        const BusyThreads busy;
        for (int start = 0; start < 100; ++start) {
            testbed::ClientShellProcess child(
                "/bin/sh", folder.string(), environment,
                {"-c", R"(printf '%s [%s] %s' "$OV_INHERITED" "$OV_TWICE" "${HOME:+home}")"});
            ASSERT_EQ(child.waitForExit(20s), 0) << "start " << start << " never ran its program";
            ASSERT_EQ(child.output(), "theirs [] home");
        }
    }
    unsetenv("OV_INHERITED");
    fs::remove_all(folder);
}

}  // namespace
