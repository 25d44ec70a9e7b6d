// The remote machine's repair agent: a plain websocket listener on 127.0.0.1 (the machine's
// "spare_port") that takes one text message per connection, the front end's repair request
// enciphered with the deployment's repair key (AES-128-CBC, key and IV the MD5 of the key
// text, Base64), records it, and answers with {"status":0,"msg":"repair started"} enciphered
// the same way, unless a fault is scripted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

struct RepairRequest {
    std::string message;  // the text message as received
    std::string json;     // deciphered; empty when it did not decipher
    bool valid = false;   // deciphered to a JSON object
};

class MachineRepairAgent {
  public:
    // What the agent does with the next connection's request.
    enum class Fault {
        None,
        NotBase64,   // answers a text nothing decodes from
        BadPadding,  // answers Base64 of a cipher text whose padding is wrong
        Close,       // closes the websocket without an answer
        Refuse,      // refuses the websocket upgrade
    };

    explicit MachineRepairAgent(std::string key);
    ~MachineRepairAgent();
    MachineRepairAgent(const MachineRepairAgent&) = delete;
    MachineRepairAgent& operator=(const MachineRepairAgent&) = delete;

    // Listens on a fresh ephemeral port; throws std::runtime_error when it cannot.
    void Start();
    // Closes the listener and every connection and joins the threads; the record stays.
    void Stop();
    uint16_t Port() const;

    // Faults for the next connections, in order; then the agent answers normally.
    void ScriptFaults(std::vector<Fault> faults);
    std::vector<RepairRequest> Requests() const;
    int Connections() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testbed
