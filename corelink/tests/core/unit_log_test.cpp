/*
 * Tests the LogService singleton. Init opens a log file under the roaming app-data folder,
 * redirected here to a temporary folder, and the LOG_* macros and Write append formatted lines to
 * it. Hooks for testing replace the wall clock, set a size cap and expose the write mutex, so the
 * tests can check file naming by minute, line format, truncation, thread safety, lock time-outs,
 * counting of repeated lines, the size cap and file permissions. SetUp redirects the folder before
 * Init, and TearDown resets every hook so later tests see normal behaviour.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "core/LogService.h"
#include "platform/DataFolder.h"

namespace corelink {
namespace {

class LogServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log file lives in this subfolder of the redirected folder, as the name pattern below
        // shows.
        std::filesystem::create_directories(folder_.Path() + "/OVClientShell");
        platform::SetRoamingAppDataFolderForTesting(folder_.Path());
        // Init runs after the redirect, so the file opens inside folder_.
        ASSERT_TRUE(LogService::Instance().Init());
    }
    void TearDown() override {
        SetLogWallClockForTesting(std::nullopt);
        // Undoes the cap set by the size test.
        LogService::Instance().SetCapForTesting(0);
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }

    // Reads the whole file at the current Path and splits it on newlines.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(LogService::Instance().Path()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempFolder folder_;
};

TEST_F(LogServiceTest, FileNameAndLineFormat) {
    const std::string path = LogService::Instance().Path();
    // The month and day have no leading zero, so each must start with 1-9.
    const std::regex name(R"(.*/OVClientShell/DCoreLink\.\d{4}-[1-9]\d?-[1-9]\d?-\d{1,2}\.\d{1,2}\.log)");
    EXPECT_TRUE(std::regex_match(path, name)) << path;
    EXPECT_EQ(path.rfind(folder_.Path(), 0), 0u);

    // Each LOG_* macro returns 0 once its line is written.
    EXPECT_EQ(LOG_INFO("InitCoreLink success"), 0);
    EXPECT_EQ(LOG_WARN("value %d", 7), 0);
    EXPECT_EQ(LOG_ERROR("HttpReqLoginLog failed[%d] ", 7), 0);

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    // A line is a bracketed timestamp with milliseconds, the bracketed level, a dot, the message,
    // then one trailing space. That is why a message that already ends in a space ends in two.
    const std::regex line(R"(\[\d{4}-\d{1,2}-\d{1,2}-\d{1,2}\.\d{1,2}\.\d{1,2}\.\d{1,3}\]\[(INFO|WARN|ERROR)\]\..* )");
    for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_NE(lines[0].find("][INFO].InitCoreLink success "), std::string::npos);
    EXPECT_NE(lines[1].find("][WARN].value 7 "), std::string::npos);
    EXPECT_NE(lines[2].find("][ERROR].HttpReqLoginLog failed[7]  "), std::string::npos);
}

TEST_F(LogServiceTest, LongMessageKeepsItsFirst1023Bytes) {
    const std::string message(3000, 'm');
    LOG_INFO("%s", message.c_str());
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Skips the "]." that separates the level from the message.
    const size_t start = lines[0].find("].") + 2;
    // 3000 bytes come back as the first 1023 followed by the trailing space.
    EXPECT_EQ(lines[0].substr(start), std::string(1023, 'm') + " ");
}

