// The pipes between CoreLink and a running (fake) player: its messages become events, the
// exports' commands reach it once it opened both pipes, the keep-alive runs, and a link ends
// cleanly whichever side ends it. One player at a time runs.
#include <signal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakePlayer.h"
#include "core/LastError.h"
#include "corelink.h"
#include "platform/DataFolder.h"
#include "platform/NamedPipe.h"
#include "protocol/PlayerCommandLine.h"
#include "protocol/PlayerPipeMessage.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"

namespace {

using corelink::CommuServerSend;
using corelink::NewPipeMessage;

constexpr char kGaveUp[] = "create pipe server failed:-101";

std::atomic<int> g_switchMode{-1};
std::string g_switchToken;
int RecordSwitch(const char* token, int mode) {
    g_switchToken = token;
    g_switchMode.store(mode);
    return 0;
}

}  // namespace

class PipeLinkTest : public FakePlayerTest {};

TEST_F(PipeLinkTest, PlayerMessagesBecomeEvents) {
    Script(
        "send 23 1 0\n"
        "stats 30 45 2560 2.5 20\n"
        "send 9 99 0\n"
        "stats 31 46 2561 1.5 6\n"
        "send 9 100 0\n"
        "send 10 3 0\n"
        "send 17 0 0\n"
        "send 24 -1 6000\n"
        "send 3 12 0\n"
        "send 14 0 0\n");
    LaunchConnected();

    const auto resolution = EventLog::Instance().WaitFor(EVENT_CODE_RESOLUTION);
    ASSERT_EQ(resolution.size(), 1u);
    EXPECT_EQ(resolution[0].value1, 1);

    const auto stats = EventLog::Instance().WaitFor(EVENT_CODE_STATISTICS, 2);
    ASSERT_EQ(stats.size(), 2u);
    protocol::PsTrackData full;
    full.fps = 30;
    full.delay = 45;
    full.netflow = 2560;
    full.packetLoss = 2.5f;
    const auto fullBytes = protocol::EncodePsTrackData(full);
    EXPECT_EQ(stats[0].data, std::string(fullBytes.begin(), fullBytes.end()));
    // Six bytes arrived; the rest of the 20 reads as zeros.
    ASSERT_EQ(stats[1].length, 20);
    EXPECT_EQ(stats[1].data.substr(6), std::string(14, '\0'));

    const auto notices = EventLog::Instance().WaitFor(EVENT_CODE_USAGE_NOTICE, 2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].data, "体验已到期，服务即将自动关闭！");
    EXPECT_EQ(notices[1].data, "使用时间还剩5分钟，请注意备份数据！");

    const auto lowBalance = EventLog::Instance().WaitFor(EVENT_CODE_LOW_BALANCE);
    ASSERT_EQ(lowBalance.size(), 1u);
    EXPECT_EQ(lowBalance[0].data, "星贝余额不足，使用时间还剩10分钟，请尽快充值！");
    EXPECT_EQ(lowBalance[0].value1, 3);

    EXPECT_EQ(EventLog::Instance().WaitFor(EVENT_CODE_SHOW_PANEL).size(), 1u);
    const auto autoBitrate = EventLog::Instance().WaitFor(EVENT_CODE_AUTO_BITRATE);
    ASSERT_EQ(autoBitrate.size(), 1u);
    EXPECT_EQ(autoBitrate[0].value1, -1);
    EXPECT_EQ(autoBitrate[0].value2, 6000);
    const auto bitrate = EventLog::Instance().WaitFor(EVENT_CODE_BITRATE_NOTICE);
    ASSERT_EQ(bitrate.size(), 1u);
    EXPECT_EQ(bitrate[0].value1, 12);

    // The order of arrival is kept, and the ignored type raises nothing.
    std::vector<int> codes;
    for (const RaisedEvent& e : EventLog::Instance().All()) codes.push_back(e.code);
    EXPECT_EQ(codes,
              (std::vector<int>{EVENT_CODE_RESOLUTION, EVENT_CODE_STATISTICS, EVENT_CODE_USAGE_NOTICE,
                                EVENT_CODE_STATISTICS, EVENT_CODE_USAGE_NOTICE, EVENT_CODE_LOW_BALANCE,
                                EVENT_CODE_SHOW_PANEL, EVENT_CODE_AUTO_BITRATE, EVENT_CODE_BITRATE_NOTICE}));
}

