// Little-endian field access for the machine's wire formats.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testbed::wire {

// Reads and writes unsigned integers least significant byte first through raw pointers or by
// appending to byte vectors, and frames control-stream messages with a length and type header.
inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// Two 32-bit halves, the lower one at p.
inline uint64_t U64(const uint8_t* p) { return U32(p) | uint64_t{U32(p + 4)} << 32; }

inline void PutU16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
inline void PutU32(uint8_t* p, uint32_t value) {
    // Byte i takes bits 8i to 8i+7 of value.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void AppendU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// A control-stream message: the 6-byte header (i32 body length, u16 type) and the body.
inline std::vector<uint8_t> Framed(uint16_t type, const std::vector<uint8_t>& body) {
    // Type 3 with a 10-byte body gives 16 bytes: 10, 0, 0, 0, then 3, 0, then the body.
    std::vector<uint8_t> message(6 + body.size());
    PutU32(message.data(), static_cast<uint32_t>(body.size()));
    PutU16(message.data() + 4, type);
    std::copy(body.begin(), body.end(), message.begin() + 6);
    return message;
}

}  // namespace testbed::wire
