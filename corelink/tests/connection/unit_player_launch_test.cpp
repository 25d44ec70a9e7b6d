// The player launch: the command lines the player and IdKeeper get, where the secrets go,
// and what a failed launch leaves behind.
#include <dirent.h>

#include <cerrno>

#include "FakePlayer.h"
#include "core/LastError.h"
#include "corelink.h"
#include "protocol/PlayerCommandLine.h"
#include "testbed/WebApi.h"

namespace {

using Entries = std::vector<std::string>;

// Counts this process's threads as the entries of /proc/self/task, one per thread, skipping the
// names that start with a dot; it returns 0 where that folder cannot be opened.
size_t ThreadCount() {
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// A folder that does not exist counts as empty, so the check passes whether a failed launch
// removed the pipe folder or never made it.
bool FolderIsEmpty(const std::string& folder) {
    return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

}  // namespace

class PlayerLaunchTest : public FakePlayerTest {
  protected:
    // The 100 ms pause gives any process that was wrongly started time to write its record before
    // the checks look for it. Sending a close message to the pipe server must give 1, and the pipe
    // folder must be empty or gone, so a failed launch leaves no server and no pipe files behind.
    void ExpectNothingStarted() {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(std::filesystem::exists(records_ + "/player.txt"));
        EXPECT_FALSE(corelink::PipeLinkRunning());
        EXPECT_EQ(corelink::CommuServerSend(corelink::NewPipeMessage(protocol::COMMU_CLOSE, 0, 0)), 1);
        EXPECT_TRUE(FolderIsEmpty(runtime_.Path() + "/ovpipe"));
    }

    // Every code passed in must come with the player category and the same fixed message text.
    void ExpectStartError(int code) {
        const corelink::LastErrorRecord error = corelink::ReadLastError();
        EXPECT_EQ(error.category, corelink::kCategoryPlayer);
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.message, "文件错误");
    }
};

TEST_F(PlayerLaunchTest, ConnectParametersLandInTheirFields) {
    // The connect parameters must be set before the launch. The value 9 is given nowhere else in
    // this test, so the count after the list can show that it reaches no field.
    ASSERT_EQ(SetConnectParam(kSessionToken, 4, 2, 3, 0, 7, 9, 1), 0);
    ASSERT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeReconnect, Machine(), "D2001"), 0);

    const Entries entries = EntriesOf("player");
    // Each 7000-based entry equals 7000 plus its own index, and the session key sits at index 7
    // only as the placeholder, so any field shifted by one breaks the comparison. The protocol
    // value 4 is written twice, at indices 13 and 18, and reconnect mode ends the list with -1 at
    // index 21 instead of the application fields.
    const Entries expected = {"StreamPlayer.exe",
                              "7001",
                              "7002",
                              "7003",
                              "7004",
                              "7005",
                              "127.0.0.1",
                              protocol::kSecretPlaceholder,
                              "1",  // full screen
                              "2",  // frame rate
                              "0",  // no H.265 request
                              "0",  // hardware decoding
                              "7012",
                              "4",  // protocol
                              "3",  // bitrate
                              "7",  // extra value
                              "0",  // application mode: reconnect
                              "1",  // display mode
                              "4",  // protocol again
                              "7019",
                              "7020",
                              "-1"};
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "9"), 0) << "the spare value is passed nowhere";

    // IdKeeper gets the user name as its second entry, which is why a user name with a blank fails
    // the launch in a later test.
    EXPECT_EQ(EntriesOf("idkeeper"), (Entries{"IdKeeper.exe", testbed::kDefaultUser, "127.0.0.1", "7100"}));
    // value_or turns a missing server record into a default one, so the check fails on the cid
    // instead of throwing.
    EXPECT_EQ(corelink::CurrentServerData().value_or(corelink::ServerData{}).cid, "c-771");
    EXPECT_EQ(corelink::Session().lastConnection, "127.0.0.1");
}

