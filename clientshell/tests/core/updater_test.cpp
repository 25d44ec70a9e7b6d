// The updater and the copy an update leaves in "~temp" are trusted only with a signature by
// the deployment's update key: a signed one is started or moved into place, a missing,
// unsigned or tampered one is refused: never started, and a pending one removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/Updater.h"
#include "platform/Process.h"
#include "testbed/Eventually.h"
#include "testbed/UpdateFiles.h"

namespace {

namespace fs = std::filesystem;

class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "updater_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fs::create_directories(folder_ / "~temp");
    }
    void TearDown() override {
        platform::SetProcessStarterForTesting(nullptr);
        fs::remove_all(folder_);
    }

    std::string updater() const { return (folder_ / kUpdaterName).string(); }
    std::string pending() const { return (folder_ / "~temp" / kUpdaterName).string(); }

    fs::path folder_;
    testbed::UpdateSigner signer_;
    testbed::UpdateSigner stranger_;
};

TEST_F(UpdaterTest, OnlyAFileSignedByTheUpdateKeyVerifies) {
    const std::string key = signer_.PublicKeyBase64();
    signer_.WriteSigned(updater(), "updater bytes");
    std::string why;
    EXPECT_TRUE(updaterSigned(updater(), key, &why)) << why;

    const struct {
        const char* name;
        std::function<void()> spoil;
        std::string key;
    } cases[] = {
        {"no key in the deployment", [] {}, ""},
        {"a key that is not 32 bytes", [] {}, "c2hvcnQ="},
        {"the bytes changed after signing", [&] { std::ofstream(updater(), std::ios::app) << "!"; }, key},
        {"no signature file", [&] { fs::remove(updater() + ".sig"); }, key},
        {"signed by another key", [&] { stranger_.WriteSigned(updater(), "updater bytes"); }, key},
        {"a link to a signed file", [&] {
             signer_.WriteSigned((folder_ / "elsewhere").string(), "updater bytes");
             fs::remove(updater());
             fs::create_symlink(folder_ / "elsewhere", updater());
             fs::copy_file(folder_ / "elsewhere.sig", updater() + ".sig", fs::copy_options::overwrite_existing);
         }, key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(updater());
        signer_.WriteSigned(updater(), "updater bytes");
        c.spoil();
        EXPECT_FALSE(updaterSigned(updater(), c.key, &why));
        EXPECT_FALSE(why.empty());
    }
}

TEST_F(UpdaterTest, ASignedPendingUpdaterReplacesTheOldOneWithItsSignature) {
    signer_.WriteSigned(updater(), "old updater");
    signer_.WriteSigned(pending(), "new updater");
    EXPECT_TRUE(installSignedUpdater(folder_.string(), signer_.PublicKeyBase64()));
    EXPECT_EQ(testbed::FileContent(updater()), "new updater");
    EXPECT_EQ(testbed::FileContent(updater() + ".sig"), signer_.Sign("new updater"));
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_FALSE(fs::exists(pending() + ".sig"));
}

// A refused pending updater goes with its signature, whatever was wrong with it; the old one
// stays in place.
TEST_F(UpdaterTest, ARefusedPendingUpdaterIsRemovedAndTheOldOneStays) {
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"tampered", [&] { std::ofstream(pending(), std::ios::app) << " and something else"; }},
        {"signed by another key", [&] { stranger_.WriteSigned(pending(), "new updater"); }},
        {"no signature", [&] { fs::remove(pending() + ".sig"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signer_.WriteSigned(updater(), "old updater");
        signer_.WriteSigned(pending(), "new updater");
        c.spoil();
        EXPECT_FALSE(installSignedUpdater(folder_.string(), signer_.PublicKeyBase64()));
        EXPECT_EQ(testbed::FileContent(updater()), "old updater");
        EXPECT_EQ(testbed::FileContent(updater() + ".sig"), signer_.Sign("old updater"));
        EXPECT_FALSE(fs::exists(pending()));
        EXPECT_FALSE(fs::exists(pending() + ".sig"));
    }
    EXPECT_FALSE(installSignedUpdater((folder_ / "nowhere").string(), signer_.PublicKeyBase64()));
}

// A missing or tampered updater is never started, and says why in the error code the dialog
// shows; a signed one is started in its folder with the client's version.
TEST_F(UpdaterTest, OnlyASignedUpdaterIsStarted) {
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    platform::SetProcessStarterForTesting([&](const std::string& path, const std::vector<std::string>& arguments,
                                              pid_t* pid) {
        started.emplace_back(path, arguments);
        *pid = 1;
        return 0;
    });
    const std::string key = signer_.PublicKeyBase64();
    EXPECT_EQ(startSignedUpdater(folder_.string(), key, "6.2.3.0"), ENOENT);
    std::ofstream(updater()) << "unsigned";
    EXPECT_EQ(startSignedUpdater(folder_.string(), key, "6.2.3.0"), EKEYREJECTED);
    stranger_.WriteSigned(updater(), "signed by someone else");
    EXPECT_EQ(startSignedUpdater(folder_.string(), key, "6.2.3.0"), EKEYREJECTED);
    EXPECT_TRUE(started.empty());

    signer_.WriteSigned(updater(), "updater");
    EXPECT_EQ(startSignedUpdater(folder_.string(), key, "6.2.3.0"), 0);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, updater());
    EXPECT_EQ(started[0].second, std::vector<std::string>{"--ver=6.2.3.0"});
}

// The real start runs the updater in the folder it lies in.
TEST_F(UpdaterTest, TheUpdaterRunsInItsOwnFolder) {
    // The file appears whole, so that it is never read half written.
    signer_.WriteSigned(updater(), "#!/bin/sh\n{ pwd; echo \"$1\"; } > started-in.part && mv started-in.part started-in\n",
                        true);
    EXPECT_EQ(startSignedUpdater(folder_.string(), signer_.PublicKeyBase64(), "6.2.3.0"), 0);
    ASSERT_TRUE(testbed::Eventually([&] { return fs::exists(folder_ / "started-in"); }));
    EXPECT_EQ(testbed::FileContent((folder_ / "started-in").string()), folder_.string() + "\n--ver=6.2.3.0\n");
}

}  // namespace
