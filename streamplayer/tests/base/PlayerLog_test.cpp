/*
 * Tests the player log end to end: how the log file is named, dropping lines when there is no data
 * folder, the line layout, development lines that go only to stderr, whole lines under many writer
 * threads, counting of a repeated warning, and the size cap with file modes. Each test opens the
 * log through the fixture's OpenLog and reads it back with ReadLog or ReadFile. TearDown clears
 * the debug-output variable and, after the folder fixture's own teardown, sets the cap back to 0,
 * so neither setting carries into the next test.
 */
#include "base/PlayerLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PlayerFolderFixture.h"

namespace {

// Numbers in the file name and the line time are written without leading zeros.
bool NoLeadingZeros(const std::smatch& match) {
    // Starts at 1 because group 0 is the whole match. A lone "0" passes since its size is 1, while
    // "07" fails.
    for (size_t i = 1; i < match.size(); ++i) {
        const std::string part = match[i];
        if (part.size() > 1 && part[0] == '0') return false;
    }
    return true;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    // Each line keeps its "\r\n" so the tests can match the trailing blank and the line end
    // exactly. A bare "\n" ends no line here.
    for (size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
        lines.push_back(text.substr(begin, end + 2 - begin));
    }
    // Text after the last CRLF is a line without its end and fails the test, but the complete
    // lines before it are still returned.
    EXPECT_EQ(begin, text.size()) << "a line without its end: " << text.substr(begin);
    return lines;
}

// Date, hour, minute, second and fraction, with free digit counts so that NoLeadingZeros can judge
// them.
const std::regex kTime(R"((\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+)\.(\d+))");

class PlayerLogTest : public PlayerFolderFixture {
  protected:
    void TearDown() override {
        unsetenv("OV_PLAYER_DEBUG_OUTPUT");
        PlayerFolderFixture::TearDown();
        SetPlayerLogCapForTesting(0);
    }
};

// The counts of "repeated <n> more times: <text>" lines for one text.
uint64_t RepeatedCount(const std::string& log, const std::string& level, const std::string& text) {
    uint64_t total = 0;
    // Level and text go into the pattern unescaped, so callers escape metacharacters themselves
    // (see "\\." below). Every matching line is summed, since one flood may be reported in several
    // count lines.
    const std::regex repeated("\\[" + level + "\\]repeated (\\d+) more times: " + text + " \r\n");
    for (std::sregex_iterator it(log.begin(), log.end(), repeated), end; it != end; ++it)
        total += std::stoull((*it)[1]);
    return total;
}

TEST_F(PlayerLogTest, OneFilePerRunNamedByItsStartMinute) {
    // The stamp is taken before and after opening, so the test still passes when the minute turns
    // over during OpenLog.
    const std::string before = PlayerLogFileStamp();
    OpenLog();
    const std::string after = PlayerLogFileStamp();

    const std::string prefix = folder_ + "/OVClientShell/StreamPlayerV1901.";
    ASSERT_EQ(logPath_.compare(0, prefix.size(), prefix), 0) << logPath_;
    // Drops the prefix and the four characters of ".log".
    const std::string stamp = logPath_.substr(prefix.size(), logPath_.size() - prefix.size() - 4);
    EXPECT_EQ(logPath_.substr(logPath_.size() - 4), ".log");
    EXPECT_TRUE(stamp == before || stamp == after) << stamp;

    std::smatch match;
    ASSERT_TRUE(std::regex_match(stamp, match, std::regex(R"((\d{4})-(\d+)-(\d+)-(\d+)\.(\d+))"))) << stamp;
    EXPECT_TRUE(NoLeadingZeros(match)) << stamp;
}

TEST_F(PlayerLogTest, NoDataFolderMeansNoLogAndLinesAreDropped) {
    // An empty folder means there is no data folder: opening returns -1 and the path is empty.
    platform::SetRoamingAppDataFolderForTesting(std::string());
    EXPECT_EQ(OpenPlayerLog(), -1);
    EXPECT_EQ(PlayerLogPath(), "");
    PLOG_INFO("nobody reads this %d", 1);  // must not crash
}

TEST_F(PlayerLogTest, FileLinesHaveTimeLevelMessageBlankAndCrLf) {
    OpenLog();
    PLOG_INFO("bitrate start at :%d. ", 15000);
    PLOG_WARN("do not recv frame after connection :%d. ", 2);
    PLOG_ERROR("set keyboard hook failed. ");

    const std::vector<std::string> lines = Lines(ReadLog());
    ASSERT_EQ(lines.size(), 3u);
    // Each message ends with the caller's blank plus the blank the log adds, which gives two
    // spaces before CRLF.
    const std::pair<const char*, const char*> expected[] = {
        {"INFO", "bitrate start at :15000.  \r\n"},
        {"WARN", "do not recv frame after connection :2.  \r\n"},
        {"ERROR", "set keyboard hook failed.  \r\n"},
    };
    // [\s\S]* also takes the "\r\n", which "." would not match.
    const std::regex line(R"(\[([^\]]*)\]\[([A-Z]+)\]([\s\S]*))");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, line)) << lines[i];
        EXPECT_EQ(match[2], expected[i].first);
        EXPECT_EQ(match[3], expected[i].second);
        const std::string time = match[1];
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(time, parts, kTime)) << time;
        EXPECT_TRUE(NoLeadingZeros(parts)) << time;
    }
}