TEST_F(PlayerLaunchTest, SecretsReachThePlayerThroughItsEnvironmentOnly) {
    const std::string gamePassword = api_->CurrentCatalogue().products[0].gameList[0].steam_password;
    // A blank password would let the environment check below pass on the variable name alone.
    ASSERT_FALSE(gamePassword.empty());
    ASSERT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, Machine(), "G1001"), 0);

    const Entries entries = EntriesOf("player");
    // The slice from index 21 compared below has seven entries, so kPlayerEntriesWithApplication
    // must be 28 for both checks to hold. In new mode index 21 holds 1 where reconnect mode wrote
    // -1, and the account password at index 26 is the placeholder, like the session key at index
    // 7.
    ASSERT_EQ(entries.size(), protocol::kPlayerEntriesWithApplication);
    EXPECT_EQ(entries[7], protocol::kSecretPlaceholder);
    EXPECT_EQ(Entries(entries.begin() + 21, entries.end()),
              (Entries{"1", "D:\\Games\\星海\\launcher.exe", "starsea.exe", "https://img.test/g1001-bg.png",
                       "ov_player_01", protocol::kSecretPlaceholder, "sh01"}));

    // The real values arrive only as the environment variables OV_PLAYER_SESSION_KEY and
    // OV_PLAYER_ACCOUNT_PASSWORD, which the fake player records as lines of the form "secret NAME
    // value".
    const auto record = Record("player", "secret OV_PLAYER_ACCOUNT");
    EXPECT_TRUE(Has(record, std::string("secret OV_PLAYER_SESSION_KEY ") + kSessionKey));
    EXPECT_TRUE(Has(record, "secret OV_PLAYER_ACCOUNT_PASSWORD " + gamePassword));

    const std::string log = LogText();
    EXPECT_NE(log.find("ConnectStreamPlayer"), std::string::npos);
    // The log must show that the launch ran, yet hold neither secret nor the machine's pwd.
    for (const std::string& secret : {std::string(kSessionKey), gamePassword, Machine().pwd}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

TEST_F(PlayerLaunchTest, ApplicationValuesMissingFromTheProductAreWrittenAsZero) {
    ASSERT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, Machine(), "G1002"), 0);
    const Entries entries = EntriesOf("player");
    ASSERT_EQ(entries.size(), protocol::kPlayerEntriesWithApplication);
    // For G1002 the background address, the account entry and the password variable all read 0.
    EXPECT_EQ(
        Entries(entries.begin() + 21, entries.end()),
        (Entries{"1", "D:\\Games\\racer.exe", "racer.exe", "0", "0", protocol::kSecretPlaceholder, "rc01"}));
    EXPECT_TRUE(Has(Record("player", "secret OV_PLAYER_ACCOUNT"), "secret OV_PLAYER_ACCOUNT_PASSWORD 0"));
}

TEST_F(PlayerLaunchTest, ValuesThatWouldShiftFieldsFailTheLaunchBeforeAnythingStarts) {
    struct Case {
        const char* what;
        void (*prepare)(corelink::ServerData&, testbed::Catalogue&);
        int code;
    };
    // Each case changes one value that would split or shift a command-line field, or gives an
    // address that cannot be resolved, and names the code the launch must return.
    const Case cases[] = {
        {"blank in the session key",
         [](corelink::ServerData& s, testbed::Catalogue&) { s.session_key = "ab cd"; },
         corelink::kLaunchUnsafeValue},
        {"tab in the session key",
         [](corelink::ServerData& s, testbed::Catalogue&) { s.session_key = "ab\tcd"; },
         corelink::kLaunchUnsafeValue},
        {"quote in the game path",
         [](corelink::ServerData&, testbed::Catalogue& c) {
             c.products[0].gameList[0].g_path = "D:\\a\"b.exe";
         },
         corelink::kLaunchUnsafeValue},
        {"control character in the game mark",
         [](corelink::ServerData&, testbed::Catalogue& c) { c.products[0].gameList[0].g_mark = "m\x01"; },
         corelink::kLaunchUnsafeValue},
        {"blank in the start mode",
         [](corelink::ServerData&, testbed::Catalogue& c) { c.products[0].gameList[0].start_mode = "1 2"; },
         corelink::kLaunchUnsafeValue},
        {"unresolvable address",
         [](corelink::ServerData& s, testbed::Catalogue&) { s.ip = "machine.invalid"; },
         corelink::kLaunchNoAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        corelink::ServerData server = Machine();
        testbed::Catalogue catalogue = api_->CurrentCatalogue();
        // The cases edit products[0] and the launch asks for G1001, so this check makes sure each
        // edit lands on the product being launched.
        ASSERT_EQ(catalogue.products[0].productcode, "G1001");
        c.prepare(server, catalogue);
        api_->SetCatalogue(catalogue);
        // Clearing the last error first means the error read afterwards can only come from this
        // launch.
        corelink::ResetLastErrorForTesting();

        EXPECT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, server, "G1001"), c.code);
        ExpectStartError(c.code);
        ExpectNothingStarted();
        // Restores the default catalogue so the next case starts from unedited products.
        api_->ResetStore();
    }
}

