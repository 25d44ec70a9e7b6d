// The remote machine's audio port: learns the player's address from its "PING" registration
// (only one that carries the session's channel token counts), encodes a stereo sine tone at
// 48 kHz with Opus as one coupled stream, and sends it in 10 ms packets, one every 10 ms.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct OpusMSEncoder;

namespace testbed {

constexpr int kAudioPacketHeader = 16;
constexpr int kAudioFrameSamples = 480;  // per channel: 10 ms at 48 kHz

struct AudioRegistration {
    std::vector<uint8_t> bytes;
    bool tokenMatches = false;
    uint16_t fromPort = 0;
};

// The 14 registration bytes a player with that token sends: "PING" and the token's first 10
// characters, zero bytes where it is shorter.
std::vector<uint8_t> ExpectedAudioRegistration(const std::string& channelToken);
// An audio datagram: the 16-bit little-endian sequence at 0, kind 1 at 7, the packet from 16.
std::vector<uint8_t> AudioDatagram(uint16_t sequence, const std::vector<uint8_t>& opus);

// Encodes a continuous stereo tone, 10 ms per packet.
class ToneEncoder {
  public:
    explicit ToneEncoder(double hz, double amplitude = 0.3);
    ~ToneEncoder();
    ToneEncoder(const ToneEncoder&) = delete;
    ToneEncoder& operator=(const ToneEncoder&) = delete;
    // The next packet; empty when encoding failed.
    std::vector<uint8_t> Next();

  private:
    OpusMSEncoder* encoder_ = nullptr;
    double hz_;
    double amplitude_;
    int64_t sample_ = 0;
};

class MachineAudio {
  public:
    explicit MachineAudio(std::string channelToken, double toneHz = 440.0);
    ~MachineAudio();
    MachineAudio(const MachineAudio&) = delete;
    MachineAudio& operator=(const MachineAudio&) = delete;

    // Binds an ephemeral port on 127.0.0.1 and starts the thread; true at once when it runs.
    // False when it cannot.
    bool Start();
    // Joins the thread and closes the port (then 0); the record stays. Idempotent.
    void Stop();
    uint16_t Port() const { return port_; }

    std::vector<AudioRegistration> Registrations() const;
    // The player's port, once a registration with the right token arrived.
    std::optional<uint16_t> PlayerPort() const;
    bool WaitForPlayer(int timeoutMs) const;

    // Sends `packets` more tone packets, one every 10 ms, once the player is known.
    void Play(int packets);
    // While on, the tone goes out without end, one packet every 10 ms, to whichever player
    // registered last.
    void PlayContinuously(bool on);
    bool PlayingContinuously() const;
    void SetNextSequence(uint16_t sequence);
    int PacketsSent() const;
    bool WaitSent(int total, int timeoutMs) const;
    // Sends one datagram to the player at once; false before it registered.
    bool SendDatagram(const std::vector<uint8_t>& datagram);

  private:
    void Loop();
    void Receive();
    void SendDue();

    const std::string token_;
    ToneEncoder tone_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<AudioRegistration> registrations_;
    std::optional<uint16_t> playerPort_;
    int pending_ = 0;
    bool continuous_ = false;
    int sent_ = 0;
    uint16_t sequence_ = 0;
};

}  // namespace testbed
