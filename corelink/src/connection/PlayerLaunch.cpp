#include "connection/PlayerLaunch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "account/CatalogueRequests.h"
#include "account/ProductDetailRecords.h"
#include "connection/ConnectParams.h"
#include "connection/PipeServer.h"
#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/RapidJsonHelper.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "core/Workers.h"
#include "platform/DataFolder.h"
#include "platform/NamedPipe.h"
#include "platform/Process.h"
#include "protocol/PlayerCommandLine.h"

namespace corelink {
namespace {

constexpr char kPlayerProgram[] = "StreamPlayer";
constexpr char kIdKeeperProgram[] = "IdKeeper";

// How long a player told to close gets to end: before the next session's starts, or before the
// library's close ends it by its process.
constexpr int kPlayerCloseWaitMs = 5000;

// One launch at a time: launches from ConnectServer and from push threads share the current
// machine and the pipes.
std::mutex g_launchMutex;

// A program we started. Until it is reaped its process id cannot pass to another process, so a
// player is ended by it safely.
struct Child {
    pid_t pid;
    bool player;
};

// The player of the latest launch, and what its link learnt of it.
struct LaunchedPlayer {
    pid_t pid = 0;
    std::shared_ptr<PlayerLinkState> link = std::make_shared<PlayerLinkState>();
};

// Its own lock: the library's close ends a player that has not linked without waiting for a
// launch under way.
std::mutex g_childrenMutex;
std::vector<Child> g_children;             // started and not yet reaped; under g_childrenMutex
std::shared_ptr<LaunchedPlayer> g_player;  // under g_childrenMutex

std::mutex g_serverMutex;
std::optional<ServerData> g_currentServer;

std::mutex g_settingsMutex;
std::optional<LaunchTestSettings> g_testSettings;

LaunchTestSettings Settings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_testSettings.value_or(LaunchTestSettings{});
}

std::string ProgramPath(const std::string& configured, const char* name) {
    return configured.empty()
               ? platform::ProgramBeside(reinterpret_cast<const void*>(&ConnectStreamPlayer), name)
               : configured;
}

int Fail(int code, const char* reason, const char* detail = "") {
    LOG_ERROR("ConnectStreamPlayer failed[%d]: %s%s ", code, reason, detail);
    SaveLastErrorText(kCategoryPlayer, code, kTextFile);
    return code;
}

// The application the product starts on the remote machine: the first entry of its game
// list, when that names a start mode.
std::optional<protocol::PlayerApplication> ApplicationOf(const ProductDetail& detail) {
    const auto& games = detail.data.gameList.items;
    if (games.empty() || games.front().start_mode.empty()) return std::nullopt;
    const ProductAppMode& game = games.front();
    protocol::PlayerApplication app;
    app.startMode = game.start_mode;
    app.path = Utf8ToAnsi(game.g_path);
    app.processName = game.process_name;
    app.background = detail.data.extra_configure.server_background_pic;
    app.account = game.steam_account;
    app.password = game.steam_password;
    app.mark = game.g_mark;
    return app;
}

protocol::PlayerCommandLine PlayerLine(int frameRateCode, int hevcRequest, int hwDecode, int protocol,
                                       int appMode, const ServerData& server, const std::string& address) {
    const ConnectParams params = CurrentConnectParams();
    protocol::PlayerCommandLine line;
    line.centport = server.centport;
    line.videoport = server.videoport;
    line.audioport = server.audioport;
    line.speedPort = server.speed_port;
    line.cursorport = server.cursorport;
    line.address = address;
    line.sessionKey = server.session_key;
    line.fullScreen = params.fullScreen;
    line.frameRateCode = frameRateCode;
    line.hevcRequest = hevcRequest;
    line.hwDecode = hwDecode;
    line.tcpvideoport = server.tcpvideoport;
    line.protocolCode = protocol;
    line.bitrateMode = params.bitrateMode;
    line.extraValue = params.extraValue;
    line.appMode = appMode;
    line.displayMode = params.displayMode;
    line.protocol = protocol;
    line.operport = server.operport;
    line.tcpcentport = server.tcpcentport;
    return line;
}

// Starts a program with its command-line text as its one argument. 0 or an errno value; the
// process id in *pid.
int StartProgram(const std::string& path, const std::string& commandLine,
                 const std::vector<std::string>& environment, bool player, pid_t* pid) {
    if (path.empty()) return ENOENT;
    const int error = platform::StartProcess(path, {commandLine}, environment, pid);
    if (error != 0) return error;
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    g_children.push_back(Child{*pid, player});
    return 0;
}

// Programs we started are our children: reap those that ended, so none is left a zombie.
void ReapEndedChildren() {
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    for (auto it = g_children.begin(); it != g_children.end();) {
        const pid_t result = waitpid(it->pid, nullptr, WNOHANG);
        it = result == 0 ? it + 1 : g_children.erase(it);
    }
}

// The players we started that have not ended.
std::vector<pid_t> OurPlayers() {
    ReapEndedChildren();
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    std::vector<pid_t> players;
    for (const Child& child : g_children) {
        if (child.player) players.push_back(child.pid);
    }
    return players;
}

// Ends the player of the latest launch by its process, as closing its window does: only a child
// of ours that still runs, whose number is no other process's. Under g_childrenMutex. The
// process asked to close, or 0 when none was.
pid_t EndLaunchedPlayer(const char* why) {
    if (!g_player) return 0;
    const pid_t pid = g_player->pid;
    const auto child =
        std::find_if(g_children.begin(), g_children.end(), [pid](const Child& c) { return c.pid == pid; });
    if (child == g_children.end()) return 0;
    if (waitpid(pid, nullptr, WNOHANG) != 0) {
        g_children.erase(child);  // it has ended, and is reaped now
        return 0;
    }
    LOG_WARN("player %d closed by its process, %s: %d ", static_cast<int>(pid), why,
             platform::AskProcessToClose(pid));
    return pid;
}

// The player of the latest launch while it runs (a child of ours not yet reaped), or 0.
// Under g_childrenMutex.
pid_t RunningLaunchedPlayer() {
    if (!g_player) return 0;
    const pid_t pid = g_player->pid;
    const bool ours =
        std::any_of(g_children.begin(), g_children.end(), [pid](const Child& c) { return c.pid == pid; });
    return ours && waitpid(pid, nullptr, WNOHANG) == 0 ? pid : 0;
}

// The library's close: its link ends with it, so a player that no close reached through the
// pipes never can be reached any more. Linked, it is told to close, and the pipes stay until it
// has ended or had a while to: closed under it, they would drop a close it had not read yet. One
// that is still running then (not linked, not reached, or slow to go) is ended by its process,
// as closing its window ends it, and killed when it has not ended after as long again.
void ClosePlayerWithTheLink() {
    TellLinkedPlayerToClose();
    pid_t told = 0;
    {
        std::lock_guard<std::mutex> lock(g_childrenMutex);
        if (g_player && g_player->link->told.load()) told = RunningLaunchedPlayer();
    }
    if (told != 0) platform::WaitForProcessesToEnd({told}, kPlayerCloseWaitMs);
    ClosePipeServer();
    pid_t asked = 0;
    {
        std::lock_guard<std::mutex> lock(g_childrenMutex);
        if (!g_player) return;
        const PlayerLinkState& link = *g_player->link;
        asked = EndLaunchedPlayer(link.told.load()     ? "it did not end after its close"
                                  : link.linked.load() ? "no close reached it"
                                                       : "it never took the pipes");
    }
    if (asked == 0 || platform::WaitForProcessesToEnd({asked}, kPlayerCloseWaitMs).empty()) return;
    // Hung, taking neither its close nor its window's, it would stay on the screen, full-screen,
    // with no client left to end it: it is ended as the next launch would end it.
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    if (RunningLaunchedPlayer() != asked) return;
    LOG_ERROR("player %d did not close: killed: %d ", static_cast<int>(asked), platform::ForceProcessToEnd(asked));
}

// The owner mark of the players this process starts.
std::string OwnerMark() {
    const std::string folder = platform::ClientShellFolder();
    return folder.empty() ? folder : std::to_string(getpid()) + " " + folder;
}

// The program file name players run as.
std::string PlayerImage(const LaunchTestSettings& settings) {
    const std::string& path = settings.playerPath;
    return path.empty() ? kPlayerProgram : path.substr(path.rfind('/') + 1);
}

// This user's players that a CoreLink of this front end folder started in a process that is gone
// (killed, crashed): running on, served by no link, closed by nobody.
std::vector<pid_t> PlayersLeftBehind(const std::string& image) {
    std::vector<pid_t> left;
    const std::string folder = platform::ClientShellFolder();
    if (folder.empty()) return left;
    for (const pid_t pid : platform::FindProcessesByImageName(image)) {
        const std::optional<std::string> owner =
            platform::ProcessEnvironmentValue(pid, protocol::kPlayerOwnerVariable);
        const size_t space = owner ? owner->find(' ') : std::string::npos;
        if (space == std::string::npos || owner->compare(space + 1, std::string::npos, folder) != 0) continue;
        // While its CoreLink's process lives the player is that process's child.
        if (std::to_string(platform::ParentProcess(pid)) == owner->substr(0, space)) continue;
        left.push_back(pid);
    }
    return left;
}

// Closes the players of earlier sessions, ours and those left behind, and waits for them: two
// players on one machine take its control stream from each other.
void CloseEarlierPlayers(const std::string& image) {
    std::vector<pid_t> players = OurPlayers();
    const std::vector<pid_t> left = PlayersLeftBehind(image);
    players.insert(players.end(), left.begin(), left.end());
    if (players.empty()) return;
    for (const pid_t pid : players) {
        LOG_WARN("player %d of an earlier session closed: %d ", static_cast<int>(pid),
                 platform::AskProcessToClose(pid));
    }
    for (const pid_t pid : platform::WaitForProcessesToEnd(players, kPlayerCloseWaitMs)) {
        LOG_ERROR("player %d did not close: killed: %d ", static_cast<int>(pid),
                  platform::ForceProcessToEnd(pid));
    }
    ReapEndedChildren();
}

}  // namespace

