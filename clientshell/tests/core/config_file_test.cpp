// The settings store against real files in a private folder: what reaches the disk, when,
// and what is left of a file that could not be read or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <set>

#include "EventLoop.h"
#include "HostileSettings.h"
#include "core/ConfigFile.h"

namespace {

// Taken from the watch itself, so the test's limit and the watch's own bound agree.
constexpr qint64 kLongestGapMs = testing_support::GuiStallWatch::kLongestGapMs;

// Every Qt message raised during a test is collected here, so tests can look for the store's log
// lines by substring. SetUp clears it.
QStringList gMessages;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message) { gMessages << message; }

class ConfigFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        gMessages.clear();
        // The previous handler is put back in TearDown so messages outside these tests go to their
        // usual output.
        previousHandler_ = qInstallMessageHandler(keepMessage);
    }
    void TearDown() override { qInstallMessageHandler(previousHandler_); }

    QString path(const QString& name = "application.xml") const { return folder_.filePath(name); }

    void writeFile(const QByteArray& bytes, const QString& name = "application.xml") const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray readFile(const QString& name = "application.xml") const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Every file opened through this helper must load. Tests that expect a failed load build
    // ConfigFile directly.
    std::unique_ptr<ConfigFile> open(const QString& name = "application.xml") const {
        auto file = std::make_unique<ConfigFile>(name, QDir(folder_.path()));
        EXPECT_TRUE(file->load());
        return file;
    }

    bool logged(const QString& part) const {
        return std::any_of(gMessages.begin(), gMessages.end(),
                           [&](const QString& m) { return m.contains(part); });
    }

    QTemporaryDir folder_;
    QtMessageHandler previousHandler_ = nullptr;
};

struct stat statusOf(const QString& path) {
    // Zeroed so that a failed stat reads as inode 0 and mode 0 rather than leftover bytes.
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status;
}
ino_t inodeOf(const QString& path) { return statusOf(path).st_ino; }
unsigned modeOf(const QString& path) { return statusOf(path).st_mode & 07777; }

}  // namespace

TEST_F(ConfigFileTest, GetReadsRootKeysAndSectionsAndFallsBackToTheDefault) {
    writeFile(
        "<?xml version='1.0' encoding='utf-8'?>\n<Config><Protocol>RUDP</Protocol><EvnDetect/>"
        "<Login savePassword=\"true\"><Account>用户</Account><time>20240102030405</time></Login>"
        "<Protocol>second</Protocol></Config>");
    const auto file = open();
    const struct {
        const char* key;
        const char* section;
        const char* defaultValue;
        QString expected;
    } cases[] = {
        {"Protocol", nullptr, "UDP", "RUDP"},    // the first of two elements
        {"FrapsLevel", nullptr, "1", "1"},       // missing: the default
        {"EvnDetect", nullptr, "x", ""},         // present without content
        {"Account", "Login", "", "用户"},        // inside the section
        {"Account", nullptr, "none", "none"},    // only a root child counts without one
        {"Account", "Missing", "默认", "默认"},  // the default, from narrow text
        {"Protocol", "Login", "", ""},
    };
    // Trace: Protocol takes the first of the two elements, and <EvnDetect/> gives "" rather than
    // its default. Without a section only root children count, so Account is not found. Protocol
    // is not inside Login, so that lookup gives its "" default.
    for (const auto& c : cases) EXPECT_EQ(file->get(c.key, c.section, c.defaultValue), c.expected) << c.key;
}

TEST_F(ConfigFileTest, AMissingFileIsWrittenOnlyOnceChangedAndThenOwnerOnly) {
    {
        const auto file = open();
        EXPECT_EQ(file->get("Protocol", nullptr, "UDP"), "UDP");
    }
    // Opening a missing file and only reading it creates nothing on disk.
    EXPECT_FALSE(QFile::exists(path())) << "an unchanged default is not written";

    {
        const auto file = open();
        file->set("OpenHwAccel", "0");
        file->set("Protocol", "UDP");
        // Setting an existing key changes that element in place. So OpenHwAccel stays first,
        // appears once, and ends as "1".
        file->set("OpenHwAccel", "1");  // the existing element, not a second one
    }
    ASSERT_TRUE(QFile::exists(path()));
    EXPECT_EQ(modeOf(path()), 0600u);
    QDomDocument written;
    ASSERT_TRUE(written.setContent(readFile()));
    const QDomElement root = written.documentElement();
    EXPECT_EQ(root.tagName(), "Config");
    EXPECT_EQ(root.firstChildElement().tagName(), "OpenHwAccel");
    EXPECT_EQ(root.lastChildElement().tagName(), "Protocol") << "a new key goes last";
    EXPECT_EQ(root.elementsByTagName("OpenHwAccel").size(), 1);
    EXPECT_EQ(open()->get("OpenHwAccel"), "1");
    // The written layout starts with a single-quoted declaration, then a line break, then children
    // indented by one space.
    EXPECT_TRUE(readFile().startsWith("<?xml version='1.0' encoding='utf-8'?>\n<Config>\n <OpenHwAccel>"));
}

