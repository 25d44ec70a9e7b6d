// Started by CoreLink's launch in tests, in the role its command line names (entry 0
// "StreamPlayer.exe" or "IdKeeper.exe"). It writes what it was given to
// $OV_FAKE_RECORD_FOLDER/<role>.txt; as the player it then opens the two pipes as the player
// does, runs the script in $OV_FAKE_PLAYER_SCRIPT and records what CoreLink sends it.
//
// Record lines: "entry <i> <text>", "secret <name> <value>|(missing)", "connected",
// "recv <type> <value1> <value2>", "heartbeat <ms>", "close", "disconnected", "exit".
// Script lines:
//   send <type> <value1> <value2>              an 18-byte message
//   stats <fps> <delay> <netflow> <loss> <n>   a statistics sample cut to n payload bytes
//   text <value1> <text...>                    COMMU_IMMSG; value1 "len" is the text's length
//   raw <size>                                 size zero bytes as one message
//   sleep <ms>
//   exit                                       leave at once (CoreLink sees a disconnect)
// At the end of the script the player waits for COMMU_CLOSE (20 s at most) and leaves.
// $OV_FAKE_PLAYER_LINK_DELAY_MS delays the opening of the pipes, as the player's own start does,
// and $OV_FAKE_PLAYER_LINK_GATE holds it until that file exists, so a test decides the moment;
// SIGTERM (the close of the player's window) records "terminated" and leaves.
// A hung player: $OV_FAKE_PLAYER_HANGS "reading" links and never reads a command, "after-close"
// reads up to the close and then nothing more, and neither leaves by itself; with
// $OV_FAKE_PLAYER_IGNORES_SIGTERM set, SIGTERM records "terminate ignored" and changes nothing.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedPipe.h"
#include "protocol/PlayerCommandLine.h"
#include "protocol/PlayerPipeMessage.h"

namespace {

constexpr int kWaitMs = 20000;

std::mutex g_recordMutex;
std::string g_recordPath;

void Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    std::ofstream(g_recordPath, std::ios::app) << line << '\n';
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Send(platform::PipeConnection& pipe, const protocol::PlayerPipeMessage& message) {
    const std::vector<uint8_t> bytes = protocol::EncodePipeMessage(message);
    pipe.Write(bytes.data(), bytes.size());
}

void Leave(const char* why) {
    Record(why);
    Record("exit");
    std::_Exit(0);
}

std::string Hangs() {
    const char* hangs = std::getenv("OV_FAKE_PLAYER_HANGS");
    return hangs ? hangs : "";
}

[[noreturn]] void Hang() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void ReadCommands(platform::PipeConnection* pipe) {
    if (Hangs() == "reading") Hang();
    std::vector<uint8_t> bytes;
    for (;;) {
        if (pipe->Read(bytes, protocol::kPlayerReadLimit) != platform::PipeResult::Ok) Leave("disconnected");
        const auto message = protocol::DecodePipeMessage(bytes.data(), bytes.size());
        if (!message) continue;
        if (message->type == protocol::COMMU_HEARTBEAT) {
            Record("heartbeat " + std::to_string(NowMs()));
        } else {
            Record("recv " + std::to_string(message->type) + " " + std::to_string(message->value1) + " " +
                   std::to_string(message->value2));
        }
        if (message->type == protocol::COMMU_CLOSE) {
            if (Hangs() == "after-close") Hang();
            Leave("close");
        }
    }
}

void RunScript(platform::PipeConnection& pipe, const char* scriptPath) {
    std::ifstream script(scriptPath ? scriptPath : "");
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        protocol::PlayerPipeMessage message;
        if (verb == "send") {
            words >> message.type >> message.value1 >> message.value2;
            Send(pipe, message);
        } else if (verb == "stats") {
            protocol::PsTrackData sample;
            size_t bytes = 0;
            words >> sample.fps >> sample.delay >> sample.netflow >> sample.packetLoss >> bytes;
            const auto encoded = protocol::EncodePsTrackData(sample);
            message.type = protocol::COMMU_STATS;
            message.payload.assign(encoded.begin(), encoded.begin() + std::min(bytes, encoded.size()));
            Send(pipe, message);
        } else if (verb == "text") {
            std::string value1, text;
            words >> value1;
            std::getline(words >> std::ws, text);
            message.type = protocol::COMMU_IMMSG;
            message.value1 = value1 == "len" ? static_cast<int32_t>(text.size()) : std::atoi(value1.c_str());
            message.payload.assign(text.begin(), text.end());
            Send(pipe, message);
        } else if (verb == "raw") {
            size_t size = 0;
            words >> size;
            const std::vector<uint8_t> bytes(size, 0);
            pipe.Write(bytes.data(), bytes.size());
        } else if (verb == "sleep") {
            int ms = 0;
            words >> ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        } else if (verb == "exit") {
            Leave("script exit");
        }
    }
}

// Takes SIGTERM on a thread of its own, where it may write the record.
void WatchTermination() {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);  // inherited by every thread started after
    const bool ignores = std::getenv("OV_FAKE_PLAYER_IGNORES_SIGTERM") != nullptr;
    std::thread([terminate, ignores] {
        int caught = 0;
        while (sigwait(&terminate, &caught) == 0) {
            if (!ignores) Leave("terminated");
            Record("terminate ignored");
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    WatchTermination();
    // A fake that outlives its test must not hold the test runner's output open.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);

    const char* folder = std::getenv("OV_FAKE_RECORD_FOLDER");
    if (argc != 2 || folder == nullptr) return 2;
    const std::vector<std::string> entries = protocol::SplitCommandLine(argv[1]);
    const bool player = !entries.empty() && entries[0] == protocol::kPlayerProgramEntry;
    g_recordPath = std::string(folder) + (player ? "/player.txt" : "/idkeeper.txt");
    for (size_t i = 0; i < entries.size(); ++i) Record("entry " + std::to_string(i) + " " + entries[i]);
    if (!player) return 0;

    for (const char* name : {protocol::kSessionKeyVariable, protocol::kAccountPasswordVariable}) {
        const char* value = std::getenv(name);
        Record(std::string("secret ") + name + " " + (value ? value : "(missing)"));
    }

    if (const char* pipeFolder = std::getenv(protocol::kPipeFolderVariable))
        platform::UsePipeFolder(pipeFolder);
    if (const char* delay = std::getenv("OV_FAKE_PLAYER_LINK_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    if (const char* gate = std::getenv("OV_FAKE_PLAYER_LINK_GATE")) {
        while (access(gate, F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::unique_ptr<platform::PipeConnection> toCoreLink, fromCoreLink;
    if (platform::OpenPipe(protocol::kPlayerToCoreLinkPipe, kWaitMs, nullptr, toCoreLink) !=
            platform::PipeResult::Ok ||
        platform::OpenPipe(protocol::kCoreLinkToPlayerPipe, kWaitMs, nullptr, fromCoreLink) !=
            platform::PipeResult::Ok) {
        Leave("pipes not opened");
    }
    Record("connected");
    std::thread reader(ReadCommands, fromCoreLink.get());
    reader.detach();  // the process ends by _Exit, from either thread
    RunScript(*toCoreLink, std::getenv("OV_FAKE_PLAYER_SCRIPT"));
    if (!Hangs().empty()) Hang();
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
    Leave("no close");
}