TEST_F(PipeLinkTest, AMessageShorterThanAHeaderIsDroppedAndTheLinkGoesOn) {
    Script(
        "raw 17\n"
        "send 23 0 0\n");
    LaunchConnected();
    const auto resolution = EventLog::Instance().WaitFor(EVENT_CODE_RESOLUTION);
    ASSERT_EQ(resolution.size(), 1u);
    EXPECT_EQ(EventLog::Instance().All().size(), 1u);
    EXPECT_TRUE(corelink::PipeLinkRunning());
    EXPECT_NE(LogText().find("invalid msg length 17-18"), std::string::npos);
}

// A message longer than CoreLink reads cannot be read whole: the read fails, as a broken pipe's
// does, and the link ends; nothing after it is read, and commands find nobody.
TEST_F(PipeLinkTest, AMessageLongerThanTheReadEndsTheLink) {
    Script(
        "send 23 0 0\n"
        "raw 4097\n"
        "send 17 0 0\n");
    ASSERT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, Machine(), "D2001"), 0);
    const std::vector<std::string> record = Record("player", "disconnected");
    ASSERT_TRUE(Has(record, "connected"));
    ASSERT_TRUE(Has(record, "disconnected")) << "the player saw the link end";
    EXPECT_FALSE(corelink::PipeLinkRunning());
    EXPECT_NE(LogText().find("pipe client disconnect:-1"), std::string::npos);
    // What was read before it is still handed on; the later message was never read.
    ASSERT_EQ(EventLog::Instance().WaitFor(EVENT_CODE_RESOLUTION).size(), 1u);
    std::vector<int> codes;
    for (const RaisedEvent& e : EventLog::Instance().All()) codes.push_back(e.code);
    EXPECT_EQ(codes, std::vector<int>{EVENT_CODE_RESOLUTION});

    corelink::ResetLastErrorForTesting();
    EXPECT_EQ(CloseServer(kSessionToken), -2);
    const corelink::LastErrorRecord error = corelink::ReadLastError();
    EXPECT_EQ(error.category, 5);
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, "模块通信失败");
}

TEST_F(PipeLinkTest, TimeSlotMessageAsksTheUserAndSwitches) {
    // The library's own switch comes back after the test, for the tests after it in this process.
    struct RecordingSwitch {
        RecordingSwitch() : previous(corelink::SetTimeslotSwitch(RecordSwitch)) {}
        ~RecordingSwitch() { corelink::SetTimeslotSwitch(previous); }
        const corelink::TimeslotSwitch previous;
    } recording;
    g_switchMode.store(-1);
    EventLog::Instance().Answer(EVENT_CODE_TIME_SLOT, 0);
    Script("text len {\"type\":\"push_starttimeslot\",\"data\":{\"msg\":\"包时段已开始\"}}\n");
    LaunchConnected();

    const auto notice = EventLog::Instance().WaitFor(EVENT_CODE_USAGE_NOTICE);
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0].data, "转换到包时段成功！");
    const auto question = EventLog::Instance().WaitFor(EVENT_CODE_TIME_SLOT);
    ASSERT_EQ(question.size(), 1u);
    EXPECT_EQ(question[0].data, "包时段已开始");
    EXPECT_EQ(question[0].value1, 1);
    EXPECT_EQ(g_switchMode.load(), 1);
    EXPECT_EQ(g_switchToken, kSessionToken);

    // A text of the machine may be 4 KB long: the log holds it once.
    const std::string log = LogText();
    const std::string text = "{\"type\":\"push_starttimeslot\"";
    const size_t first = log.find(text);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(text, first + 1), std::string::npos) << log;
}

