/*
 * Tests where RoamingAppDataFolder points: XDG_DATA_HOME when it is absolute, else
 * $HOME/.local/share, else the passwd home, with trailing slashes dropped from environment values.
 * An override from SetRoamingAppDataFolderForTesting wins until it is reset with nullopt. The
 * tests also check that the lookup creates nothing, while MakeClientShellFolder creates the
 * OVClientShell folder and any missing parents owner-only. The fixture saves and restores both
 * variables and the override around every case, since setenv changes the environment of the whole
 * process.
 */
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using platform::RoamingAppDataFolder;
using platform::SetRoamingAppDataFolderForTesting;

// Saves HOME and XDG_DATA_HOME and puts them back, so each case sets only what it means.
class DataFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedHome_ = Get("HOME");
        savedDataHome_ = Get("XDG_DATA_HOME");
    }
    void TearDown() override {
        Set("HOME", savedHome_);
        Set("XDG_DATA_HOME", savedDataHome_);
        SetRoamingAppDataFolderForTesting(std::nullopt);
    }

    // Returns nullopt for an unset variable, so TearDown can unset it again rather than set it to
    // empty.
    static std::optional<std::string> Get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Set(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

  private:
    std::optional<std::string> savedHome_, savedDataHome_;
};

TEST_F(DataFolderTest, FollowsXdgDataHomeThenHome) {
    struct Case {
        std::optional<std::string> dataHome, home;
        std::string expected;
    };
    // Each row is XDG_DATA_HOME, HOME, expected. A relative or empty XDG_DATA_HOME counts as
    // unset, and a home of "/" does not double its slash.
    const Case cases[] = {
        {"/xdg/data", "/home/user", "/xdg/data"},
        {"/xdg/data//", "/home/user", "/xdg/data"},
        {"relative/data", "/home/user", "/home/user/.local/share"},
        {"", "/home/user", "/home/user/.local/share"},
        {std::nullopt, "/home/user", "/home/user/.local/share"},
        {std::nullopt, "/home/user/", "/home/user/.local/share"},
        {std::nullopt, "/", "/.local/share"},
    };
    for (const Case& c : cases) {
        Set("XDG_DATA_HOME", c.dataHome);
        Set("HOME", c.home);
        EXPECT_EQ(RoamingAppDataFolder(), c.expected)
            << "XDG_DATA_HOME=" << c.dataHome.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)");
    }
}

TEST_F(DataFolderTest, FallsBackToThePasswdHomeWithoutAUsableHome) {
    // The expected folder comes from the account database, which is the fallback when HOME is
    // empty, relative or unset.
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string expected = std::string(entry->pw_dir) + "/.local/share";

    Set("XDG_DATA_HOME", std::nullopt);
    for (const char* home : {"", "relative/home"}) {
        Set("HOME", std::string(home));
        EXPECT_EQ(RoamingAppDataFolder(), expected) << "HOME=" << home;
    }
    Set("HOME", std::nullopt);
    EXPECT_EQ(RoamingAppDataFolder(), expected);
}

TEST_F(DataFolderTest, CreatesNothing) {
    std::string pattern = (std::filesystem::temp_directory_path() / "datafolder_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Two levels below a fresh temporary folder, so neither exists before the call.
    const std::string missing = pattern + "/not/yet";
    Set("XDG_DATA_HOME", missing);

    EXPECT_EQ(RoamingAppDataFolder(), missing);
    struct stat info;
    // stat failing shows that the lookup only computed the path.
    EXPECT_NE(stat(missing.c_str(), &info), 0);
    // rmdir is enough because nothing was created inside.
    rmdir(pattern.c_str());
}

// A fresh home has no "~/.local/share": the front end's folder is made with every folder missing
// above it, each the user's alone, while those that exist keep their modes.
TEST_F(DataFolderTest, TheFrontEndsFolderIsMadeWithItsMissingParentsOwnerOnly) {
    namespace fs = std::filesystem;
    // Masks down to the permission bits, so the comparisons ignore file type and special bits.
    const auto modeOf = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };
    // 0755, given to the home and to an existing ~/.local, so a directory still at this mode was
    // not re-moded.
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    for (const bool localExists : {false, true}) {
        SCOPED_TRACE(localExists ? "~/.local there" : "nothing in the home");
        std::string pattern = (fs::temp_directory_path() / "datafolder_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        const fs::path home = fs::path(pattern) / "home";
        fs::create_directories(home);
        // Set outright so the umask of the test run does not decide the starting mode.
        fs::permissions(home, open, fs::perm_options::replace);
        if (localExists) {
            fs::create_directories(home / ".local");
            fs::permissions(home / ".local", open, fs::perm_options::replace);
        }
        Set("XDG_DATA_HOME", std::nullopt);
        Set("HOME", home.string());

        const fs::path folder = home / ".local/share/OVClientShell";
        EXPECT_EQ(platform::MakeClientShellFolder(), folder.string());
        EXPECT_TRUE(fs::is_directory(folder));
        // Both created directories must be 0700 whatever the umask.
        for (const fs::path& made : {home / ".local/share", folder}) EXPECT_EQ(modeOf(made), fs::perms::owner_all) << made;
        // ~/.local is 0700 only when the call created it; an existing one keeps 0755.
        EXPECT_EQ(modeOf(home / ".local"), localExists ? open : fs::perms::owner_all);
        EXPECT_EQ(modeOf(home), open) << "the home is the user's business";
        // A second call on the existing folder returns the same path instead of failing.
        EXPECT_EQ(platform::MakeClientShellFolder(), folder.string()) << "made once, found after";
        fs::remove_all(pattern);
    }
}

TEST_F(DataFolderTest, OverrideWinsOverTheEnvironmentUntilCleared) {
    Set("XDG_DATA_HOME", std::string("/xdg/data"));
    // Trailing slash kept: the override is returned as given, unlike environment values.
    SetRoamingAppDataFolderForTesting(std::string("/tmp/fake data/"));
    EXPECT_EQ(RoamingAppDataFolder(), "/tmp/fake data/");

    SetRoamingAppDataFolderForTesting(std::nullopt);
    EXPECT_EQ(RoamingAppDataFolder(), "/xdg/data");
}

}  // namespace
