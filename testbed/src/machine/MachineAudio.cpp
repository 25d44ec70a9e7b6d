/*
 * Serves the machine's side of the audio stream on a loopback UDP socket. A player registers by
 * sending a 14-byte datagram that carries the channel token, and the port it came from becomes the
 * destination. A background thread polls for registrations. At most every 10 ms it encodes the
 * next frame of a sine tone with Opus and sends it with a 16-bit sequence number. Callers ask for
 * a number of packets or for continuous play, then wait on a condition variable for a player or
 * for a count of sent packets; all shared state lives under one mutex.
 */
#include "testbed/MachineAudio.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <opus_multistream.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "machine/Wire.h"

namespace testbed {

namespace {

constexpr int kChannels = 2;
constexpr int kRate = 48000;
constexpr int kRegistrationSize = 14;
// Leaves room for the audio header so that a whole datagram fits in 1500 bytes, the size of the
// receive buffer below.
constexpr int kMaxOpus = 1500 - kAudioPacketHeader;
constexpr auto kPacketSpacing = std::chrono::milliseconds(10);

}  // namespace

// Builds the 14 bytes a player must send: four fixed marker bytes, then the token's first ten
// bytes. A 3-byte token is followed by seven zeros, and a longer token is cut at ten bytes.
std::vector<uint8_t> ExpectedAudioRegistration(const std::string& channelToken) {
    std::vector<uint8_t> bytes = {'P', 'I', 'N', 'G'};
    for (size_t i = 0; i < 10; ++i) bytes.push_back(i < channelToken.size() ? channelToken[i] : 0);
    return bytes;
}

// Writes the sequence with wire::PutU16 at offset 0 and sets byte 7 to 1. The other header bytes
// stay zero, and the Opus payload starts at kAudioPacketHeader.
std::vector<uint8_t> AudioDatagram(uint16_t sequence, const std::vector<uint8_t>& opus) {
    std::vector<uint8_t> datagram(kAudioPacketHeader + opus.size(), 0);
    wire::PutU16(datagram.data(), sequence);
    datagram[7] = 1;
    std::copy(opus.begin(), opus.end(), datagram.begin() + kAudioPacketHeader);
    return datagram;
}

// Creates one 48 kHz multistream encoder with a single coupled stereo stream. On any creation
// error encoder_ stays null, and Next then yields only empty packets.
ToneEncoder::ToneEncoder(double hz, double amplitude) : hz_(hz), amplitude_(amplitude) {
    static const unsigned char kMapping[kChannels] = {0, 1};
    int error = OPUS_OK;
    encoder_ =
        opus_multistream_encoder_create(kRate, kChannels, 1, 1, kMapping, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK) encoder_ = nullptr;
}

ToneEncoder::~ToneEncoder() {
    if (encoder_) opus_multistream_encoder_destroy(encoder_);
}

// Each call renders the next kAudioFrameSamples of the sine, continuing from sample_, so
// consecutive packets join without a phase jump. Both channels carry the same value scaled to 16
// bits, so amplitude 0.5 peaks at 16383. An encode error gives an empty vector.
std::vector<uint8_t> ToneEncoder::Next() {
    if (!encoder_) return {};
    opus_int16 pcm[kAudioFrameSamples * kChannels];
    for (int i = 0; i < kAudioFrameSamples; ++i, ++sample_) {
        double value = amplitude_ * std::sin(2 * M_PI * hz_ * static_cast<double>(sample_) / kRate);
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<opus_int16>(value * 32767);
    }
    std::vector<uint8_t> packet(kMaxOpus);
    int n = opus_multistream_encode(encoder_, pcm, kAudioFrameSamples, packet.data(), kMaxOpus);
    if (n <= 0) return {};
    packet.resize(static_cast<size_t>(n));
    return packet;
}

MachineAudio::MachineAudio(std::string channelToken, double toneHz)
    : token_(std::move(channelToken)), tone_(toneHz) {}

MachineAudio::~MachineAudio() { Stop(); }

// Binding loopback port 0 lets the system pick a free port, which getsockname then reports. A call
// while the thread is running does nothing. Any failure closes the socket and returns false.
bool MachineAudio::Start() {
    if (thread_.joinable()) return true;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return false;
    }
    port_ = ntohs(address.sin_port);
    stop_ = false;
    thread_ = std::thread(&MachineAudio::Loop, this);
    return true;
}

// The loop checks stop_ after each poll of at most 2 ms, so the join returns quickly. The socket
// is closed only after the thread has ended.
void MachineAudio::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    port_ = 0;
}

// Each pass waits up to 2 ms for registrations, then sends at most one packet. The next packet is
// due 10 ms after this pass, so spacing is measured from each attempt, not from a fixed grid.
void MachineAudio::Loop() {
    auto nextSend = std::chrono::steady_clock::now();
    while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 2) > 0) Receive();
        auto now = std::chrono::steady_clock::now();
        if (now >= nextSend) {
            SendDue();
            nextSend = now + kPacketSpacing;
        }
    }
}

// Every datagram is recorded, matching or not. Only an exact 14-byte match sets the player port,
// and a later match from another port replaces it.
void MachineAudio::Receive() {
    uint8_t buffer[1500];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n =
        recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) return;
    AudioRegistration registration;
    registration.bytes.assign(buffer, buffer + n);
    registration.fromPort = ntohs(from.sin_port);
    registration.tokenMatches =
        n == kRegistrationSize && registration.bytes == ExpectedAudioRegistration(token_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (registration.tokenMatches) playerPort_ = registration.fromPort;
    registrations_.push_back(std::move(registration));
    changed_.notify_all();
}

// The sequence is read under the lock, but encoding and sending run without it. If either fails,
// nothing is counted and a pending packet is tried again on the next tick, though the tone has
// already moved on by one frame.
void MachineAudio::SendDue() {
    uint16_t sequence;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if ((pending_ == 0 && !continuous_) || !playerPort_) return;
        sequence = sequence_;
    }
    std::vector<uint8_t> packet = tone_.Next();
    if (packet.empty() || !SendDatagram(AudioDatagram(sequence, packet))) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ > 0) --pending_;
    ++sent_;
    // Wraps from 65535 to 0.
    sequence_ = static_cast<uint16_t>(sequence_ + 1);
    changed_.notify_all();
}

bool MachineAudio::SendDatagram(const std::vector<uint8_t>& datagram) {
    std::optional<uint16_t> port = PlayerPort();
    if (!port) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(*port);
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(datagram.size());
}

std::vector<AudioRegistration> MachineAudio::Registrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_;
}

std::optional<uint16_t> MachineAudio::PlayerPort() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return playerPort_;
}

bool MachineAudio::WaitForPlayer(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return playerPort_.has_value(); });
}

// Requests add up. Packets go out only once a player port is known, and continuous mode sends
// whatever the count.
void MachineAudio::Play(int packets) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += packets;
}

void MachineAudio::PlayContinuously(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    continuous_ = on;
}

bool MachineAudio::PlayingContinuously() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return continuous_;
}

void MachineAudio::SetNextSequence(uint16_t sequence) {
    std::lock_guard<std::mutex> lock(mutex_);
    sequence_ = sequence;
}

int MachineAudio::PacketsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

// sent_ is not reset by Start or Stop, so total counts packets since construction.
bool MachineAudio::WaitSent(int total, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sent_ >= total; });
}

}  // namespace testbed
