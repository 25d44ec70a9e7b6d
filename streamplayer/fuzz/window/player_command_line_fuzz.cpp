// Reads arbitrary bytes as the player's start: the command-line text up to the first NUL, then
// NUL-separated values that answer, in turn, each environment variable the reader asks for (its
// secrets). The reader either refuses with the parameter box or fills the block so that every
// text field ends within its buffer and every number is one the session can use.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/PlayerParams.h"
#include "window/MainWindow.h"

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

template <size_t N>
bool Terminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

template <size_t N>
void Fill(char (&field)[N]) {
    std::memset(field, 'A', N);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view commandLine = input.substr(0, nul);
    std::vector<std::string> values;
    for (size_t at = nul; at != std::string_view::npos && at < input.size();) {
        const size_t next = input.find('\0', at + 1);
        values.emplace_back(input.substr(at + 1, next == std::string_view::npos ? next : next - at - 1));
        at = next;
    }
    // Each variable gets the next value the first time it is asked for; none once they run out.
    std::map<std::string, const char*> environment;
    size_t handedOut = 0;
    const SecretLookup lookup = [&](const char* name) -> const char* {
        auto found = environment.find(name);
        if (found == environment.end()) {
            found = environment.emplace(name, handedOut < values.size() ? values[handedOut].c_str() : nullptr)
                        .first;
            ++handedOut;
        }
        return found->second;
    };

    PlayerParams params{};
    params.screenWidth = 1920;
    params.screenHeight = 1080;
    Fill(params.externIp);
    Fill(params.sessionKey);
    Fill(params.startPaths);
    Fill(params.startNames);
    Fill(params.szBkg);
    Fill(params.szSteamAccount);
    Fill(params.szSteamPassword);
    Fill(params.szGameMark);
    const StartupBox* box = ReadPlayerCommandLine(commandLine, &params, lookup);
    if (box != nullptr) {
        Check(box == &kParameterErrorBox);
        return 0;
    }
    Check(Terminated(params.externIp) && Terminated(params.sessionKey) && Terminated(params.startPaths) &&
          Terminated(params.startNames) && Terminated(params.szBkg) && Terminated(params.szSteamAccount) &&
          Terminated(params.szSteamPassword) && Terminated(params.szGameMark));
    Check(params.startKbps == 20000 || params.startKbps == 15000 || params.startKbps == 10000 ||
          params.startKbps == 6000);
    Check(params.autoBitrate == 0 || (params.autoBitrate == 1 && params.startKbps == 15000));
    Check(params.frameRate >= 0 && params.frameRate <= 0xFFFF);
    Check(params.keyInterval == 10 && params.width == 1920 && params.height == 1080);
    if (params.startMode < 0) {
        Check(params.startPaths[0] == '\0' && params.startNames[0] == '\0' &&
              params.szSteamPassword[0] == '\0');
    }
    return 0;
}