TEST_F(PlayerLaunchTest, UserNameThatWouldBreakIdKeepersLineFailsTheLaunch) {
    // A blank in the user name would split IdKeeper's user entry in two.
    corelink::Session().userName = "ov user";
    EXPECT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, Machine(), "D2001"),
              corelink::kLaunchUnsafeValue);
    ExpectNothingStarted();
}

TEST_F(PlayerLaunchTest, FailedPlayerStartHoldsNothing) {
    corelink::LaunchTestSettings settings;
    // The player path names a file that does not exist, so the start fails with ENOENT and
    // kLaunchFileNotFound; IdKeeper keeps a working path, so the missing IdKeeper record below
    // shows it is not started once the player has failed.
    settings.playerPath = folder_.Path() + "/no-such-player";
    settings.idKeeperPath = FakePlayerPath();
    settings.settleMs = 0;
    corelink::SetLaunchSettingsForTesting(settings);
    // Counted before the launch so that the count afterwards shows every thread the launch made
    // was joined.
    const size_t threads = ThreadCount();

    EXPECT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, Machine(), "D2001"),
              corelink::kLaunchFileNotFound);
    ExpectStartError(corelink::kLaunchFileNotFound);
    EXPECT_FALSE(std::filesystem::exists(records_ + "/idkeeper.txt"));
    ExpectNothingStarted();
    EXPECT_EQ(ThreadCount(), threads) << "the pipe server's threads are joined";
}

TEST_F(PlayerLaunchTest, IdKeeperThatCannotStartDoesNotFailThePlayersLaunch) {
    corelink::LaunchTestSettings settings;
    settings.playerPath = FakePlayerPath();
    // Only IdKeeper's path is missing; the launch still returns 0 and the player connects, and the
    // failure shows only in the log, where 2 is ENOENT's value on Linux.
    settings.idKeeperPath = folder_.Path() + "/no-such-keeper";
    settings.settleMs = 0;
    corelink::SetLaunchSettingsForTesting(settings);

    EXPECT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, Machine(), "D2001"), 0);
    EXPECT_TRUE(Has(Record("player", "connected"), "connected"));
    EXPECT_NE(LogText().find("IdKeeper start failed[2]"), std::string::npos);
}

TEST(StartFailureCode, EveryStartErrorIsAFailureFrom1To31) {
    // E2BIG and EIO have no code of their own and fall to kLaunchFailed, while EPERM shares
    // kLaunchAccessDenied with EACCES and EAGAIN shares kLaunchOutOfResources with ENOMEM.
    const std::pair<int, int> cases[] = {
        {ENOENT, corelink::kLaunchFileNotFound},
        {ENOTDIR, corelink::kLaunchPathNotFound},
        {EACCES, corelink::kLaunchAccessDenied},
        {EPERM, corelink::kLaunchAccessDenied},
        {ENOMEM, corelink::kLaunchOutOfResources},
        {EAGAIN, corelink::kLaunchOutOfResources},
        {ENOEXEC, corelink::kLaunchBadFormat},
        {E2BIG, corelink::kLaunchFailed},
        {EIO, corelink::kLaunchFailed},
    };
    for (const auto& [error, code] : cases) {
        EXPECT_EQ(corelink::StartFailureCode(error), code) << error;
        EXPECT_GE(code, 1);
        EXPECT_LE(code, 31);
    }
    // errno 0 means no failure and maps to 0, outside the 1 to 31 range of the failure codes.
    EXPECT_EQ(corelink::StartFailureCode(0), 0);
}
