/*
 * Tests LogFile and LogRepeats. LogFile writes owner-only files whatever the umask or an older
 * file's mode was. It trims to a byte cap, keeping the newest whole lines, and reports a folder
 * that does not exist as failure. LogRepeats admits a limited number of lines per call site in
 * each time window and counts the rest. Those counts are then handed out exactly once, through
 * TakeDue when the window is over or TakeAll at any time. Each fixture test works in a fresh
 * temporary folder that TearDown removes.
 */
#include "platform/LogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/PrivateFile.h"

namespace {

using platform::LogFile;
using platform::LogRepeats;

class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so pattern then names the folder it created.
        std::string pattern = (std::filesystem::temp_directory_path() / "logfile_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Path(const char* name = "a.log") const { return folder_ + "/" + name; }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Keeps only the permission bits, so the file-type bits stay out of comparisons. EXPECT is
    // used because gtest's ASSERT macros need a void function.
    static mode_t Mode(const std::string& path) {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 0777;
    }

    std::string folder_;
};

TEST_F(LogFileTest, OnlyItsUserMayReadTheFileWhateverTheUmaskOrAnOlderWriterLeft) {
    // A zero umask lets any mode a creator asks for through unchanged, so a 0600 result shows the
    // code asks for 0600 itself. umask returns the old mask, which is restored further down.
    const mode_t saved = umask(0);
    const LogFile created(Path("created.log"));
    EXPECT_TRUE(created.Append("one\n"));
    const LogFile cleared(Path("cleared.log"));
    EXPECT_TRUE(cleared.Clear());
    std::ofstream(Path("older.log")) << "before\n";
    // A file another writer left readable by others must be narrowed to 0600 on append, and its
    // earlier contents kept.
    chmod(Path("older.log").c_str(), 0644);
    EXPECT_TRUE(LogFile(Path("older.log")).Append("after\n"));
    EXPECT_TRUE(platform::ReplacePrivateFile(Path("replaced"), "text"));
    umask(saved);

    for (const char* name : {"created.log", "cleared.log", "older.log", "replaced"}) {
        EXPECT_EQ(Mode(Path(name)), 0600u) << name;
    }
    EXPECT_EQ(Read(Path("older.log")), "before\nafter\n");
    EXPECT_EQ(Read(Path("replaced")), "text");
}

TEST_F(LogFileTest, NeverPassesItsCapAndKeepsTheNewestWholeLines) {
    constexpr size_t kCap = 1000;
    const LogFile log(Path(), kCap);
    std::string written;  // everything ever appended
    for (int i = 0; i < 400; ++i) {
        // Lines of uneven lengths, now and then several in one call, as a writer's batch.
        std::string batch;
        for (int j = 0; j <= i % 3; ++j)
            batch += "line " + std::to_string(i) + "." + std::string(i % 37, 'x') + "\n";
        ASSERT_TRUE(log.Append(batch));
        written += batch;

        const std::string file = Read(Path());
        ASSERT_LE(file.size(), kCap) << i;
        // What is left is the end of what was written, starting at a line.
        ASSERT_GE(written.size(), file.size());
        // The file must be a suffix of everything written, and the byte before that suffix must be
        // a newline, so no line is kept in part.
        ASSERT_EQ(written.compare(written.size() - file.size(), file.size(), file), 0) << i;
        const size_t start = written.size() - file.size();
        ASSERT_TRUE(start == 0 || written[start - 1] == '\n') << i;
        // Each batch here is far below the cap, so the newest batch is always kept whole.
        ASSERT_GE(file.size(), batch.size());
    }
    EXPECT_LT(Read(Path()).size(), written.size());  // the cap was reached, more than once
}

TEST_F(LogFileTest, ABatchLargerThanTheCapKeepsItsNewestHalf) {
    const LogFile log(Path(), 100);
    std::string batch;
    // "n0\n" to "n9\n" are 3 bytes each and "n10\n" to "n29\n" are 4 bytes each: 30 + 80 = 110
    // bytes, more than the 100-byte cap. At most 50 bytes are kept.
    for (int i = 0; i < 30; ++i) batch += "n" + std::to_string(i) + "\n";
    ASSERT_TRUE(log.Append(batch));
    const std::string file = Read(Path());
    EXPECT_LE(file.size(), 50u);
    EXPECT_EQ(file.substr(file.size() - 4), "n29\n");
    EXPECT_EQ(batch.substr(batch.size() - file.size()), file);
    EXPECT_EQ(batch[batch.size() - file.size() - 1], '\n');

    // One line longer than half the cap is kept from its middle rather than lost.
    ASSERT_TRUE(log.Append(std::string(80, 'y') + "\n"));
    // The 81-byte line exceeds half of 100. Its last 49 y's plus the newline, 50 bytes, are kept,
    // and the earlier contents are dropped.
    EXPECT_EQ(Read(Path()), std::string(49, 'y') + "\n");
}

TEST_F(LogFileTest, ClearEmptiesAndAFolderThatIsNotThereFails) {
    const LogFile log(Path());
    ASSERT_TRUE(log.Append("old\n"));
    ASSERT_TRUE(log.Clear());
    EXPECT_EQ(Read(Path()), "");
    // The parent folder does not exist, so both operations fail. A default-constructed LogFile
    // fails in the same way.
    const LogFile nowhere(folder_ + "/missing/a.log");
    EXPECT_FALSE(nowhere.Append("x\n"));
    EXPECT_FALSE(nowhere.Clear());
    EXPECT_FALSE(LogFile().Append("x\n"));
}

// Admit identifies a call site by a pointer plus a line number, so these two arrays are two
// distinct sites whatever their text.
const char kSite[] = "sender.cpp";
const char kOther[] = "receiver.cpp";

TEST(LogRepeats, AFloodOfOneCallSiteIsCountedAndReportedOnceItsSecondIsOver) {
    LogRepeats repeats;
    const uint64_t t0 = 5000;
    int admitted = 0;
    for (int i = 0; i < 1000; ++i)
        admitted += repeats.Admit(kSite, 7, "WARN", "bad packet:%d. ", t0 + i % 900);
    EXPECT_EQ(admitted, LogRepeats::kLinesPerWindow);
    EXPECT_TRUE(repeats.TakeDue(t0 + 999).empty());
    // Nothing is due at t0 + 999 but one repeat is due at t0 + 1000, which puts kWindowMs at 1000.
    EXPECT_EQ(repeats.NextDueMs(), t0 + LogRepeats::kWindowMs);

    const std::vector<LogRepeats::Repeat> due = repeats.TakeDue(t0 + 1000);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].level, "WARN");
    EXPECT_EQ(due[0].count, 1000u - LogRepeats::kLinesPerWindow);
    // 1000 calls minus 980 counted shows 20 lines are admitted per window. Describe keeps the
    // format unexpanded and drops its trailing space.
    EXPECT_EQ(LogRepeats::Describe(due[0]), "repeated 980 more times: bad packet:%d.");
    EXPECT_TRUE(repeats.TakeDue(t0 + 2000).empty());  // handed out once
    EXPECT_FALSE(repeats.NextDueMs());

    // The next second starts afresh.
    EXPECT_TRUE(repeats.Admit(kSite, 7, "WARN", "bad packet:%d. ", t0 + 1000));
}

