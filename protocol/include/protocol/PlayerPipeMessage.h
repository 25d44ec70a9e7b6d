// The messages CoreLink and the player exchange over their two pipes, and the statistics
// sample one of them carries.
//
// A message is an 18-byte header, little-endian and packed, and an optional payload:
//   0-1   s16  type
//   2-5   s32  value1
//   6-9   s32  value2
//   10-13 s32  value3 (always 0)
//   14-17 s32  value4 (always 0)
//   18-   payload
// Each message travels as one pipe message. Bytes are written and read one by one, so the
// layout never depends on the compiler's packing or the machine's byte order.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace protocol {

// Player to CoreLink.
inline constexpr char kPlayerToCoreLinkPipe[] = "\\\\.\\Pipe\\OV_379C7B1D_F354_43EC_975B_3B8BBB7B3F5E";
// CoreLink to player.
inline constexpr char kCoreLinkToPlayerPipe[] = "\\\\.\\Pipe\\OV_DFDCC7A8_4875_496F_AD28_BE201ACF7CB5";

inline constexpr size_t kPipeHeaderSize = 18;
// The largest message each side reads whole.
inline constexpr size_t kCoreLinkReadLimit = 4096;
inline constexpr size_t kPlayerReadLimit = 1024;
// The most payload a message to CoreLink carries and still arrives.
inline constexpr size_t kCoreLinkPayloadLimit = kCoreLinkReadLimit - kPipeHeaderSize;

// The named types; receivers compare the type as a signed 16-bit number. Types 1, 2, 16 and 20
// from the player have meanings at CoreLink but the player never sends them.
enum PipeMessageType : int16_t {
    COMMU_BITRATE = 3,       // both ways: the bitrate mode / the remote machine's bitrate notice
    COMMU_IMMSG = 6,         // P->C: a text of the remote machine, value1 its length
    COMMU_IMNOTIFY = 9,      // P->C: usage notice
    COMMU_NOMONEY = 10,      // P->C: low balance
    COMMU_CLOSE = 13,        // C->P: end the session
    COMMU_IMCHANGE = 14,     // P->C: ignored
    COMMU_GAMEMODE = 16,     // C->P: game mode 2 or 3, value2 1
    COMMU_SHOWPANEL = 17,    // P->C: Shift+Esc in the player
    COMMU_HEARTBEAT = 19,    // C->P: keep-alive, every 100 ms
    COMMU_STATS = 21,        // P->C: a PsTrackData payload
    COMMU_DISMODE = 22,      // C->P: display mode
    MSG_ASYNCRESO = 23,      // P->C: 1 when the remote desktop size differs from the local screen
    COMMU_AUTOBITRATE = 24,  // P->C: automatic bitrate step and the new kbit/s
};

struct PlayerPipeMessage {
    int16_t type = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;
    std::vector<uint8_t> payload;
};

namespace detail {

inline void PutLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t GetLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

inline void PutLe16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t GetLe16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

}  // namespace detail

inline std::vector<uint8_t> EncodePipeMessage(const PlayerPipeMessage& message) {
    std::vector<uint8_t> bytes(kPipeHeaderSize + message.payload.size());
    detail::PutLe16(&bytes[0], static_cast<uint16_t>(message.type));
    detail::PutLe32(&bytes[2], static_cast<uint32_t>(message.value1));
    detail::PutLe32(&bytes[6], static_cast<uint32_t>(message.value2));
    detail::PutLe32(&bytes[10], static_cast<uint32_t>(message.value3));
    detail::PutLe32(&bytes[14], static_cast<uint32_t>(message.value4));
    std::copy(message.payload.begin(), message.payload.end(), bytes.begin() + kPipeHeaderSize);
    return bytes;
}

// None for fewer than 18 bytes: both readers reject such a message.
inline std::optional<PlayerPipeMessage> DecodePipeMessage(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < kPipeHeaderSize) return std::nullopt;
    PlayerPipeMessage message;
    message.type = static_cast<int16_t>(detail::GetLe16(&bytes[0]));
    message.value1 = static_cast<int32_t>(detail::GetLe32(&bytes[2]));
    message.value2 = static_cast<int32_t>(detail::GetLe32(&bytes[6]));
    message.value3 = static_cast<int32_t>(detail::GetLe32(&bytes[10]));
    message.value4 = static_cast<int32_t>(detail::GetLe32(&bytes[14]));
    message.payload.assign(bytes + kPipeHeaderSize, bytes + size);
    return message;
}

// The player's statistics sample, 20 bytes, little-endian and packed:
//   0-5   zero
//   6-7   s16  delay, ms
//   8-9   s16  frames shown in the last full second
//   10-11 s16  download rate, KB/s
//   12-15 f32  video packet loss, percent
//   16-19 zero
inline constexpr size_t kPsTrackDataSize = 20;

struct PsTrackData {
    int16_t delay = 0;
    int16_t fps = 0;
    int16_t netflow = 0;
    float packetLoss = 0;
};

static_assert(sizeof(float) == 4, "the sample carries a 32-bit float");

inline std::array<uint8_t, kPsTrackDataSize> EncodePsTrackData(const PsTrackData& sample) {
    std::array<uint8_t, kPsTrackDataSize> bytes{};
    detail::PutLe16(&bytes[6], static_cast<uint16_t>(sample.delay));
    detail::PutLe16(&bytes[8], static_cast<uint16_t>(sample.fps));
    detail::PutLe16(&bytes[10], static_cast<uint16_t>(sample.netflow));
    uint32_t bits = 0;
    std::memcpy(&bits, &sample.packetLoss, sizeof bits);
    detail::PutLe32(&bytes[12], bits);
    return bytes;
}

inline PsTrackData DecodePsTrackData(const std::array<uint8_t, kPsTrackDataSize>& bytes) {
    PsTrackData sample;
    sample.delay = static_cast<int16_t>(detail::GetLe16(&bytes[6]));
    sample.fps = static_cast<int16_t>(detail::GetLe16(&bytes[8]));
    sample.netflow = static_cast<int16_t>(detail::GetLe16(&bytes[10]));
    const uint32_t bits = detail::GetLe32(&bytes[12]);
    std::memcpy(&sample.packetLoss, &bits, sizeof bits);
    return sample;
}

}  // namespace protocol
