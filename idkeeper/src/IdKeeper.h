// IdKeeper: tells the remote machine of a session who is using it. Started with the user name,
// the machine's dotted IPv4 address and its tool port, it sends one enciphered identity record
// over TCP, waits two seconds, and ends; what it did shows only in its log file.
//
// Wire format, integers little-endian:
//   0-3  u32  length of the Base64 text + 1
//   4-5  u16  0x0A02, the message tag
//   6-   the Base64 text (standard alphabet, padded, no line breaks) of the AES-128-CBC
//        ciphertext (PKCS#7 padding, key = IV = MD5 of the pass phrase) of the JSON record,
//        then one NUL byte.
// The pass phrase and the app key in the record are the deployment's ("idKeeperPassPhrase",
// "idKeeperAppKey"), read from the deployment file CoreLink reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/LogFile.h"

namespace idkeeper {

inline constexpr uint16_t kReportTag = 0x0A02;

struct Keys {
    std::string passPhrase;
    std::string appKey;
};

// $OV_DEPLOYMENT, else "deployment.json" beside the program.
std::string DeploymentFilePath();
// False with a reason when the file cannot be read or lacks one of the two keys.
bool LoadKeys(const std::string& path, Keys& keys, std::string& error);
// The same over the file's text: false with a reason for text that is not a JSON object
// holding both keys, however it is malformed.
bool ReadKeys(const std::string& json, Keys& keys, std::string& error);

using Clock = std::function<std::chrono::system_clock::time_point()>;

// "%04d-%02d-%02d %02d:%02d:%02d %3d": the date, time and milliseconds at UTC+8.
std::string LogStamp(std::chrono::system_clock::time_point when);

// The log: each line "[stamp] message\n", the message cut at 1023 bytes, the file opened for
// each line, readable by its user alone and kept under the logs' size cap. When it cannot be
// opened the line is lost and stdout says so.
class Log {
  public:
    Log(std::string path, Clock clock) : file_(std::move(path)), clock_(std::move(clock)) {}
    // Starts the file empty.
    bool Create() const;
    void Write(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  private:
    platform::LogFile file_;
    Clock clock_;
};

// "IdKeeper.log" in the front end's folder of the per-user data folder, beside the other logs
// (the folder is made when missing); empty when there is no such folder.
std::string DefaultLogPath();

// The JSON record (tab indentation, keys in sorted order) that names the user.
std::string UserIdRecord(const std::string& userName, const std::string& appKey);
// The record enciphered and Base64-encoded; empty when it could not be enciphered.
std::string EncipherReport(const std::string& json, const std::string& passPhrase);
// The bytes sent: the header, the Base64 text and its NUL.
std::vector<uint8_t> FrameReport(const std::string& base64);

struct Options {
    std::string logPath;         // empty: DefaultLogPath()
    std::string deploymentPath;  // empty: DeploymentFilePath()
    Clock clock = [] { return std::chrono::system_clock::now(); };
    std::chrono::milliseconds linger{2000};  // after sending, before closing
};

// The program, given the entries of its command line (entry 0 the program). Exactly four
// entries send the report; any other count logs "ERROR:argc != 4 !!!". Always returns 0.
int Run(const std::vector<std::string>& entries, const Options& options);

}  // namespace idkeeper