int StartFailureCode(int error) {
    switch (error) {
        case 0:
            return 0;
        case ENOENT:
        case EINVAL:
            return kLaunchFileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return kLaunchPathNotFound;
        case EACCES:
        case EPERM:
            return kLaunchAccessDenied;
        case ENOMEM:
        case EAGAIN:
        case EMFILE:
        case ENFILE:
            return kLaunchOutOfResources;
        case ENOEXEC:
        case ELIBBAD:
        case ETXTBSY:
            return kLaunchBadFormat;
        default:
            return kLaunchFailed;
    }
}

int ConnectStreamPlayer(int frameRateCode, int hevcRequest, int hwDecode, int protocol, int appMode,
                        const ServerData& server, const std::string& productCode) {
    std::lock_guard<std::mutex> launch(g_launchMutex);
    const LaunchTestSettings settings = Settings();
    LOG_INFO("ConnectStreamPlayer");
    LOG_INFO("%s", MaskedReply(RapidJsonHelper::ToJsonText(server)).c_str());
    LOG_INFO("%s", productCode.c_str());
    // A freshly assigned machine is given a moment before its player connects.
    if (!Workers::SleepUnlessStopped(settings.settleMs))
        return Fail(kLaunchStopped, "the library is closing");

    // Without the product's details the player simply starts no application.
    std::string reply;
    HttpReqProductDetail(productCode, reply);
    CleanJsonNull(reply);
    ProductDetail detail;
    RapidJsonHelper::FromJsonText(detail, reply);

    KeepLastConnection(server.ip);
    {
        // The session exports read the machine from other threads.
        std::lock_guard<std::mutex> lock(g_serverMutex);
        g_currentServer = server;
    }

    // An empty address would shift every field after it: the player would read wrong ports.
    std::string address;
    if (!ResolveHostIPv4(server.ip, address))
        return Fail(kLaunchNoAddress, "cannot resolve ", server.ip.c_str());

    protocol::PlayerCommandLine player =
        PlayerLine(frameRateCode, hevcRequest, hwDecode, protocol, appMode, server, address);
    player.application = ApplicationOf(detail);
    const protocol::IdKeeperCommandLine keeper{Session().userName, address, server.toolport};
    if (const auto unsafe = protocol::FirstUnsafeValue(player)) {
        return Fail(kLaunchUnsafeValue, "unsafe value in ", std::string(*unsafe).c_str());
    }
    if (const auto unsafe = protocol::FirstUnsafeValue(keeper)) {
        return Fail(kLaunchUnsafeValue, "unsafe value in ", std::string(*unsafe).c_str());
    }

    CloseEarlierPlayers(PlayerImage(settings));
    auto launched = std::make_shared<LaunchedPlayer>();
    // Without pipes the player still shows the machine.
    StartPipeServer(settings.playerConnectMs, launched->link);

    std::vector<std::string> environment;
    for (const auto& [name, value] : protocol::PlayerSecretVariables(player))
        environment.push_back(name + "=" + value);
    if (const std::string folder = platform::PipeFolder(); !folder.empty())
        environment.push_back(std::string(protocol::kPipeFolderVariable) + "=" + folder);
    if (const std::string owner = OwnerMark(); !owner.empty())
        environment.push_back(std::string(protocol::kPlayerOwnerVariable) + "=" + owner);
    const std::string playerText =
        protocol::WritePlayerCommandLine(player, protocol::SecretForm::Placeholder);
    pid_t pid = 0;
    if (const int error = StartProgram(ProgramPath(settings.playerPath, kPlayerProgram), playerText,
                                       environment, true, &pid)) {
        ClosePipeServer();  // nobody will open the pipes
        return Fail(StartFailureCode(error), "player start: ", std::strerror(error));
    }
    {
        std::lock_guard<std::mutex> lock(g_childrenMutex);
        launched->pid = pid;
        g_player = std::move(launched);
    }
    LOG_INFO("create pipe server success");

    const std::string keeperText = protocol::WriteIdKeeperCommandLine(keeper);
    LOG_INFO("%s", keeperText.c_str());
    if (const int error =
            StartProgram(ProgramPath(settings.idKeeperPath, kIdKeeperProgram), keeperText, {}, false, &pid)) {
        LOG_ERROR("IdKeeper start failed[%d]: %s ", StartFailureCode(error), std::strerror(error));
    }
    return 0;
}