TEST_F(ConfigFileTest, AnUnchangedFileIsLeftUntouched) {
    writeFile("<Config><Protocol>UDP</Protocol></Config>");
    const ino_t before = inodeOf(path());
    const QDateTime modified = QFileInfo(path()).lastModified();
    {
        const auto file = open();
        // No Login section exists, so nothing changes. Neither this flush nor flushAll may replace
        // or touch the file, which the same inode, time and bytes prove.
        file->setAttribute("Login", "savePassword", "true");  // no such section: no change
        file->flush();
    }
    ConfigFile::flushAll();
    EXPECT_EQ(inodeOf(path()), before);
    EXPECT_EQ(QFileInfo(path()).lastModified(), modified);
    EXPECT_EQ(readFile(), "<Config><Protocol>UDP</Protocol></Config>");
}

TEST_F(ConfigFileTest, BrokenFilesLoadTheDefaultsWithALogLine) {
    // Three inputs that fail to parse: one is not XML, one is unbalanced, and one has bytes that
    // are not a whole document.
    const QByteArray cases[] = {"not xml at all", "<Config><Protocol>UDP</Config>", "\xff\xfe\x00<"};
    for (const QByteArray& bytes : cases) {
        gMessages.clear();
        writeFile(bytes, "history.xml");
        {
            ConfigFile file("history.xml", QDir(folder_.path()));
            // The default text is the document used when the file is refused. It has no Account
            // under Login, so the lookup gives "none".
            file.setDefaultText(
                "<?xml version='1.0' encoding='utf-8'?><Config><Login savePassword=\"false\"/></Config>");
            ASSERT_TRUE(file.load());
            EXPECT_TRUE(logged("refused")) << bytes.constData();
            EXPECT_EQ(file.get("Account", "Login", "none"), "none");
        }
        // Kept aside though nothing changed: the next start does not refuse it again.
        EXPECT_FALSE(QFile::exists(path("history.xml")));
        const std::vector<std::string> aside = hostile_settings::keptAside(folder_.path().toStdString(), "history.xml");
        ASSERT_EQ(aside.size(), 1u);
        QFile kept(QString::fromStdString(aside.front()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
        // Removed so the next round again finds exactly one kept-aside file.
        kept.remove();
    }
    gMessages.clear();
    // An empty file is not refused and nothing is set aside. A later set writes it normally.
    writeFile("", "history.xml");
    {
        const auto file = open("history.xml");
        EXPECT_FALSE(logged("refused")) << "an empty file holds nothing";
        file->set("Protocol", "UDP");
    }
    EXPECT_EQ(open("history.xml")->get("Protocol"), "UDP");
    EXPECT_TRUE(hostile_settings::keptAside(folder_.path().toStdString(), "history.xml").empty());
}

// Each hostile file under each name: the store starts on its defaults without reading more
// than its bound, leaves the file where it is until it writes, then keeps it aside whole and
// writes no more than it holds.
TEST_F(ConfigFileTest, HostileFilesAreRefusedAndKeptAsideBeforeANewOneIsWritten) {
    const std::string folder = folder_.path().toStdString();
    for (const char* name : {"application.xml", "history.xml", "identifycode.xml"}) {
        for (const hostile_settings::File& hostile : hostile_settings::files()) {
            SCOPED_TRACE(std::string(name) + ": " + hostile.what);
            gMessages.clear();
            const std::string file = path(name).toStdString();
            // write returns the new file's inode; 0 would mean it could not be written.
            const ino_t original = hostile_settings::write(hostile, file);
            ASSERT_NE(original, 0u);
            // The size is kept to show later that the file set aside is whole.
            const uintmax_t size = hostile_settings::sizeOf(file);
            {
                ConfigFile settings(name, QDir(folder_.path()));
                {
                    // The files are read on the GUI thread at start.
                    const testing_support::GuiStallWatch watch;
                    ASSERT_TRUE(settings.load());
                    EXPECT_LE(watch.longestGapMs(), kLongestGapMs);
                }
                EXPECT_TRUE(logged("refused"));
                EXPECT_EQ(settings.get("Protocol", nullptr, "UDP"), "UDP") << "the defaults";
                // Until the store writes, the refused file stays under its own name with the same
                // inode, and nothing is set aside.
                EXPECT_EQ(inodeOf(path(name)), original) << "left in place until a write";
                EXPECT_TRUE(hostile_settings::keptAside(folder, name).empty());
                settings.set("Protocol", "RUDP");
                ASSERT_TRUE(settings.flush());
            }
            const std::vector<std::string> aside = hostile_settings::keptAside(folder, name);
            ASSERT_EQ(aside.size(), 1u);
            // The same inode proves the refused file was renamed, not copied.
            EXPECT_EQ(hostile_settings::inodeOf(aside.front()), original) << "the refused file itself";
            EXPECT_EQ(hostile_settings::sizeOf(aside.front()), size);
            // The new file holds only the Protocol setting, so it stays small whatever the hostile
            // file's size.
            EXPECT_LT(hostile_settings::sizeOf(file), 200u) << "only what the settings hold";
            EXPECT_EQ(modeOf(path(name)), 0600u);
            EXPECT_EQ(open(name)->get("Protocol"), "RUDP");
            QFile::remove(QString::fromStdString(aside.front()));
            QFile::remove(path(name));
        }
    }
}

TEST_F(ConfigFileTest, TwoFilesRefusedInOneSecondAreBothKept) {
    std::set<ino_t> originals;
    for (int round = 0; round < 2; ++round) {
        // Both rounds run within the same second, so each refused file must still get its own
        // kept-aside name. The inode sets must match.
        originals.insert(hostile_settings::write({"cut short", "<Config><Prot"}, path().toStdString()));
        ConfigFile file("application.xml", QDir(folder_.path()));
        ASSERT_TRUE(file.load());
        file.set("Protocol", "RUDP");
        ASSERT_TRUE(file.flush());
    }
    std::set<ino_t> kept;
    for (const std::string& aside : hostile_settings::keptAside(folder_.path().toStdString(), "application.xml"))
        kept.insert(hostile_settings::inodeOf(aside));
    EXPECT_EQ(kept, originals);
}

// A file refused at every start, as a broken disk or another program may leave it: only the
// newest three kept aside stay, and names the store did not give are left alone.
TEST_F(ConfigFileTest, OnlyTheNewestRefusedFilesStayAside) {
    const std::string folder = folder_.path().toStdString();
    // These names resemble kept-aside names but have a non-time suffix, a stamp with a letter in
    // it, or another file's name. Pruning must leave all three alone.
    const QStringList others{"application.xml.bad-mine", "application.xml.bad-2000010100000x",
                             "history.xml.bad-20000101000000"};
    for (const QString& other : others) writeFile("kept", other);
    // Seven starts, each with a cut-short file. On odd starts nothing changes, yet flush still
    // sets the refused file aside.
    for (int start = 0; start < 7; ++start) {
        writeFile("<Config><Protocol>" + QByteArray::number(start));
        ConfigFile file("application.xml", QDir(folder_.path()));
        ASSERT_TRUE(file.load());
        // The settings menu writes its defaults at every start; an unchanged file goes aside too.
        if (start % 2 == 0) file.set("FrapsLevel", "1");
        ASSERT_TRUE(file.flush());
    }
    std::set<QByteArray> kept;
    for (const std::string& aside : hostile_settings::keptAside(folder, "application.xml")) {
        QFile file(QString::fromStdString(aside));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        kept.insert(file.readAll());
    }
    // Starts 0 to 3 have been pruned. The "kept" entry is the content the unrelated files share,
    // which the set collapses into one.
    const std::set<QByteArray> newest{"<Config><Protocol>4", "<Config><Protocol>5", "<Config><Protocol>6", "kept"};
    EXPECT_EQ(kept, newest) << "the three newest, and the store's own name patterns only";
    for (const QString& other : others) EXPECT_TRUE(QFile::exists(path(other))) << other.toStdString();
}

TEST_F(ConfigFileTest, TheBoundsAreTheDepthAndSizeOfASettingsFile) {
    // nestedIn(1) is <Config>x</Config>, and each further level wraps one more <a>. For example,
    // nestedIn(3) is <Config><a><a>x</a></a></Config>.
    const auto nestedIn = [](int depth, const QByteArray& inner = "x") {
        // The root is the first level.
        return "<Config>" + QByteArray("<a>").repeated(depth - 1) + inner + QByteArray("</a>").repeated(depth - 1) +
               "</Config>";
    };
    // "<Config></Config>" is 17 bytes, so kMaxBytes-17 bytes of padding make nestedIn(1, padding)
    // exactly kMaxBytes long.
    const QByteArray padding(ConfigFile::kMaxBytes - nestedIn(1, "").size(), 'x');
    const struct {
        const char* what;
        QByteArray bytes;
        bool taken;
    } cases[] = {
        {"as deep as allowed", nestedIn(ConfigFile::kMaxDepth), true},
        {"one level deeper", nestedIn(ConfigFile::kMaxDepth + 1), false},
        {"exactly the largest size", nestedIn(1, padding), true},
        {"one byte more", nestedIn(1, padding + "x"), false},
        {"a harmless document type", "<!DOCTYPE Config><Config/>", false},
        {"declared UTF-8", "<?xml version='1.0' encoding='UTF-8'?><Config/>", true},
        {"declared Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><Config>\xe9</Config>", false},
        {"UTF-16 with its mark and no declaration", QByteArray("\xff\xfe<\0C\0/\0>\0", 10), true},
        {"an undeclared entity", "<Config>&lol;</Config>", false},
        {"no document element", "<?xml version='1.0'?>", false},
        {"two roots", "<Config/><Config/>", false},
    };
    for (const auto& c : cases) {
        QString why;
        EXPECT_EQ(ConfigFile::parse(c.bytes, &why).has_value(), c.taken) << c.what << ": " << why.toStdString();
        // Every refusal must give a reason, and an accepted document must leave why empty.
        EXPECT_EQ(why.isEmpty(), c.taken) << c.what;
    }
}

TEST_F(ConfigFileTest, SettingsTooLargeToLoadAgainAreNotWritten) {
    {
        const auto file = open();
        // A value of kMaxBytes characters makes the document larger than a load would accept, so
        // flush refuses and logs it. The later value that fits is written when the owner goes.
        file->set("EvnDetect", QString(ConfigFile::kMaxBytes, QLatin1Char('x')));
        EXPECT_FALSE(file->flush());
        EXPECT_TRUE(logged("more than a settings file may hold"));
        file->set("EvnDetect", "fits");
    }
    EXPECT_EQ(open()->get("EvnDetect"), "fits") << "the last change that fits is written";
}

// What a save writes of a file reads back as the document that file gave, save after save: a
// processing instruction within a text once added a line to that text at each save, until the
// file outgrew the store's bound and the settings went back to the defaults.
TEST_F(ConfigFileTest, EachSaveWritesTheDocumentTakenAgain) {
    writeFile(
        "<Config><a>x<?i ?>y</a><b><?i ?>z</b><c>1<?i ?><![CDATA[<2>]]></c>"
        "<Protocol>UDP</Protocol></Config>");
    QByteArray firstSave;
    for (int save = 1; save <= 3; ++save) {
        SCOPED_TRACE(save);
        const auto file = open();
        // Processing instructions are dropped from a value: "x<?i ?>y" reads as "xy". The CDATA
        // section's content is not part of c's value.
        EXPECT_EQ(file->get("a"), "xy");
        EXPECT_EQ(file->get("b"), "z");
        EXPECT_EQ(file->get("c"), "1");
        file->set("Protocol", "UDP");
        ASSERT_TRUE(file->flush());
        if (save == 1) firstSave = readFile();
        // Each save's bytes equal the first save's, so repeated saves never grow the file.
        EXPECT_EQ(readFile().toStdString(), firstSave.toStdString());
    }
    // The CDATA section is kept as it was, and the instruction before it is gone.
    EXPECT_TRUE(firstSave.contains("<c>1<![CDATA[<2>]]></c>")) << firstSave.toStdString();
}

TEST_F(ConfigFileTest, APipeInTheFilesPlaceIsNeitherOpenedNorWrittenOver) {
    // A pipe in the file's place; opening it for reading would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    {
        ConfigFile file("application.xml", QDir(folder_.path()));
        EXPECT_FALSE(file.load()) << "returns at once: nobody writes to the pipe";
        file.set("Protocol", "RUDP");
    }
    EXPECT_TRUE(logged("not a plain file"));
    // The pipe is still there after set and destruction, so nothing was written in its place.
    EXPECT_TRUE(S_ISFIFO(statusOf(path()).st_mode));
}

TEST_F(ConfigFileTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    // A folder in the file's place exists but cannot be opened for reading, even by root.
    ASSERT_TRUE(QDir(folder_.path()).mkdir("application.xml"));
    {
        ConfigFile file("application.xml", QDir(folder_.path()));
        EXPECT_FALSE(file.load());
        EXPECT_EQ(file.get("Protocol", nullptr, "UDP"), "UDP");
        file.set("Protocol", "RUDP");
        // Neither change takes effect, because a file that could not be read is never written
        // over.
        file.appendElement("Login", QDomDocument().createElement("Account"));
        EXPECT_EQ(file.get("Protocol", nullptr, "UDP"), "UDP");
    }
    EXPECT_TRUE(logged("cannot be read"));
    EXPECT_FALSE(logged("not written")) << "no write was even tried";
    EXPECT_TRUE(QFileInfo(path()).isDir());
    // The folder holds no plain files, so no temporary file was left behind.
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files).size(), 0) << "no temporary file left";
}

