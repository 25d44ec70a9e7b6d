#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testbed/PushMessages.h"
#include "testbed/TestCa.h"

namespace testbed {

// Client frames the service never sends, on demand.
enum class MalformedFrame {
    TooShort,    // 3 bytes: not even a length field
    NotBase64,   // a length field and text outside the Base64 alphabet
    BadPadding,  // a well-formed envelope whose last block does not unpad
    NotJson,     // an envelope that opens to text that is no JSON
    Oversized,   // 1 MiB of Base64 text, larger than any message a client should take
};

// What one client connection did, from its websocket upgrade on.
struct PushConnectionRecord {
    std::string user;
    bool open = true;
    std::vector<int> acks;  // the msgIds acknowledged, in order
    std::vector<std::chrono::steady_clock::time_point> heartbeats;
    std::vector<std::string> messages;  // every client message that opened, as sent
    int badFrames = 0;                  // client frames that did not open
};

// The push server on 127.0.0.1: TLS (the test CA's server certificate) and a websocket whose
// upgrade request must carry "token=" a user's push-channel token, else it is refused with
// HTTP 401. Thread-safe; Start and Stop must not race with other calls.
class PushServer {
  public:
    // The name of the user whose push-channel token this is, if any.
    using UserOfToken = std::function<std::optional<std::string>(const std::string& token)>;

    PushServer(const TestCa& ca, std::string passPhrase, UserOfToken userOfToken);
    ~PushServer();
    PushServer(const PushServer&) = delete;
    PushServer& operator=(const PushServer&) = delete;

    // Listens on a fresh ephemeral port.
    void Start();
    // Cuts every connection and joins the thread. Idempotent.
    void Stop();
    // "wss://127.0.0.1:PORT"; throws std::logic_error while stopped.
    std::string Base() const;

    // Sends a message (a JSON object; "ext":{"msgId":id} is set) on the user's newest open
    // connection. The id, or nothing when the user has no open connection.
    std::optional<int> Push(const std::string& user, const std::string& message);
    // Sends the JSON text exactly as given (no id is added); false without a connection.
    bool PushText(const std::string& user, const std::string& json);
    // A server heartbeat, {"cmd":"heart","data":{},"ext":{"msgId":id}}.
    std::optional<int> Heartbeat(const std::string& user);
    bool SendMalformed(const std::string& user, MalformedFrame kind);
    // Closes the user's open connections: with the websocket close handshake, or abruptly
    // by cutting the TCP connection.
    void Disconnect(const std::string& user, bool abrupt = false);

    // The connections upgraded since ClearRecord, in order.
    std::vector<PushConnectionRecord> Connections() const;
    // Upgrade requests refused since ClearRecord.
    int RefusedUpgrades() const;
    void ClearRecord();

    // Each waits until its condition holds (true) or the time-out passes (false). Connection
    // counts are of the user's connections since ClearRecord; the others look at the user's
    // newest one.
    bool WaitForConnections(const std::string& user, size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForAck(const std::string& user, int msgId, std::chrono::milliseconds timeout) const;
    bool WaitForHeartbeats(const std::string& user, size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForClosed(const std::string& user, std::chrono::milliseconds timeout) const;
    bool WaitForRefusals(int count, std::chrono::milliseconds timeout) const;
    bool WaitFor(const std::function<bool(const std::vector<PushConnectionRecord>&)>& done,
                 std::chrono::milliseconds timeout) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testbed
