/*
 * Runs one report: Run empties the log, requires exactly four command-line entries, loads the two
 * deployment keys, connects to the given address and port, and hands the socket to SendReport,
 * which sends one framed message. SendReport builds the record with Record, enciphers and
 * Base64-encodes it with EncipherReport, then adds the six-byte header and trailing NUL with
 * FrameReport. ReadKeys turns every parse failure, including a thrown exception, into an error
 * string. Failures go to the log, not to the caller, and Run returns 0 on every path.
 */
#include "IdKeeper.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "ciphers/AesCipher.h"
#include "platform/DataFolder.h"
#include "platform/Process.h"
#include "protocol/CommandLine.h"

namespace idkeeper {
namespace {

// This size includes the terminating NUL, so vsnprintf keeps at most 1023 bytes of any longer
// message.
constexpr size_t kLogMessageSize = 1024;
constexpr char kMaskedAppKey[] = "***";

// The client the record names.
constexpr char kPartnerCode[] = "3346183777";
constexpr char kChannel[] = "orvik_pc";
constexpr char kAppVersion[] = "6.2.2.26";
constexpr char kMemberShipLevel[] = "0";
constexpr char kProductCode[] = "MY_nlpvxewAhha";

// isStartGame is the only integer member; the other seven are strings. The writer emits keys in
// sorted order, so "appVersion" comes before "appkey" because 'V' sorts before 'k'.
Json::Value Record(const std::string& userName, const std::string& appKey) {
    Json::Value record(Json::objectValue);
    record["uuid"] = userName;
    record["partnerCode"] = kPartnerCode;
    record["appkey"] = appKey;
    record["channel"] = kChannel;
    record["appVersion"] = kAppVersion;
    record["memberShipLevel"] = kMemberShipLevel;
    record["productCode"] = kProductCode;
    record["isStartGame"] = 0;
    return record;
}

// send may take fewer bytes than asked, so the loop advances past each partial write. A return of
// 0 or -1 stops with false and leaves the rest unsent. MSG_NOSIGNAL makes a closed peer produce an
// error return instead of a SIGPIPE.
bool SendAll(int socket, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// A TCP connection to the machine's tool port; -1 when it cannot be made.
int Connect(const std::string& address, int port, const Log& log) {
    // Sockets need no start-up here and their version is the one asked for; the log keeps
    // the lines the report's readers look for.
    log.Write("初始化套接字库成功！\n");
    log.Write("套接字库版本正确！！\n");
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection is tried only when the socket exists and the address parses as dotted IPv4. A
    // host name or a malformed address takes the failure path, where the descriptor is closed.
    if (fd >= 0 && inet_pton(AF_INET, address.c_str(), &peer.sin_addr) == 1 &&
        connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        log.Write("服务器连接成功！\n");
        return fd;
    }
    log.Write("服务器连接失败！\n");
    if (fd >= 0) close(fd);
    return -1;
}

// socket may be -1 after a failed Connect. The report is still built and logged, but nothing is
// sent and "Send Data Success!!" is not written.
void SendReport(int socket, const std::string& userName, const Keys& keys, const Log& log) {
    // The app key is a secret of the deployment: what is shown carries a mask in its place.
    Json::StreamWriterBuilder writer;
    // The record is written twice, once with the mask for stdout and the log and once with the
    // real key for enciphering, so the real key reaches only the cipher.
    const std::string shown = Json::writeString(writer, Record(userName, kMaskedAppKey));
    std::printf("json\n%s\n", shown.c_str());
    const std::string json = Json::writeString(writer, Record(userName, keys.appKey));
    log.Write("write success!!!, cc=%s\n", shown.c_str());

    const std::string base64 = EncipherReport(json, keys.passPhrase);
    // An empty result is EncipherReport's only failure signal, so nothing is framed or sent.
    if (base64.empty()) {
        log.Write("ERROR:encrypt failed, nothing sent\n");
        return;
    }
    log.Write("encrypt success!!!\n");
    // This is the same value FrameReport puts in the header, because it counts the NUL: 236 Base64
    // characters give 237.
    const int length = static_cast<int>(base64.size()) + 1;
    log.Write("_base64= %s, len+1=%d\n", base64.c_str(), length);

    const std::vector<uint8_t> frame = FrameReport(base64);
    // The header goes first, then the rest. Short-circuiting means a failed header write sends no
    // body.
    const bool sent = socket >= 0 && SendAll(socket, frame.data(), 6) &&
                      SendAll(socket, frame.data() + 6, frame.size() - 6);
    log.Write("_base64= %s, len+1=%d\n", base64.c_str(), length);
    if (sent) log.Write("Send Data Success!!\n");
}

}  // namespace

// A set but empty OV_DEPLOYMENT falls back to the file beside the program. The function's own
// address is what ProgramBeside is given to find the program.
std::string DeploymentFilePath() {
    if (const char* path = std::getenv("OV_DEPLOYMENT"); path && *path) return path;
    return platform::ProgramBeside(reinterpret_cast<const void*>(&DeploymentFilePath), "deployment.json");
}

// The whole file is read in binary mode, so ReadKeys sees its exact bytes. A path that cannot be
// opened gives "cannot read <path>".
bool LoadKeys(const std::string& path, Keys& keys, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return ReadKeys(text.str(), keys, error);
}

// The checks run in order: parse, then object, then each key in the listed order. The first
// failure sets error and returns.
bool ReadKeys(const std::string& json, Keys& keys, std::string& error) {
    Json::Value document;
    std::string parseError;
    try {
        // The reader throws rather than reports when the file nests deeper than its stack limit.
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader->parse(json.data(), json.data() + json.size(), &document, &parseError)) {
            error = "not JSON: " + parseError;
            return false;
        }
    } catch (const Json::Exception& e) {
        error = std::string("not JSON: ") + e.what();
        return false;
    }
    if (!document.isObject()) {
        error = "not a JSON object";
        return false;
    }
    // A missing or non-object "keys" section makes every lookup see a null value, so
    // idKeeperPassPhrase, the first name, is the one reported missing.
    const Json::Value& section = document["keys"];
    for (const auto& [name, value] :
         {std::pair{"idKeeperPassPhrase", &keys.passPhrase}, {"idKeeperAppKey", &keys.appKey}}) {
        const Json::Value& text = section.isObject() ? section[name] : Json::Value();
        // Non-string values and empty strings both count as missing. A true return therefore
        // always leaves both keys non-empty, which the fuzz target checks.
        if (!text.isString() || text.asString().empty()) {
            error = std::string("missing keys.") + name;
            return false;
        }
        *value = text.asString();
    }
    return true;
}

// Eight hours are added before gmtime_r, so the stamp is UTC+8 whatever the local zone is. The
// milliseconds field uses %3d, so 45 prints as " 45" with a space, not a zero.
std::string LogStamp(std::chrono::system_clock::time_point when) {
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 + 8 * 3600);
    std::tm t{};
    gmtime_r(&seconds, &t);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d %3d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
    return stamp;
}