int LaunchWithConnectParams(int appMode, const ServerData& server, const std::string& productCode) {
    const ConnectParams params = CurrentConnectParams();
    return ConnectStreamPlayer(params.frameRateCode, params.hevcRequest, params.hwDecode, params.protocol,
                               appMode, server, productCode);
}

std::optional<ServerData> CurrentServerData() {
    std::lock_guard<std::mutex> lock(g_serverMutex);
    return g_currentServer;
}

void EndPlayersLeftBehind() {
    for (const pid_t pid : PlayersLeftBehind(PlayerImage(Settings()))) {
        LOG_WARN("player %d left behind by an earlier run closed: %d ", static_cast<int>(pid),
                 platform::AskProcessToClose(pid));
    }
}

void EndPlayerByProcess() {
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    EndLaunchedPlayer("the close could not reach it");
}

void ClosePlayerPipes() { ClosePlayerWithTheLink(); }

void ShutdownPlayerLaunch() {
    std::lock_guard<std::mutex> launch(g_launchMutex);
    ClosePlayerWithTheLink();
    ShutdownPipeServer();
    ReapEndedChildren();
}

void SetLaunchSettingsForTesting(std::optional<LaunchTestSettings> settings) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_testSettings = std::move(settings);
}

}  // namespace corelink
