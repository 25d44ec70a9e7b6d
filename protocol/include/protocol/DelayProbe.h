// The delay probe: a small request that a data centre's (or a remote machine's) echo server
// sends back unchanged, so the stamp written at sending tells the round trip on arrival.
//
// Layout, little-endian and packed:
//   0-1   u16  528, the request code
//   2-5   s32  16
//   6-9   s32  100
//   10-13 u32  stamp
//   14-17 s32  0 (CoreLink's form only; the player sends the first 14 bytes)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace protocol {

inline constexpr uint16_t kDelayProbeCode = 528;
inline constexpr size_t kDelayProbeSize = 18;
inline constexpr size_t kPlayerDelayProbeSize = 14;
inline constexpr size_t kDelayProbeStampOffset = 10;
// The player measures the round trip itself, so its stamp is a fixed marker.
inline constexpr uint32_t kPlayerDelayProbeStamp = 222222;

namespace detail {

inline void PutLe(uint8_t* out, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <size_t N>
std::array<uint8_t, N> EncodeDelayProbeBytes(uint32_t stamp) {
    std::array<uint8_t, N> bytes{};  // bytes 14-17, where present, stay 0
    PutLe(&bytes[0], kDelayProbeCode, 2);
    PutLe(&bytes[2], 16, 4);
    PutLe(&bytes[6], 100, 4);
    PutLe(&bytes[kDelayProbeStampOffset], stamp, 4);
    return bytes;
}

}  // namespace detail

// CoreLink's form; stamp is its millisecond clock at sending.
inline std::array<uint8_t, kDelayProbeSize> EncodeDelayProbe(uint32_t stamp) {
    return detail::EncodeDelayProbeBytes<kDelayProbeSize>(stamp);
}

// The player's form.
inline std::array<uint8_t, kPlayerDelayProbeSize> EncodePlayerDelayProbe() {
    return detail::EncodeDelayProbeBytes<kPlayerDelayProbeSize>(kPlayerDelayProbeStamp);
}

// The stamp echoed in a reply. A reply too short to hold it yields nothing: it must not be
// read past its end, whatever the server sent.
inline std::optional<uint32_t> ReplyStamp(const uint8_t* data, size_t size) {
    if (data == nullptr || size < kDelayProbeStampOffset + 4) return std::nullopt;
    const uint8_t* p = data + kDelayProbeStampOffset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace protocol