TEST_F(PipeLinkTest, CommandsReachThePlayerUntilItLeavesAndTheNextLaunchWorks) {
    EXPECT_EQ(CommuServerSend(NewPipeMessage(protocol::COMMU_BITRATE, 2, 0)), 1) << "no player yet";
    LaunchConnected();
    EXPECT_EQ(CommuServerSend(NewPipeMessage(protocol::COMMU_BITRATE, 2, 0)), 0);
    EXPECT_EQ(CommuServerSend(NewPipeMessage(protocol::COMMU_DISMODE, 1, 0)), 0);
    EXPECT_EQ(CommuServerSend(NewPipeMessage(protocol::COMMU_CLOSE, 0, 0)), 0);

    const auto record = Record("player", "exit");
    const std::vector<std::string> commands = [&] {
        std::vector<std::string> found;
        for (const std::string& line : record) {
            if (line.rfind("recv ", 0) == 0) found.push_back(line);
        }
        return found;
    }();
    EXPECT_EQ(commands, (std::vector<std::string>{"recv 3 2 0", "recv 22 1 0", "recv 13 0 0"}));
    EXPECT_TRUE(Has(record, "close"));

    // The player is gone: the link ends by itself and commands find nobody.
    ASSERT_TRUE(testbed::Eventually([] { return !corelink::PipeLinkRunning(); }));
    EXPECT_EQ(CommuServerSend(NewPipeMessage(protocol::COMMU_BITRATE, 1, 0)), 1);
    EXPECT_NE(LogText().find("pipe client disconnect:"), std::string::npos);

    ClearRecords();
    Script("send 23 0 0\n");
    LaunchConnected();
    EXPECT_EQ(EventLog::Instance().WaitFor(EVENT_CODE_RESOLUTION).size(), 1u);
    EXPECT_EQ(CommuServerSend(NewPipeMessage(protocol::COMMU_BITRATE, 4, 0)), 0);
    EXPECT_TRUE(Has(Record("player", "recv 3 4 0"), "recv 3 4 0"));
}

TEST_F(PipeLinkTest, KeepAliveIsWrittenNoMoreOftenThanEvery100Ms) {
    LaunchConnected();
    std::vector<long long> stamps;
    const auto heartbeats = [&] {
        stamps.clear();
        for (const std::string& line : Record("player")) {
            if (line.rfind("heartbeat ", 0) == 0) stamps.push_back(std::stoll(line.substr(10)));
        }
        return stamps.size() >= 6;
    };
    // The first may have waited for the fake's reader; from there on the writer paces them.
    ASSERT_TRUE(testbed::Eventually(heartbeats, std::chrono::seconds(10))) << stamps.size() << " heartbeats";
    const long long intervals = static_cast<long long>(stamps.size()) - 2;
    EXPECT_GE(stamps.back() - stamps[1], intervals * 90);
}

// The pipes go with the library, so a linked player is told to close through them first:
// left with a broken link, it would stream on with nobody to end it.
TEST_F(PipeLinkTest, ClosingTheLibraryTellsALinkedPlayerToClose) {
    LaunchConnected();
    corelink::ShutdownPlayerLaunch();
    EXPECT_FALSE(corelink::PipeLinkRunning());
    const std::vector<std::string> record = Record("player", "exit");
    EXPECT_TRUE(Has(record, "recv 13 0 0"));
    EXPECT_TRUE(Has(record, "close"));
    EXPECT_FALSE(Has(record, "terminated"));
}

// A player that has not opened the pipes when the library closes never can any more, and no
// close would reach it: it is ended by its process, whether its link still waited or had given
// up on it.
TEST_F(PipeLinkTest, ClosingTheLibraryEndsAPlayerThatHasNotLinked) {
    const struct {
        const char* name;
        int connectMs;
        bool givesUp;  // before the library closes
    } cases[] = {
        {"the link waits", 20000, false},
        {"the link gave up", 300, true},
    };
    const auto linksGivenUp = [this] {
        const std::string log = LogText();
        size_t count = 0;
        for (size_t at = log.find(kGaveUp); at != std::string::npos; at = log.find(kGaveUp, at + 1)) ++count;
        return count;
    };
    setenv("OV_FAKE_PLAYER_LINK_DELAY_MS", "60000", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRecords();
        corelink::LaunchTestSettings settings;
        settings.playerPath = settings.idKeeperPath = FakePlayerPath();
        settings.settleMs = 0;
        settings.playerConnectMs = c.connectMs;
        corelink::SetLaunchSettingsForTesting(settings);
        const size_t givenUp = linksGivenUp();
        ASSERT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, Machine(), "D2001"), 0);
        ASSERT_TRUE(FakePlayerRuns());
        if (c.givesUp) {
            ASSERT_TRUE(testbed::Eventually([&] { return linksGivenUp() > givenUp; })) << "the link gave up";
        }
        corelink::ShutdownPlayerLaunch();
        ExpectEndedBeforeItLinked();
    }
}

