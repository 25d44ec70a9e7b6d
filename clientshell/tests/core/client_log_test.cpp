// The file log's exact line layout, its file and its console echo.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/ClientLog.h"

namespace {

// A local time stamp is matched as a pattern rather than compared, since its value changes with
// every run.
const QString kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

QStringList linesOf(const QString& path) {
    QFile file(path);
    // An unopenable file yields no lines, which then fails the callers' size checks.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // Splitting on '\n' leaves an empty last piece only when the file ends with a line break.
    // Taking it off both checks that and leaves only real lines.
    EXPECT_EQ(lines.takeLast(), "") << "every line ends with a line break";
    return lines;
}

void expectMatch(const QString& line, const QString& pattern) {
    // The ^ and $ anchors make the whole line match, so any extra leading or trailing text fails.
    EXPECT_TRUE(QRegularExpression("^" + pattern + "$").match(line).hasMatch()) << line.toStdString();
}

class ClientLogTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }
    // The default name is the one the process-wide log uses in the last test.
    std::string path(const char* name = "ovpc_.log") const { return folder_.filePath(name).toStdString(); }

    QTemporaryDir folder_;
};

}  // namespace

TEST_F(ClientLogTest, LinesCarryATenCharacterTagTheLocalTimeAndTheText) {
    {
        ClientLog log(ClientLog::FileOnly, ClientLog::Debug, path());
        log.write("debug line", ClientLog::Debug);
        log.info("热键配置已保存");
        log.write("careful", ClientLog::Warning);
        log.error("repair end");
        log.write("no tag", 7);
    }
    const QStringList lines = linesOf(QString::fromStdString(path()));
    // Six lines: the start line written on construction plus five writes. The Debug threshold
    // keeps the debug line.
    ASSERT_EQ(lines.size(), 6);
    // Each tag is padded to ten characters, then a space. For example, "[DEBUG]" is 7 characters
    // plus 3 blanks plus the separator.
    expectMatch(lines[0], R"(\[Welcome\]  )" + kStamp + " : === Start logging ===");
    expectMatch(lines[1], R"(\[DEBUG\]    )" + kStamp + " : debug line");
    expectMatch(lines[2], R"(\[INFO\]     )" + kStamp + " : 热键配置已保存");
    expectMatch(lines[3], R"(\[WARNING\]  )" + kStamp + " : careful");
    expectMatch(lines[4], R"(\[ERROR\]    )" + kStamp + " : repair end");
    // A level with no tag gets no padding either: the line starts with the single separating
    // blank.
    expectMatch(lines[5], " " + kStamp + " : no tag");
}

TEST_F(ClientLogTest, EachRunStartsTheFileAfreshForItsOwnerOnly) {
    ClientLog(ClientLog::FileOnly, ClientLog::Debug, path()).info("first run");
    // The mode is widened between the runs, so the final 0600 shows the second run narrows an
    // existing file.
    ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
    ClientLog(ClientLog::FileOnly, ClientLog::Debug, path()).info("second run");
    const QStringList lines = linesOf(QString::fromStdString(path()));
    // Only the start line and the second run remain, so the first run's line was dropped.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(" : second run"));
    struct stat status {};
    ASSERT_EQ(::stat(path().c_str(), &status), 0);
    // The 07777 mask keeps the permission and special bits and drops the file type.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(ClientLogTest, TheConsoleGetsLinesFromTheEchoThresholdUp) {
    const struct {
        int mode;
        bool fileWritten;
        // With an echo threshold of Warning, the console gets the start line, "warned" and
        // "failed" but not "informed". The file gets all four lines whatever the threshold.
        QStringList console;  // endings of the lines on standard output
    } cases[] = {
        {ClientLog::FileOnly, true, {}},
        {ClientLog::ConsoleOnly, false, {"=== Start logging ===", " : warned", " : failed"}},
        {ClientLog::FileAndConsole, true, {"=== Start logging ===", " : warned", " : failed"}},
    };
    for (const auto& c : cases) {
        // Removed each round so the ConsoleOnly case is not fooled by the file the FileOnly case
        // left.
        QFile::remove(QString::fromStdString(path()));
        testing::internal::CaptureStdout();
        {
            ClientLog log(c.mode, ClientLog::Warning, path());
            log.info("informed");
            log.write("warned", ClientLog::Warning);
            log.error("failed");
        }
        const QStringList console =
            QString::fromStdString(testing::internal::GetCapturedStdout()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(console.size(), c.console.size()) << c.mode;
        for (int i = 0; i < console.size(); ++i)
            EXPECT_TRUE(console[i].endsWith(c.console[i])) << console[i].toStdString();
        EXPECT_EQ(QFile::exists(QString::fromStdString(path())), c.fileWritten) << c.mode;
        if (c.fileWritten) {
            EXPECT_EQ(linesOf(QString::fromStdString(path())).size(), 4) << "every level in the file";
        }
    }
}

TEST_F(ClientLogTest, AFileThatCannotBeOpenedIsSaidOnTheConsoleAndLinesStillEcho) {
    testing::internal::CaptureStdout();
    {
        ClientLog log(ClientLog::FileAndConsole, ClientLog::Debug,
                      folder_.filePath("missing/ovpc_.log").toStdString());
        log.error("still shown");
    }
    const std::string console = testing::internal::GetCapturedStdout();
    // rfind from position 0 is a starts-with test: the message must come before any log line.
    EXPECT_EQ(console.rfind("文件打不开!\n", 0), 0u) << console;
    EXPECT_NE(console.find(" : still shown\n"), std::string::npos);
}

TEST_F(ClientLogTest, TheProcessWideLogWritesOvpcLogInTheWorkingFolder) {
    // The working folder is switched before instance() is called and restored afterwards, so later
    // code does not keep using a temporary folder that is deleted at the test's end.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder_.path()));
    testing::internal::CaptureStdout();
    ClientLog* log = ClientLog::instance();
    EXPECT_EQ(ClientLog::instance(), log);
    log->info("hot key saved");
    // This only ends the capture; the echoed text is not checked.
    testing::internal::GetCapturedStdout();
    QDir::setCurrent(previous);
    const QStringList lines = linesOf(folder_.filePath("ovpc_.log"));
    // The start line plus the one written line.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("[INFO]     ") && lines[1].endsWith(" : hot key saved"));
}
