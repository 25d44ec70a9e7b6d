// The command lines CoreLink starts the player and IdKeeper with: the records, the writers that
// give the exact text, and the parsers the two programs read their text with.
//
// Player: "StreamPlayer.exe \t" (the program, a blank and a tab), twenty fields separated by
// single tabs, then the start part: " -1", or an application part
//   " " start_mode " \"" v1 "\"  \"" v2 "\" \"" v3 "\" \"" v4 "\" \"" v5 "\" \"" v6 "\""
// (two blanks between the first two values, one between the others; an empty value is written
// as "0"). Split, it gives 22 entries with " -1" and 28 with an application part.
//
// IdKeeper: "IdKeeper.exe \t" user name "\t" address "\t" tool port: four entries.
//
// Secrets: /proc/<pid>/cmdline is readable by every local user, the environment only by the
// same user. So the text that is actually started carries kSecretPlaceholder in place of the
// session key (field 7) and of the game-account password (value 5), and the real values travel
// in the child's environment; the child resolves them with ResolvePlayerSecrets.
#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/CommandLine.h"

namespace protocol {

inline constexpr char kPlayerProgramEntry[] = "StreamPlayer.exe";
inline constexpr char kIdKeeperProgramEntry[] = "IdKeeper.exe";
inline constexpr size_t kPlayerEntriesPlain = 22;
inline constexpr size_t kPlayerEntriesWithApplication = 28;
inline constexpr size_t kIdKeeperEntries = 4;

inline constexpr char kSecretPlaceholder[] = "********";
inline constexpr char kSessionKeyVariable[] = "OV_PLAYER_SESSION_KEY";
inline constexpr char kAccountPasswordVariable[] = "OV_PLAYER_ACCOUNT_PASSWORD";
// The folder CoreLink made the player's pipes in (platform::PipeFolder), handed over in the
// player's environment like the secrets, so the player opens the pipes where they are.
inline constexpr char kPipeFolderVariable[] = "OV_PIPE_FOLDER";
// Who started the player: "<process id> <front end's folder>" of that CoreLink. The player does
// not read it; a CoreLink of the same user finds by it the players whose CoreLink is gone (a
// player outlives a client that was killed), which nothing else could close any more.
inline constexpr char kPlayerOwnerVariable[] = "OV_PLAYER_OWNER";

// The application the player has started on the remote machine.
struct PlayerApplication {
    std::string startMode;  // a number as text; only a non-empty mode makes an application part
    std::string path;       // in the local code page
    std::string processName;
    std::string background;
    std::string account;
    std::string password;  // a secret
    std::string mark;

    bool operator==(const PlayerApplication& o) const {
        return startMode == o.startMode && path == o.path && processName == o.processName &&
               background == o.background && account == o.account && password == o.password && mark == o.mark;
    }
};

// The twenty fields, numbered as on the command line, and the start part.
struct PlayerCommandLine {
    int centport = 0;                              // 1
    int videoport = 0;                             // 2
    int audioport = 0;                             // 3
    int speedPort = 0;                             // 4: the delay and message service
    int cursorport = 0;                            // 5
    std::string address;                           // 6: the machine's dotted IPv4 address
    std::string sessionKey;                        // 7: a secret
    int fullScreen = 0;                            // 8
    int frameRateCode = 0;                         // 9
    int hevcRequest = 0;                           // 10
    int hwDecode = 0;                              // 11
    int tcpvideoport = 0;                          // 12
    int protocolCode = 0;                          // 13
    int bitrateMode = 0;                           // 14
    int extraValue = 0;                            // 15
    int appMode = 0;                               // 16
    int displayMode = 0;                           // 17
    int protocol = 0;                              // 18: CoreLink writes the protocol into 13 and 18 alike
    int operport = 0;                              // 19
    int tcpcentport = 0;                           // 20
    std::optional<PlayerApplication> application;  // none: the start part " -1"