// The front end quits with CloseServer and then, once its jobs under way have ended, with
// CloseCoreLink. Whenever the player takes the pipes, before the close, while the front end
// waits, or not before the library closes, the quit ends it: through the pipes when it took
// them, by its process otherwise.
enum class Links { BeforeTheClose, DuringTheWait, Never };

class QuitTest : public FakePlayerTest, public ::testing::WithParamInterface<Links> {};

TEST_P(QuitTest, AQuitEndsThePlayerWhateverMomentItLinks) {
    const std::string gate = folder_.Path() + "/link-gate";
    setenv("OV_FAKE_PLAYER_LINK_GATE", gate.c_str(), 1);
    corelink::Session().signedIn = true;
    ASSERT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, Machine(), "D2001"), 0);
    ASSERT_TRUE(FakePlayerRuns());
    const auto openGateAndLink = [&] {
        folder_.Write("link-gate", "");
        ASSERT_TRUE(Has(Record("player", "connected"), "connected"));
        ASSERT_TRUE(testbed::Eventually([] { return corelink::PipeLinkRunning(); })) << "the link runs";
    };

    if (GetParam() == Links::BeforeTheClose) {
        ASSERT_NO_FATAL_FAILURE(openGateAndLink());
    }
    ASSERT_EQ(CloseServer(kSessionToken), GetParam() == Links::BeforeTheClose ? 0 : -2);
    if (GetParam() == Links::DuringTheWait) {
        ASSERT_NO_FATAL_FAILURE(openGateAndLink());
    }
    ASSERT_EQ(CloseCoreLink(kSessionToken), 0);

    if (GetParam() == Links::Never) {
        ExpectEndedBeforeItLinked();
        return;
    }
    const std::vector<std::string> record = Record("player", "exit");
    EXPECT_EQ(std::count(record.begin(), record.end(), "recv 13 0 0"), 1) << "one close";
    EXPECT_TRUE(Has(record, "close"));
    EXPECT_FALSE(Has(record, "terminated"));
    EXPECT_TRUE(testbed::Eventually([] { return testbed::RunningChildren("ov_fake_player").empty(); }))
        << "the player ended";
}

std::string NameOf(const ::testing::TestParamInfo<Links>& info) {
    const char* names[] = {"LinkedBeforeTheClose", "LinkedWhileTheFrontEndWaited", "NotLinkedWhenTheLibraryClosed"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Moments, QuitTest,
                         ::testing::Values(Links::BeforeTheClose, Links::DuringTheWait, Links::Never), NameOf);

// A hung player cannot hold the quit, nor outlive it: one that stopped reading its pipe is not
// waited for (the close finds no room on the pipe within a second), and one that took the close
// but does not end is ended by its process after 5 s, and killed 5 s later when it ignores that
// too. It would otherwise stay on the screen, full-screen, with no client left to end it.
struct HungPlayer {
    const char* name;
    const char* hangs;  // the fake's OV_FAKE_PLAYER_HANGS
    bool ignoresTerminate;
    const char* logged;  // why CoreLink ended it by its process
};

class HungPlayerTest : public FakePlayerTest, public ::testing::WithParamInterface<HungPlayer> {};

TEST_P(HungPlayerTest, TheLibrarysCloseEndsIt) {
    const HungPlayer& hung = GetParam();
    setenv("OV_FAKE_PLAYER_HANGS", hung.hangs, 1);
    if (hung.ignoresTerminate) setenv("OV_FAKE_PLAYER_IGNORES_SIGTERM", "1", 1);
    LaunchConnected();
    const bool stoppedReading = std::string(hung.hangs) == "reading";
    if (stoppedReading) {
        // Commands fill the pipe it no longer empties, until one finds no room within a second.
        int written = 0;
        while (ChangeBitrate(kSessionToken, 2) == 0) ++written;
        EXPECT_GT(written, 0);
    }

    ASSERT_EQ(CloseCoreLink(kSessionToken), 0);
    EXPECT_TRUE(testbed::Eventually([] { return testbed::RunningChildren("ov_fake_player").empty(); }))
        << "the player ended";
    const std::vector<std::string> record = Record("player");
    EXPECT_EQ(Has(record, "recv 13 0 0"), !stoppedReading) << "the close reached it";
    EXPECT_EQ(Has(record, "terminated"), !hung.ignoresTerminate);
    EXPECT_EQ(Has(record, "terminate ignored"), hung.ignoresTerminate);
    EXPECT_FALSE(Has(record, "close"));
    EXPECT_NE(LogText().find(hung.logged), std::string::npos) << LogText();
}

std::string NameOfHung(const ::testing::TestParamInfo<HungPlayer>& hung) { return hung.param.name; }
void PrintTo(const HungPlayer& hung, std::ostream* out) { *out << hung.name; }

INSTANTIATE_TEST_SUITE_P(
    Hangs, HungPlayerTest,
    ::testing::Values(HungPlayer{"StoppedReadingItsPipe", "reading", false, "no close reached it"},
                      HungPlayer{"TookTheCloseAndStays", "after-close", false, "it did not end after its close"},
                      HungPlayer{"IgnoresItsWindowsCloseToo", "after-close", true, "did not close: killed"}),
    NameOfHung);

TEST_F(PipeLinkTest, PlayerThatNeverConnectsReleasesThePipes) {
    corelink::LaunchTestSettings settings;
    settings.playerPath = "/bin/true";
    settings.idKeeperPath = "/bin/true";
    settings.settleMs = 0;
    settings.playerConnectMs = 200;
    corelink::SetLaunchSettingsForTesting(settings);

    ASSERT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, Machine(), "D2001"), 0);
    ASSERT_TRUE(testbed::Eventually(
        [&] { return LogText().find("create pipe server failed:-101") != std::string::npos; }));
    EXPECT_EQ(CommuServerSend(NewPipeMessage(protocol::COMMU_CLOSE, 0, 0)), 1);
    EXPECT_TRUE(testbed::Eventually([&] { return std::filesystem::is_empty(runtime_.Path() + "/ovpipe"); }));
}