TEST_F(PlayerLogTest, DevelopmentLinesGoToTheDebuggerOutputOnly) {
    // With this variable set, PLOG_PRINT lines go only to stderr and carry their source file and
    // line, while PLOG_INFO lines go to both the file and stderr.
    setenv("OV_PLAYER_DEBUG_OUTPUT", "1", 1);  // a debugger is attached
    OpenLog();
    ::testing::internal::CaptureStderr();
    PLOG_PRINT("video packet gap error. ");
    PLOG_INFO("start video player success. ");
    ClosePlayerLog();
    const std::string debugOutput = ::testing::internal::GetCapturedStderr();

    const std::string file = ReadLog();
    EXPECT_EQ(file.find("gap error"), std::string::npos);
    EXPECT_NE(file.find("[INFO]start video player success.  \r\n"), std::string::npos);
    // The debugger sees both, the development line with its source file and line.
    EXPECT_TRUE(std::regex_search(
        debugOutput, std::regex(R"(\]\[PRINT\]\[PlayerLog_test\.cpp:\d+\]video packet gap error\.  \r\n)")))
        << debugOutput;
    EXPECT_NE(debugOutput.find("[INFO]start video player success.  \r\n"), std::string::npos);
}

TEST_F(PlayerLogTest, LinesFromManyThreadsStayWhole) {
    OpenLog();
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 400;
    // The long filler makes interleaved writes from different threads show up as an unmatched line
    // or a wrong filler length.
    const std::string filler(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &filler] {
            for (int i = 0; i < kLinesEach; ++i) PLOG_INFO("thread %d line %d %s", t, i, filler.c_str());
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::regex line(R"(\[[^\]]+\]\[INFO\]thread (\d) line (\d+) (x+) \r\n)");
    std::set<std::pair<int, int>> seen;
    for (const std::string& text : Lines(ReadLog())) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text.substr(0, 120);
        EXPECT_EQ(match[3].length(), static_cast<long>(filler.size()));
        // The set catches a line written twice; the size check below catches lost ones (8 × 400 =
        // 3200 distinct pairs).
        EXPECT_TRUE(seen.emplace(std::stoi(match[1]), std::stoi(match[2])).second) << "twice: " << text;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
}

}  // namespace

namespace {

TEST_F(PlayerLogTest, AFloodOfOneWarningIsCountedAndTheCountWrittenOnceItsSecondIsOver) {
    OpenLog();
    constexpr int kFlood = 100000;
    // All 100000 warnings come from one call site with different numbers. The count line shows the
    // format with "%d" unexpanded, which is why RepeatedCount matches "%d".
    for (int i = 0; i < kFlood; ++i) PLOG_WARN("bad video packet frame:%d. ", i);
    PLOG_INFO("after the flood. ");

    // The count comes while the call site is silent, without the log being closed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms for up to 10 s, reading the file while it is still open, because the count
    // is written only once the second is over.
    while (ReadFile(logPath_).find("repeated") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string log = ReadLog();
    const std::regex written(R"(\[WARN\]bad video packet frame:\d+\.  \r\n)");
    const auto lines =
        std::distance(std::sregex_iterator(log.begin(), log.end(), written), std::sregex_iterator());
    const uint64_t counted = RepeatedCount(log, "WARN", "bad video packet frame:%d\\.");
    EXPECT_GE(lines, 20);
    // Every warning is either written or counted: for example, 30 written plus 99970 counted gives
    // 100000.
    EXPECT_EQ(static_cast<uint64_t>(lines) + counted, kFlood);
    EXPECT_GT(counted, kFlood / 2u);  // the flood was counted, not written
    EXPECT_NE(log.find("[INFO]after the flood.  \r\n"), std::string::npos);
}

TEST_F(PlayerLogTest, TheFileStaysUnderItsCapKeepingTheNewestLinesAndOnlyItsUserReadsIt) {
    constexpr size_t kCap = 64 * 1024;
    SetPlayerLogCapForTesting(kCap);
    // A zero umask makes the modes checked at the end come from the log code alone; the mask is
    // restored right after opening.
    const mode_t saved = umask(0);
    OpenLog();
    umask(saved);
    // Lines from many call sites, so none of them is a repeat; fewer than the writer queues.
    for (int i = 0; i < 6000; ++i) PlayerLogWrite(__FILE__, i, "ERROR", "line %d of the flood", i);
    const std::string log = ReadLog();

    // The trimmed file must lie between 16 KiB and the 64 KiB cap.
    EXPECT_LE(log.size(), kCap);
    EXPECT_GT(log.size(), kCap / 4);
    EXPECT_EQ(log.find("repeated"), std::string::npos);
    const std::vector<std::string> lines = Lines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("]line 5999 of the flood "), std::string::npos) << lines.back();
    // Whole lines only, and the newest ones in order.
    int previous = -1;
    const std::regex line(R"(\[[^\]]+\]\[ERROR\]line (\d+) of the flood \r\n)");
    for (const std::string& text : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        const int number = std::stoi(match[1]);
        if (previous >= 0) {
            EXPECT_EQ(number, previous + 1);
        }
        previous = number;
    }

    struct stat status {};
    ASSERT_EQ(stat(logPath_.c_str(), &status), 0);
    // The file is readable by its user only (0600) and its folder is 0700.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((folder_ + "/OVClientShell").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

}  // namespace
