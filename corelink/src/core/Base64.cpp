/*
 * Encodes and decodes standard Base64. Encoding turns each run of up to three input bytes into a
 * 24-bit group and writes four alphabet characters or pads. Decoding reads one 6-bit value per
 * alphabet character and flushes three bytes, less one per pad, at every fourth value. A final
 * partial group is completed as if padded.
 */
#include "core/Base64.h"

#include <cstdint>

namespace corelink {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int kSkip = -1;
constexpr int kPad = -2;

int ValueOf(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return c == '=' ? kPad : kSkip;
}

}  // namespace

std::string Base64Encode(const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    // The exact output size: for 4 bytes, (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const size_t count = length - i < 3 ? length - i : 3;
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (count > 1) group |= uint32_t{bytes[i + 1]} << 8;
        if (count > 2) group |= bytes[i + 2];
        for (size_t k = 0; k < 4; ++k) {
            // For a group of count bytes, count + 1 characters carry data and the rest are "=".
            // One byte 0x4D ("M") gives group 0x4D0000, which encodes as "TQ==".
            out += k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
        }
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t group = 0;
    int filled = 0;
    int pads = 0;
    auto flush = [&] {
        // Pads count as zero values, so each one cuts a byte from the end of the group.
        for (int k = 0; k < 3 - pads; ++k) out += static_cast<char>((group >> (16 - 8 * k)) & 0xff);
        group = 0;
        filled = 0;
        pads = 0;
    };
    for (const char c : text) {
        const int value = ValueOf(static_cast<unsigned char>(c));
        if (value == kSkip) continue;
        if (value == kPad) ++pads;
        group = (group << 6) | (value == kPad ? 0 : static_cast<uint32_t>(value));
        if (++filled == 4) flush();
    }
    // A lone trailing character holds only 6 bits, which make no byte, so it is dropped. For "TQ",
    // filled is 2 and pads becomes 2. The group 19<<6|16 is shifted left by 12 to 0x4D0000, which
    // yields one byte, 0x4D.
    if (filled >= 2) {
        pads += 4 - filled;
        group <<= 6 * (4 - filled);
        flush();
    }
    return out;
}

}  // namespace corelink