TEST_F(PipeLinkTest, DisconnectOfAnEndedLinkLeavesTheCurrentOneAlone) {
    LaunchConnected();
    const uint64_t current = corelink::CurrentPipeGeneration();
    corelink::OnCommuMessage(current - 1, nullptr, -1);
    EXPECT_TRUE(corelink::PipeLinkRunning());
    EXPECT_EQ(CommuServerSend(NewPipeMessage(protocol::COMMU_HEARTBEAT, 0, 0)), 0);

    corelink::OnCommuMessage(current, nullptr, -2);
    EXPECT_FALSE(corelink::PipeLinkRunning());
    EXPECT_TRUE(Has(Record("player", "disconnected"), "disconnected"));
}

// The player opens its writing pipe, then the one it reads. Until it has both, a command would
// reach nobody: the exports fail and keep nothing for later.
TEST_F(PipeLinkTest, CommandsFailUntilThePlayerHasOpenedBothPipes) {
    ASSERT_TRUE(corelink::StartPipeServer());
    std::unique_ptr<platform::PipeConnection> toCoreLink, fromCoreLink;
    ASSERT_EQ(platform::OpenPipe(protocol::kPlayerToCoreLinkPipe, 5000, nullptr, toCoreLink),
              platform::PipeResult::Ok);

    const struct {
        const char* name;
        std::function<int()> send;
    } commands[] = {
        {"close", [] { return CloseServer(kSessionToken); }},
        {"bitrate", [] { return ChangeBitrate(kSessionToken, 2); }},
        {"display mode", [] { return ChangeDisplayMode(kSessionToken, 1); }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        corelink::ResetLastErrorForTesting();
        EXPECT_EQ(c.send(), -2);
        const corelink::LastErrorRecord error = corelink::ReadLastError();
        EXPECT_EQ(error.category, 5);
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(error.message, "模块通信失败");
    }

    ASSERT_EQ(platform::OpenPipe(protocol::kCoreLinkToPlayerPipe, 5000, nullptr, fromCoreLink),
              platform::PipeResult::Ok);
    ASSERT_TRUE(testbed::Eventually([] { return corelink::PipeLinkRunning(); })) << "the link runs";
    EXPECT_EQ(ChangeDisplayMode(kSessionToken, 7), 0);
    EXPECT_EQ(CloseServer(kSessionToken), 0);

    // The player reads the commands sent since it linked, and none from before; the keep-alive
    // every 100 ms keeps each read short.
    std::vector<std::string> received;
    std::vector<uint8_t> bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (received.size() < 2 && std::chrono::steady_clock::now() < deadline &&
           fromCoreLink->Read(bytes, protocol::kPlayerReadLimit) == platform::PipeResult::Ok) {
        const auto message = protocol::DecodePipeMessage(bytes.data(), bytes.size());
        ASSERT_TRUE(message);
        if (message->type != protocol::COMMU_HEARTBEAT)
            received.push_back(std::to_string(message->type) + " " + std::to_string(message->value1));
    }
    EXPECT_EQ(received, (std::vector<std::string>{"22 7", "13 0"}));
}

// A new launch closes the player of the session before, linked or not, and waits for it: two
// players would take one machine's control stream from each other.
TEST_F(PipeLinkTest, ALaunchClosesThePlayerOfTheSessionBefore) {
    // The fakes started as players: those with CoreLink's mark (the fake runs as IdKeeper too).
    const auto players = [] {
        std::vector<pid_t> found;
        for (const pid_t pid : testbed::RunningChildren("ov_fake_player")) {
            if (platform::ProcessEnvironmentValue(pid, protocol::kPlayerOwnerVariable)) found.push_back(pid);
        }
        return found;
    };
    LaunchConnected();
    const std::vector<pid_t> first = players();
    ASSERT_EQ(first.size(), 1u);
    ClearRecords();
    LaunchConnected();
    const std::vector<std::string> record = Record("player", "connected");
    EXPECT_TRUE(Has(record, "terminated")) << "the first player was closed";
    const std::vector<pid_t> now = players();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], first[0]);
}