TEST_F(LogServiceTest, ConcurrentWritersNeverInterleave) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 1000; ++i) LOG_INFO("writer %d line %d end", t, i);
        });
    }
    for (auto& w : writers) w.join();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2000u);
    const std::regex whole(R"(\[[-\d.]+\]\[INFO\]\.writer [01] line \d+ end )");
    // Two threads write 1000 lines each; every line must match whole, so no write was split or
    // merged with another.
    for (const std::string& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

TEST_F(LogServiceTest, WriterGivesUpWhenTheLockIsHeld) {
    // Holds the write mutex so the writer thread cannot take it.
    std::unique_lock<std::timed_mutex> held(LogService::Instance().WriteMutexForTesting());
    int result = 0;
    std::thread writer([&] { result = LOG_INFO("lost"); });
    // The join comes before the unlock, so the writer must return on its own while the lock is
    // still held.
    writer.join();
    held.unlock();
    // -2 means the write gave up on the lock, and the file stays empty.
    EXPECT_EQ(result, -2);
    EXPECT_TRUE(Lines().empty());
}

// The file is named by the minute it was opened in: a reopening within that minute appends to
// it, one in the next minute starts another.
TEST_F(LogServiceTest, ReopeningInTheSameMinuteAppendsAndTheNextMinuteStartsAFile) {
    // 10 s into a minute in every time zone, whose offsets are whole minutes.
    const std::chrono::system_clock::time_point opened{std::chrono::seconds(1700000040 + 10)};
    SetLogWallClockForTesting(opened);
    ASSERT_TRUE(LogService::Instance().Init());
    LOG_INFO("first");
    const std::string first = LogService::Instance().Path();

    // Forty-five seconds later is 55 s into the same minute; the +60 step below lands 10 s into
    // the next one.
    SetLogWallClockForTesting(opened + std::chrono::seconds(45));
    ASSERT_TRUE(LogService::Instance().Init());
    LOG_INFO("second");
    EXPECT_EQ(LogService::Instance().Path(), first);
    EXPECT_EQ(Lines().size(), 2u);

    SetLogWallClockForTesting(opened + std::chrono::seconds(60));
    ASSERT_TRUE(LogService::Instance().Init());
    LOG_INFO("third");
    EXPECT_NE(LogService::Instance().Path(), first);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_NE(Lines()[0].find("][INFO].third "), std::string::npos);
    const std::string earlier = ReadFile(first);
    // The first file still holds exactly the two lines written to it.
    EXPECT_EQ(std::count(earlier.begin(), earlier.end(), '\n'), 2) << earlier;
}

TEST_F(LogServiceTest, AFloodOfOneWarningIsCountedAndItsCountWrittenWithTheNextLineOrAtClose) {
    constexpr int kFlood = 20000;
    // All 20000 calls come from one call site with one format; most are counted rather than
    // written.
    for (int i = 0; i < kFlood; ++i) LOG_WARN("push frame %d dropped ", i);
    // At least 20 of them were written as real lines before Flush.
    ASSERT_GE(Lines().size(), 20u);

    LogService::Instance().Flush();  // as CloseCoreLink does
    // The format's own trailing space plus the appended one give two spaces. A counted line
    // carries the unformatted format, "%d" included, after the repeat count.
    const std::regex dropped(R"(\[[-\d.]+\]\[WARN\]\.push frame \d+ dropped  )");
    const std::regex repeated(R"(\[[-\d.]+\]\[WARN\]\.repeated (\d+) more times: push frame %d dropped )");
    uint64_t written = 0, counted = 0;
    for (const std::string& line : Lines()) {
        std::smatch match;
        if (std::regex_match(line, dropped)) {
            ++written;
        } else if (std::regex_match(line, match, repeated)) {
            counted += std::stoull(match[1]);
        } else {
            ADD_FAILURE() << line;
        }
    }
    // Written lines plus all reported counts must account for every call, including the count
    // Flush wrote.
    EXPECT_EQ(written + counted, static_cast<uint64_t>(kFlood));
    EXPECT_GT(counted, kFlood / 2u);  // the flood was counted, not written
}

TEST_F(LogServiceTest, TheFileStaysUnderItsCapAndOnlyItsUserReadsIt) {
    constexpr size_t kCap = 32 * 1024;
    LogService::Instance().SetCapForTesting(kCap);
    // With umask 0, the file's mode is exactly what LogService asks for when it creates the file.
    const mode_t saved = umask(0);
    // Init runs again after the cap and umask are set, so the file is opened under both.
    ASSERT_TRUE(LogService::Instance().Init());
    // Lines of distinct call sites: none of them is a repeat.
    for (int i = 0; i < 5000; ++i)
        LogService::Instance().Write(__FILE__, i, "ERROR", "request %d failed ", i);
    umask(saved);

    const std::string path = LogService::Instance().Path();
    // 5000 lines would exceed 32 KiB, yet the file stays within the cap, keeps the newest line and
    // starts at a whole line.
    EXPECT_LE(std::filesystem::file_size(path), kCap);
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("].request 4999 failed "), std::string::npos) << lines.back();
    EXPECT_EQ(lines.front().rfind("[", 0), 0u) << "starts at a whole line";
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace corelink
