/*
 * Tests how remembered resolutions are read from and written to ovreso.ini in the roaming data
 * folder. Each test gets a fresh folder made by mkdtemp and set as that folder. TearDown clears
 * the override with nullopt and removes the folder. Writes go through WriteRemoteResolution, which
 * names sections with ResolutionSectionName; reads go through ReadRememberedResolution via Read.
 * Together the tests check lenient parsing, updates in place that keep other content, line-end
 * handling, that the raw key never reaches the file, and the refusal of an empty key.
 */
#include "base/ResolutionFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/DataFolder.h"

namespace {

class ResolutionFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer from data(), and
        // pattern then holds the created path.
        std::string pattern = (std::filesystem::temp_directory_path() / "ovreso-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        platform::SetRoamingAppDataFolderForTesting(folder_);
    }
    void TearDown() override {
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
        std::filesystem::remove_all(folder_);
    }
    std::string Path() const { return folder_ + "/ovreso.ini"; }
    // Binary mode writes "\r\n" and a lone "\r" unchanged. The temporary stream is closed at the
    // end of the statement, before any read.
    void WriteIni(const std::string& content) const { std::ofstream(Path(), std::ios::binary) << content; }
    std::string ReadIni() const {
        std::ifstream in(Path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::pair<int, int> Read(const char* key) const {
        // Starting from -1 shows whether the call set both outputs; a missing key gives 0, not -1.
        int w = -1, h = -1;
        EXPECT_TRUE(ReadRememberedResolution(key, &w, &h));
        return {w, h};
    }

    std::string folder_;
};

TEST_F(ResolutionFileTest, ReadsValuesTheWayTheProfileReaderDoes) {
    // Section and key names match case-insensitively with blanks trimmed, quotes around a value
    // are dropped and leading digits are taken ("1366px" gives 1366). "-5", "x12" and a missing
    // key all give 0.
    WriteIni(
        "; remembered sizes\r\n"
        "[other]\r\nwidth=1\r\nheight=2\r\n"
        "[  KEY-abc ]\r\n  WIDTH =  1920 \r\nHeight= \"1080\"\r\n"
        "[partial]\nwidth=1366px\n"
        "[bad]\nwidth=-5\nheight=x12\n");
    EXPECT_EQ(Read("key-ABC"), std::make_pair(1920, 1080));
    EXPECT_EQ(Read("other"), std::make_pair(1, 2));
    EXPECT_EQ(Read("partial"), std::make_pair(1366, 0));
    EXPECT_EQ(Read("bad"), std::make_pair(0, 0));
    EXPECT_EQ(Read("missing"), std::make_pair(0, 0));
}

TEST_F(ResolutionFileTest, MissingFileOrFolder) {
    EXPECT_EQ(Read("key"), std::make_pair(0, 0));
    // With a folder that does not exist, the write fails and does not create the folder.
    platform::SetRoamingAppDataFolderForTesting(folder_ + "/not-there");
    EXPECT_FALSE(WriteRemoteResolution("key", 1920, 1080));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/not-there"));
    // With no data folder, the read returns false but still sets both outputs from 7 to 0.
    platform::SetRoamingAppDataFolderForTesting(std::string());
    int w = 7, h = 7;
    EXPECT_FALSE(ReadRememberedResolution("key", &w, &h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

std::string Section(const char* key) { return "[" + ResolutionSectionName(key) + "]"; }

TEST_F(ResolutionFileTest, WriteCreatesThenUpdatesInPlaceKeepingTheRest) {
    ASSERT_TRUE(WriteRemoteResolution("sess1", 1920, 1080));
    // A new file uses CRLF line ends and is not readable by others.
    EXPECT_EQ(ReadIni(), Section("sess1") + "\r\nwidth=1920\r\nheight=1080\r\n");
    EXPECT_EQ(std::filesystem::status(Path()).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);

    WriteIni("; note\n[A]\nx = 1\nWidth = 5\n\n[sess2]\nheight=3\n[B]\ny=2");
    // The section "[A]" is found case-insensitively and renamed. Its "Width" line is rewritten in
    // place and keeps its "\n", an added key ends with "\r\n", an unended last line gets "\r\n",
    // and a new section is appended at the end.
    ASSERT_TRUE(WriteRemoteResolution("a", 2560, 1440));
    ASSERT_TRUE(WriteRemoteResolution("sess2", 1280, 720));
    ASSERT_TRUE(WriteRemoteResolution("new", 800, 600));
    // The sections an older player named by the key keep their place and their other keys.
    EXPECT_EQ(ReadIni(), "; note\n" + Section("a") + "\nx = 1\nwidth=2560\nheight=1440\r\n\n" +
                             Section("sess2") + "\nheight=720\nwidth=1280\r\n[B]\ny=2\r\n" + Section("new") +
                             "\r\nwidth=800\r\nheight=600\r\n");
    EXPECT_EQ(Read("a"), std::make_pair(2560, 1440));
    EXPECT_EQ(Read("sess2"), std::make_pair(1280, 720));
    EXPECT_EQ(Read("new"), std::make_pair(800, 600));
    // "[B]" holds neither key, so the read gives 0,0.
    EXPECT_EQ(Read("b"), std::make_pair(0, 0));
    // Only the file itself is left: the temporary copy was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(ResolutionFileTest, ALastLineEndingInACarriageReturnAloneIsEndedBeforeANewSection) {
    // A carriage return alone breaks no line: the new section would hang on the last line,
    // never be found, and be appended once more at every write.
    WriteIni("[a]\nwidth=1\r");
    // The lone "\r" is ended with "\n" before the new section, so the second identical write finds
    // the section and leaves the file unchanged.
    ASSERT_TRUE(WriteRemoteResolution("k", 1600, 900));
    const std::string once = ReadIni();
    EXPECT_EQ(once, "[a]\nwidth=1\r\n" + Section("k") + "\r\nwidth=1600\r\nheight=900\r\n");
    EXPECT_EQ(Read("k"), std::make_pair(1600, 900));
    ASSERT_TRUE(WriteRemoteResolution("k", 1600, 900));
    EXPECT_EQ(ReadIni(), once);

    // Here the section's own width line ends in a lone "\r": its value is replaced and the line
    // ended with "\r\n" before height is added.
    WriteIni(Section("k") + "\nwidth=1\r");
    ASSERT_TRUE(WriteRemoteResolution("k", 1280, 720));
    EXPECT_EQ(ReadIni(), Section("k") + "\nwidth=1280\r\nheight=720\r\n");
}

TEST_F(ResolutionFileTest, TheSessionKeyNeverLiesOnDiskAndItsSizeIsStillFound) {
    const char key[] = "5f1c9e0a7b3d42e8a6c1f09b3e7d2a64-0042";
    ASSERT_TRUE(WriteRemoteResolution(key, 1600, 900));
    ASSERT_TRUE(WriteRemoteResolution("another-session", 1280, 720));
    const std::string ini = ReadIni();
    // Neither key appears in the file; the section name is 64 uppercase hex characters.
    EXPECT_EQ(ini.find("5f1c9e0a7b3d42e8"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("another-session"), std::string::npos) << ini;
    const std::string name = ResolutionSectionName(key);
    EXPECT_EQ(name.size(), 64u);
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(Read(key), std::make_pair(1600, 900));
    EXPECT_EQ(Read("another-session"), std::make_pair(1280, 720));
    // The key itself is case-sensitive: the uppercased key names another section and reads 0,0.
    EXPECT_EQ(Read("5F1C9E0A7B3D42E8A6C1F09B3E7D2A64-0042"), std::make_pair(0, 0));

    // A section an older player named by the key: found, then renamed at the next write.
    WriteIni(std::string("[") + key + "]\r\nwidth=1366\r\nheight=768\r\n");
    EXPECT_EQ(Read(key), std::make_pair(1366, 768));
    ASSERT_TRUE(WriteRemoteResolution(key, 1920, 1080));
    EXPECT_EQ(ReadIni(), "[" + name + "]\r\nwidth=1920\r\nheight=1080\r\n");
    // When both are there the digest's section holds and the old one goes.
    WriteIni(std::string("[") + key + "]\nwidth=1\n[" + name + "]\nwidth=1024\nheight=768\n");
    // When both sections exist, the one under the derived name wins, and the write drops the
    // raw-key section while keeping the file's "\n" ends.
    EXPECT_EQ(Read(key), std::make_pair(1024, 768));
    ASSERT_TRUE(WriteRemoteResolution(key, 1280, 1024));
    EXPECT_EQ(ReadIni(), "[" + name + "]\nwidth=1280\nheight=1024\n");
}

TEST_F(ResolutionFileTest, AnyKeyNamesItsSectionButAnEmptyOneIsNotWritten) {
    WriteIni("[a]\nwidth=1\n");
    // An empty key is refused and the file is left as it was.
    EXPECT_FALSE(WriteRemoteResolution("", 1920, 1080));
    EXPECT_EQ(ReadIni(), "[a]\nwidth=1\n");
    // Keys with brackets, line breaks or blanks still work because only their derived name reaches
    // the file. The later read of "a" (1, 0) shows that none of them disturbed "[a]".
    for (const char* key : {"a]\n[b", "line\nbreak", " padded"}) {
        ASSERT_TRUE(WriteRemoteResolution(key, 1920, 1080)) << key;
        EXPECT_EQ(Read(key), std::make_pair(1920, 1080)) << key;
    }
    EXPECT_EQ(Read("a"), std::make_pair(1, 0));
}

}  // namespace