// The first three entries differ by line or by site and are limited apart. The INFO site is never
// limited, so all 50 of its calls pass.
TEST(LogRepeats, CallSitesAreCountedApartAndInfoLinesNever) {
    LogRepeats repeats;
    const struct {
        const void* site;
        int line;
        const char* level;
        int admitted;
    } sites[] = {
        {kSite, 7, "WARN", LogRepeats::kLinesPerWindow},
        {kSite, 8, "ERROR", LogRepeats::kLinesPerWindow},
        {kOther, 7, "ERROR", LogRepeats::kLinesPerWindow},
        {kSite, 9, "INFO", 50},
    };
    for (const auto& s : sites) {
        int admitted = 0;
        for (int i = 0; i < 50; ++i) admitted += repeats.Admit(s.site, s.line, s.level, "f", 100);
        EXPECT_EQ(admitted, s.admitted) << s.line << s.level;
    }
    // One pending repeat for each limited site, each counting 30 (50 calls minus 20 admitted). The
    // INFO site contributes none.
    EXPECT_EQ(repeats.TakeAll().size(), 3u);
}

TEST(LogRepeats, ACountIsNeverLost) {
    LogRepeats repeats;
    // At time 0, 20 of the 23 calls pass and 3 are counted.
    for (int i = 0; i < LogRepeats::kLinesPerWindow + 3; ++i) repeats.Admit(kSite, 1, "ERROR", "e", 0);
    // The call site speaks again after its second without anyone taking the count first.
    EXPECT_TRUE(repeats.Admit(kSite, 1, "ERROR", "e", 1500));
    EXPECT_EQ(repeats.NextDueMs(), 0u);
    std::vector<LogRepeats::Repeat> due = repeats.TakeDue(1500);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].count, 3u);

    // A log that closes takes what is counted before its second is over.
    for (int i = 0; i < LogRepeats::kLinesPerWindow + 5; ++i) repeats.Admit(kSite, 1, "ERROR", "e", 1600);
    due = repeats.TakeAll();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].count, 6u);  // one line of this second was written at 1500
}

}  // namespace
