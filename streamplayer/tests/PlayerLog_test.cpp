/*
 * Tests the player log through its public calls: the file name built from the start minute, what
 * happens without a data folder, the layout of each line (time, level, message, CRLF), routing of
 * development lines to the debugger output, and lines written from many threads at once. Each test
 * opens the log through the folder fixture and reads it back with ReadLog. The helpers split that
 * text into CRLF-ended lines and check that every number in a stamp has no leading zero.
 */
#include "PlayerLog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
    // Group 0 is the whole match, so only the captured numbers from 1 up are checked: a lone "0"
    // passes and "07" fails.
    for (size_t i = 1; i < match.size(); ++i) {
        const std::string part = match[i];
        if (part.size() > 1 && part[0] == '0') return false;
    }
    return true;
}

// Splits on CRLF and keeps the terminator in each line so tests can match it exactly; a trailing
// fragment without CRLF fails the test and is left out of the result.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
        lines.push_back(text.substr(begin, end + 2 - begin));
    }
    EXPECT_EQ(begin, text.size()) << "a line without its end: " << text.substr(begin);
    return lines;
}

// Time stamp of a line, seven numbers, each captured as its own group so NoLeadingZeros can check
// every one.
const std::regex kTime(R"((\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+)\.(\d+))");

class PlayerLogTest : public PlayerFolderFixture {
  protected:
    // The debug-output variable set by one test would otherwise carry over to the next test in the
    // same process.
    void TearDown() override {
        unsetenv("OV_PLAYER_DEBUG_OUTPUT");
        PlayerFolderFixture::TearDown();
    }
};

TEST_F(PlayerLogTest, OneFilePerRunNamedByItsStartMinute) {
    // The stamp is read before and after OpenLog because the minute may turn over during the call;
    // the file name must match one of the two readings.
    const std::string before = PlayerLogFileStamp();
    OpenLog();
    const std::string after = PlayerLogFileStamp();

    const std::string prefix = folder_ + "/OVClientShell/StreamPlayerV1901.";
    ASSERT_EQ(logPath_.compare(0, prefix.size(), prefix), 0) << logPath_;
    // Takes what lies between the prefix and the last four characters, so prefix + stamp + ".log"
    // leaves just the stamp.
    const std::string stamp = logPath_.substr(prefix.size(), logPath_.size() - prefix.size() - 4);
    EXPECT_EQ(logPath_.substr(logPath_.size() - 4), ".log");
    EXPECT_TRUE(stamp == before || stamp == after) << stamp;

    std::smatch match;
    ASSERT_TRUE(std::regex_match(stamp, match, std::regex(R"((\d{4})-(\d+)-(\d+)-(\d+)\.(\d+))"))) << stamp;
    EXPECT_TRUE(NoLeadingZeros(match)) << stamp;
}

TEST_F(PlayerLogTest, NoDataFolderMeansNoLogAndLinesAreDropped) {
    // With an empty roaming folder there is nowhere to put the log, so opening returns -1 and the
    // path stays empty.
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
    // Each message ends in ". " and the logger adds its own blank before CRLF, which is why two
    // spaces are expected.
    const std::pair<const char*, const char*> expected[] = {
        {"INFO", "bitrate start at :15000.  \r\n"},
        {"WARN", "do not recv frame after connection :2.  \r\n"},
        {"ERROR", "set keyboard hook failed.  \r\n"},
    };
    // Group 1 is the bracketed time, group 2 the upper-case level, and group 3 the rest including
    // CRLF, which [\s\S] matches where . would not.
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
    setenv("OV_PLAYER_DEBUG_OUTPUT", "1", 1);  // a debugger is attached
    OpenLog();
    ::testing::internal::CaptureStderr();
    // PLOG_PRINT is the development level; the test reads stderr as the debugger output.
    PLOG_PRINT("video packet gap error. ");
    PLOG_INFO("start video player success. ");
    // The log is closed before the capture ends and before ReadLog, so both outputs are complete
    // when they are compared.
    ClosePlayerLog();
    const std::string debugOutput = ::testing::internal::GetCapturedStderr();

    const std::string file = ReadLog();
    // The development line must be absent from the file.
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
    // Eight threads each write 400 lines of over 300 bytes, so interleaved writes would show up as
    // torn or merged lines.
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 400;
    const std::string filler(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &filler] {
            for (int i = 0; i < kLinesEach; ++i) PLOG_INFO("thread %d line %d %s", t, i, filler.c_str());
        });
    }
    for (std::thread& thread : threads) thread.join();

    // A line torn by another thread fails this match, and the length of the run of x catches a
    // line that was cut short.
    const std::regex line(R"(\[[^\]]+\]\[INFO\]thread (\d) line (\d+) (x+) \r\n)");
    std::set<std::pair<int, int>> seen;
    for (const std::string& text : Lines(ReadLog())) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text.substr(0, 120);
        EXPECT_EQ(match[3].length(), static_cast<long>(filler.size()));
        // Each (thread, line) pair must be new, so a duplicate fails here; the count after the
        // loop catches any line that went missing.
        EXPECT_TRUE(seen.emplace(std::stoi(match[1]), std::stoi(match[2])).second) << "twice: " << text;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
}

}  // namespace
