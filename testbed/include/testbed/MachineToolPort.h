// The remote machine's tool port: a TCP listener on 127.0.0.1 that takes one identity report
// per connection and answers nothing.
//
// A report is a 6-byte header (u32 length of the text that follows, u16 tag 0x0A02, both
// little-endian) and a NUL-terminated Base64 text of the AES-128-CBC ciphertext (PKCS#7
// padding) of a JSON record; key and IV are both the MD5 digest of the deployment's pass phrase.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

constexpr uint16_t kToolReportTag = 0x0A02;
// Longer reports are refused from their header on; a real record is a few hundred bytes.
constexpr uint32_t kMaxToolReportLength = 64 * 1024;

struct ToolReport {
    std::vector<uint8_t> bytes;  // everything the connection sent
    std::string json;            // the deciphered text, when it got that far
    // The record's members: texts as they are, any other value as its JSON text.
    std::map<std::string, std::string> fields;
    bool valid = false;
    std::string error;  // why it is not valid
};

// The Base64 text of the enciphered record, as a reporter with that pass phrase makes it.
std::string EncipherToolReport(const std::string& json, const std::string& passPhrase);
// The bytes a reporter sends for that text: the header, the text and its NUL.
std::vector<uint8_t> ToolReportMessage(const std::string& base64);
// Reads one whole message (header included) as the tool port does.
ToolReport ReadToolReport(const std::vector<uint8_t>& message, const std::string& passPhrase);

class MachineToolPort {
  public:
    explicit MachineToolPort(std::string passPhrase);
    ~MachineToolPort();
    MachineToolPort(const MachineToolPort&) = delete;
    MachineToolPort& operator=(const MachineToolPort&) = delete;

    // Listens on a fresh ephemeral port; nothing when it runs. Throws std::runtime_error when
    // it cannot.
    void Start();
    // Closes the listener and every open connection (then the port is 0) and joins the thread;
    // the reports stay. Idempotent.
    void Stop();
    uint16_t Port() const { return port_; }

    std::vector<ToolReport> Reports() const;
    // Waits until at least `count` reports arrived; false when the time-out passed first.
    bool WaitForReports(size_t count, std::chrono::milliseconds timeout) const;

  private:
    struct Connection {
        int fd = -1;
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point deadline;
    };

    void Run();
    void Accept(std::vector<Connection>& connections);
    // False when the connection is done with: its report is recorded.
    bool Read(Connection& connection);
    void Record(ToolReport report);

    const std::string passPhrase_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ToolReport> reports_;
};

}  // namespace testbed
