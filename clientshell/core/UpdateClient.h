// The version check: one TCP exchange with the maker's update server, and what its answer
// means for this client. The answer only ever changes a label; nothing it says is run.
//
// Both directions carry messages of a 6-byte little-endian header (body length u32, tag
// 0x0A02) and the body. The client asks with 02 01 00, reads the reply (3 bytes, u16 length
// and the version text, u16 length and the release notes, a flag byte) and says goodbye with
// 02 00 00 before it closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/NamedPipe.h"

// The update server's answer.
struct _DATA_ {
    std::string version;
    std::string unused1;
    std::string unused2;
    std::string description;  // release notes, UTF-8 plain text
    uint8_t flag = 0;
};

// The settings menu's name for the answer.
using VersionInfo = _DATA_;

class UpdateClient {
  public:
    static constexpr uint16_t kTag = 0x0A02;
    // A longer announced body is refused unread: the answer is a version and a few lines.
    static constexpr uint32_t kMaxBody = 64 * 1024;

    struct Limits {
        int socketMs = 5000;   // connect and each send
        int replyMs = 10000;   // the reply's header, then its body
    };

    UpdateClient(std::string host, uint16_t port, Limits limits);
    // A moved client has a send lock of its own: nothing is sent while it moves.
    UpdateClient(UpdateClient&& other) noexcept
        : host_(std::move(other.host_)), port_(other.port_), limits_(other.limits_) {}
    // The deployment's server and limits.
    static UpdateClient fromDeployment();

    // Asks for the latest version. True when the server answered in full: an empty body leaves
    // the record as it was; a body that cannot be read, or whose lengths run past it, fails.
    // `cancel` cuts every wait short.
    bool queryVersion(_DATA_& record, const platform::PipeCancel* cancel = nullptr);

    // Sends the header (length of both parts) and the parts, under the send lock.
    bool sendMessage(int socket, const void* body, size_t length, const void* second = nullptr,
                     size_t secondLength = 0);
    // Reads exactly `length` bytes within `limitMs`; false on an error, the peer's close, the
    // limit or the cancel.
    bool receive(int socket, void* buffer, size_t length, int limitMs, const platform::PipeCancel* cancel);
    // Says goodbye and closes the socket.
    void disconnect(int socket);

  private:
    std::string host_;
    uint16_t port_;
    Limits limits_;
    std::mutex sendLock_;
};

// The answer in a reply body: 3 bytes, u16 length + version, u16 length + release notes, a flag
// byte. False, leaving the record as it was, when a length runs past the body.
bool parseVersionReply(const std::vector<uint8_t>& body, _DATA_& record);

// Whether `offered` is a newer version than `current`, both compared as dotted numbers
// (6.2.10.0 is newer than 6.2.3.0); a text that is not dotted numbers is never newer.
bool isNewerVersion(const std::string& current, const std::string& offered);