// Run calls this first, so each run's log holds only that run's lines.
bool Log::Create() const { return file_.Clear(); }

void Log::Write(const char* format, ...) const {
    char message[kLogMessageSize];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    // Write appends a newline after the message. A message that already ends in "\n", as Connect's
    // do, is therefore followed by an empty line.
    if (!file_.Append("[" + LogStamp(clock_()) + "] " + message + "\n"))
        std::fputs("write file error!\n", stdout);
}

std::string DefaultLogPath() {
    const std::string folder = platform::MakeClientShellFolder();
    // An empty folder gives an empty path rather than "/IdKeeper.log" at the root.
    return folder.empty() ? folder : folder + "/IdKeeper.log";
}

std::string UserIdRecord(const std::string& userName, const std::string& appKey) {
    return Json::writeString(Json::StreamWriterBuilder(), Record(userName, appKey));
}

std::string EncipherReport(const std::string& json, const std::string& passPhrase) {
    AesCipher cipher;
    const uint8_t* cipherText = nullptr;
    const uint64_t length =
        cipher.setKey(passPhrase) ? cipher.encrypt(json.data(), json.size(), &cipherText) : 0;
    if (length == 0) return std::string();
    const char* text = nullptr;
    const uint64_t characters = cipher.base64Encode(cipherText, length, &text);
    return std::string(text, characters);
}

std::vector<uint8_t> FrameReport(const std::string& base64) {
    const uint32_t length = static_cast<uint32_t>(base64.size() + 1);
    // The vector starts zero-filled, so the last byte is still 0 after the copy and forms the NUL.
    std::vector<uint8_t> frame(6 + length, 0);
    // Little-endian, low byte first: a length of 237 becomes ED 00 00 00.
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(length >> (8 * i));
    frame[4] = static_cast<uint8_t>(kReportTag & 0xFF);
    frame[5] = static_cast<uint8_t>(kReportTag >> 8);
    std::copy(base64.begin(), base64.end(), frame.begin() + 6);  // the NUL is already there
    return frame;
}

// Run creates the log before checking the entry count, so even a wrong count is recorded. It loads
// the keys before connecting, so a bad deployment file never opens a connection. A failed
// connection still goes through SendReport with -1.
int Run(const std::vector<std::string>& entries, const Options& options) {
    const Log log(options.logPath.empty() ? DefaultLogPath() : options.logPath, options.clock);
    if (!log.Create()) std::fputs("error! ", stdout);
    // Entry 0 is the program, then the user name, the address and the port.
    if (entries.size() != 4) {
        log.Write("ERROR:argc != 4 !!!");
        return 0;
    }
    log.Write("Enter IdKeeper.");

    Keys keys;
    std::string error;
    if (!LoadKeys(options.deploymentPath.empty() ? DeploymentFilePath() : options.deploymentPath, keys,
                  error)) {
        log.Write("ERROR:deployment %s", error.c_str());
        return 0;
    }
    const int socket = Connect(entries[2], protocol::LeadingInt(entries[3]), log);
    SendReport(socket, entries[1], keys, log);
    // The sleep happens even when no connection was made; options.linger sets how long.
    std::this_thread::sleep_for(options.linger);
    if (socket >= 0) close(socket);
    return 0;
}

}  // namespace idkeeper