TEST_F(ConfigFileTest, WritingReplacesTheFileInsteadOfTruncatingIt) {
    writeFile("<Config><Protocol>UDP</Protocol></Config>");
    // Widened so the final 0600 shows the write narrows an existing file's mode.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    // A second name of the old file keeps the old bytes only when the new ones go to a new file.
    const QString oldName = folder_.filePath("old-link");
    ASSERT_EQ(::link(QFile::encodeName(path()).constData(), QFile::encodeName(oldName).constData()), 0);
    {
        const auto file = open();
        file->set("Protocol", "RUDP");
        EXPECT_TRUE(file->flush());
    }
    EXPECT_EQ(open()->get("Protocol"), "RUDP");
    EXPECT_EQ(modeOf(path()), 0600u) << "an older, wider file is narrowed";
    QFile old(oldName);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "<Config><Protocol>UDP</Protocol></Config>");
    // Exactly two entries remain: the new file and old-link.
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files).size(), 2) << "no temporary file left";
}

TEST_F(ConfigFileTest, AFailedWriteKeepsTheChangesForTheNextFlush) {
    const QString missing = folder_.filePath("cache");
    // The folder does not exist yet. The load still succeeds on the defaults, but the flush must
    // fail.
    ConfigFile file{"application.xml", QDir(missing)};
    ASSERT_TRUE(file.load());
    file.set("InstallDate", "2024-01-02");
    EXPECT_FALSE(file.flush());
    EXPECT_TRUE(logged("not written"));
    ASSERT_TRUE(QDir().mkpath(missing));
    // The same object writes the change it kept once the folder exists.
    EXPECT_TRUE(file.flush());
    ConfigFile reread{"application.xml", QDir(missing)};
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.get("InstallDate"), "2024-01-02");
}