// At start CoreLink closes the players a CoreLink of this user's front end folder started in a
// process that is gone, and only those: not a player whose CoreLink still runs, nor one of
// another folder, nor a program it did not start.
TEST_F(PipeLinkTest, PlayersLeftBehindByAClientThatIsGoneAreClosedAtStart) {
    pid_t gone = 0;
    ASSERT_EQ(platform::StartProcess("/bin/true", {}, &gone), 0);
    ASSERT_EQ(platform::WaitProcess(gone, nullptr), 0);
    const std::string folder = platform::ClientShellFolder();
    const struct {
        const char* name;
        std::string owner;  // empty: none
        bool closed;
    } cases[] = {
        {"left behind", std::to_string(gone) + " " + folder, true},
        {"its CoreLink runs", std::to_string(getpid()) + " " + folder, false},
        {"another user's folder", std::to_string(gone) + " " + folder + "-other", false},
        {"not started by CoreLink", "", false},
    };
    std::vector<pid_t> players;
    for (const auto& c : cases) {
        const std::string records = folder_.Path() + "/" + c.name;
        std::filesystem::create_directories(records);
        std::vector<std::string> environment{"OV_FAKE_RECORD_FOLDER=" + records,
                                             "OV_FAKE_PLAYER_LINK_DELAY_MS=60000"};
        if (!c.owner.empty())
            environment.push_back(std::string(protocol::kPlayerOwnerVariable) + "=" + c.owner);
        pid_t pid = 0;
        ASSERT_EQ(platform::StartProcess(FakePlayerPath(), {"StreamPlayer.exe \t1"}, environment, &pid), 0);
        players.push_back(pid);
    }
    for (const auto& c : cases) {
        const std::string path = folder_.Path() + "/" + c.name + "/player.txt";
        ASSERT_TRUE(testbed::Eventually([&] { return ReadFile(path).find("secret") != std::string::npos; }));
    }

    corelink::EndPlayersLeftBehind();
    const std::vector<pid_t> running = platform::WaitForProcessesToEnd(players, 2000);
    for (size_t i = 0; i < players.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const bool stillRuns = std::find(running.begin(), running.end(), players[i]) != running.end();
        EXPECT_EQ(stillRuns, !cases[i].closed);
        if (cases[i].closed) {
            EXPECT_NE(ReadFile(folder_.Path() + "/" + cases[i].name + "/player.txt").find("terminated"),
                      std::string::npos);
        }
        platform::ForceProcessToEnd(players[i]);
        platform::WaitProcess(players[i], nullptr);
    }
}