    bool operator==(const PlayerCommandLine& o) const {
        return centport == o.centport && videoport == o.videoport && audioport == o.audioport &&
               speedPort == o.speedPort && cursorport == o.cursorport && address == o.address &&
               sessionKey == o.sessionKey && fullScreen == o.fullScreen && frameRateCode == o.frameRateCode &&
               hevcRequest == o.hevcRequest && hwDecode == o.hwDecode && tcpvideoport == o.tcpvideoport &&
               protocolCode == o.protocolCode && bitrateMode == o.bitrateMode && extraValue == o.extraValue &&
               appMode == o.appMode && displayMode == o.displayMode && protocol == o.protocol &&
               operport == o.operport && tcpcentport == o.tcpcentport && application == o.application;
    }
};

// Inline writes the secrets into the text; Placeholder writes kSecretPlaceholder in their place.
enum class SecretForm { Inline, Placeholder };

namespace detail {

inline std::string ValueOrZero(const std::string& value) { return value.empty() ? "0" : value; }

}  // namespace detail

inline std::string WritePlayerCommandLine(const PlayerCommandLine& line, SecretForm form) {
    const bool inline_ = form == SecretForm::Inline;
    const std::string fields[20] = {std::to_string(line.centport),
                                    std::to_string(line.videoport),
                                    std::to_string(line.audioport),
                                    std::to_string(line.speedPort),
                                    std::to_string(line.cursorport),
                                    line.address,
                                    inline_ ? line.sessionKey : kSecretPlaceholder,
                                    std::to_string(line.fullScreen),
                                    std::to_string(line.frameRateCode),
                                    std::to_string(line.hevcRequest),
                                    std::to_string(line.hwDecode),
                                    std::to_string(line.tcpvideoport),
                                    std::to_string(line.protocolCode),
                                    std::to_string(line.bitrateMode),
                                    std::to_string(line.extraValue),
                                    std::to_string(line.appMode),
                                    std::to_string(line.displayMode),
                                    std::to_string(line.protocol),
                                    std::to_string(line.operport),
                                    std::to_string(line.tcpcentport)};

    std::string text = std::string(kPlayerProgramEntry) + " \t";
    for (size_t i = 0; i < 20; ++i) {
        if (i > 0) text += '\t';
        text += fields[i];
    }
    if (!line.application) return text + " -1";

    const PlayerApplication& app = *line.application;
    using detail::ValueOrZero;
    const std::string password = inline_ ? ValueOrZero(app.password) : kSecretPlaceholder;
    return text + " " + app.startMode + " \"" + ValueOrZero(app.path) + "\"  \"" +
           ValueOrZero(app.processName) + "\" \"" + ValueOrZero(app.background) + "\" \"" +
           ValueOrZero(app.account) + "\" \"" + password + "\" \"" + ValueOrZero(app.mark) + "\"";
}

// What the child's environment must hold for the Placeholder form: each secret as the Inline
// text would carry it.
inline std::vector<std::pair<std::string, std::string>> PlayerSecretVariables(const PlayerCommandLine& line) {
    std::vector<std::pair<std::string, std::string>> variables{{kSessionKeyVariable, line.sessionKey}};
    if (line.application) {
        variables.emplace_back(kAccountPasswordVariable, detail::ValueOrZero(line.application->password));
    }
    return variables;
}

// The name of the first value that would not split back as one entry equal to itself, which
// would shift every field after it; none when the line is safe to write.
inline std::optional<std::string_view> FirstUnsafeValue(const PlayerCommandLine& line) {
    if (!IsSafeBareValue(line.address)) return "address";
    if (!IsSafeBareValue(line.sessionKey)) return "session_key";
    if (!line.application) return std::nullopt;
    const PlayerApplication& app = *line.application;
    if (!IsSafeBareValue(app.startMode)) return "start_mode";
    const std::pair<std::string_view, const std::string*> quoted[] = {
        {"g_path", &app.path},
        {"process_name", &app.processName},
        {"server_background_pic", &app.background},
        {"steam_account", &app.account},
        {"steam_password", &app.password},
        {"g_mark", &app.mark}};
    for (const auto& [name, value] : quoted) {
        if (!IsSafeQuotedValue(*value)) return name;
    }
    return std::nullopt;
}

// The player's reading of its command line: none with fewer than 22 entries. Numbers read as
// the C run time reads them; a start mode below 0 means no application, and application
// values that are missing stay empty. Placeholders are kept (see ResolvePlayerSecrets).
inline std::optional<PlayerCommandLine> ParsePlayerCommandLine(std::string_view text) {
    const std::vector<std::string> e = SplitCommandLine(text);
    if (e.size() < kPlayerEntriesPlain) return std::nullopt;
    PlayerCommandLine line;
    line.centport = LeadingInt(e[1]);
    line.videoport = LeadingInt(e[2]);
    line.audioport = LeadingInt(e[3]);
    line.speedPort = LeadingInt(e[4]);
    line.cursorport = LeadingInt(e[5]);
    line.address = e[6];
    line.sessionKey = e[7];
    line.fullScreen = LeadingInt(e[8]);
    line.frameRateCode = LeadingInt(e[9]);
    line.hevcRequest = LeadingInt(e[10]);
    line.hwDecode = LeadingInt(e[11]);
    line.tcpvideoport = LeadingInt(e[12]);
    line.protocolCode = LeadingInt(e[13]);
    line.bitrateMode = LeadingInt(e[14]);
    line.extraValue = LeadingInt(e[15]);
    line.appMode = LeadingInt(e[16]);
    line.displayMode = LeadingInt(e[17]);
    line.protocol = LeadingInt(e[18]);
    line.operport = LeadingInt(e[19]);
    line.tcpcentport = LeadingInt(e[20]);
    if (LeadingInt(e[21]) >= 0) {
        PlayerApplication app;
        app.startMode = e[21];
        std::string* values[] = {&app.path,    &app.processName, &app.background,
                                 &app.account, &app.password,    &app.mark};
        for (size_t i = 0; i < 6 && 22 + i < e.size(); ++i) *values[i] = e[22 + i];
        line.application = std::move(app);
    }
    return line;
}

// Puts the real secrets in place of their placeholders, looking the variables up with lookup
// (the process environment by default). False when a placeholder's variable is missing; that
// placeholder is then left as it is.
inline bool ResolvePlayerSecrets(PlayerCommandLine& line,
                                 const std::function<const char*(const char*)>& lookup = std::getenv) {
    bool resolved = true;
    auto resolve = [&](std::string& value, const char* variable) {
        if (value != kSecretPlaceholder) return;
        if (const char* secret = lookup(variable)) {
            value = secret;
        } else {
            resolved = false;
        }
    };
    resolve(line.sessionKey, kSessionKeyVariable);
    if (line.application) resolve(line.application->password, kAccountPasswordVariable);
    return resolved;
}

struct IdKeeperCommandLine {
    std::string userName;
    std::string address;  // the machine's dotted IPv4 address
    int toolPort = 0;
};

inline std::string WriteIdKeeperCommandLine(const IdKeeperCommandLine& line) {
    return std::string(kIdKeeperProgramEntry) + " \t" + line.userName + "\t" + line.address + "\t" +
           std::to_string(line.toolPort);
}

inline std::optional<std::string_view> FirstUnsafeValue(const IdKeeperCommandLine& line) {
    if (!IsSafeBareValue(line.userName)) return "userName";
    if (!IsSafeBareValue(line.address)) return "address";
    return std::nullopt;
}

// IdKeeper's reading: exactly four entries, or none.
inline std::optional<IdKeeperCommandLine> ParseIdKeeperCommandLine(std::string_view text) {
    const std::vector<std::string> e = SplitCommandLine(text);
    if (e.size() != kIdKeeperEntries) return std::nullopt;
    return IdKeeperCommandLine{e[1], e[2], LeadingInt(e[3])};
}

}  // namespace protocol