TEST_F(ConfigFileTest, FlushAllWritesEveryChangedFileStillAlive) {
    // The quit ends the process with the owners still alive: their changes must be on disk.
    const auto settings = open("application.xml");
    const auto history = open("history.xml");
    // Opened but never changed, so flushAll must not create it.
    const auto untouched = open("identifycode.xml");
    settings->set("IdcDelay", "3:25;");
    history->set("Protocol", "UDP");
    ConfigFile::flushAll();
    EXPECT_NE(readFile("application.xml").indexOf("<IdcDelay>3:25;</IdcDelay>"), -1);
    EXPECT_NE(readFile("history.xml").indexOf("<Protocol>UDP</Protocol>"), -1);
    EXPECT_FALSE(QFile::exists(path("identifycode.xml")));
}

TEST_F(ConfigFileTest, AppendElementReplacesTheSectionsChildren) {
    {
        const auto file = open("history.xml");
        QDomDocument first;
        first.appendChild(first.createElement("Account")).appendChild(first.createTextNode("old"));
        file->appendElement("Login", first);
        file->setAttribute("Login", "savePassword", "true");

        QDomDocument second;
        for (const auto& [name, text] :
             {std::pair{"Account", "13800000000"}, {"Password", "c2VjcmV0"}, {"time", "20240102030405"}})
            second.appendChild(second.createElement(name)).appendChild(second.createTextNode(text));
        // The second call replaces Login's children rather than adding to them. The attribute set
        // between the calls survives.
        file->appendElement("Login", second);
    }
    QDomDocument written;
    ASSERT_TRUE(written.setContent(readFile("history.xml")));
    const QDomElement login = written.documentElement().firstChildElement("Login");
    EXPECT_EQ(login.attribute("savePassword"), "true");
    QStringList children;
    for (QDomElement e = login.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        children << e.tagName() + "=" + e.text();
    EXPECT_EQ(children, (QStringList{"Account=13800000000", "Password=c2VjcmV0", "time=20240102030405"}));
    EXPECT_FALSE(logged("c2VjcmV0")) << "the saved password's text stays out of the log";
}
