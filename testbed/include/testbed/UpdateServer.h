#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/NamedPipe.h"

namespace testbed {

// The maker's update server on 127.0.0.1: it reads each connection's messages (6-byte header:
// body length u32 LE, tag 0x0A02 LE), answers the version request 02 01 00 with the scripted
// version and notes, and records every byte a connection sent until the client closed it.
class UpdateServer {
  public:
    enum class Behaviour {
        Answer,
        Silent,           // reads, never answers
        AnnounceZero,     // a header announcing 0 body bytes
        AnnounceTooMany,  // a header announcing 1 MiB, then the normal body
        LengthsPastBody,  // the version's length runs past the body
        CloseMidBody,     // half the body, then the connection closes
        WrongTag,         // the reply header carries another tag
    };

    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    uint16_t Port() const { return port_; }
    void SetAnswer(std::string version, std::string notes, uint8_t flag = 0);
    void SetBehaviour(Behaviour behaviour);

    // The bytes of each finished connection (the client closed it), in order.
    std::vector<std::string> Connections() const;
    bool WaitForConnections(size_t count, std::chrono::milliseconds timeout) const;

    // The reply body the server sends for a version and notes.
    static std::string ReplyBody(const std::string& version, const std::string& notes, uint8_t flag);

  private:
    void Serve();
    void Handle(int client);

    int listener_ = -1;
    uint16_t port_ = 0;
    platform::PipeCancel stop_;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string version_ = "6.2.3.0";
    std::string notes_;
    uint8_t flag_ = 0;
    Behaviour behaviour_ = Behaviour::Answer;
    std::vector<std::string> connections_;
};

}  // namespace testbed
