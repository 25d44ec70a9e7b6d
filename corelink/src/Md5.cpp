/*
 * Computes MD5 digests and their lower-case hex form. Md5Digest feeds the input to ProcessBlock 64
 * bytes at a time from the standard starting state, then pads the remainder into one or two final
 * blocks; Md5Hex and ToMd5Hex wrap it with ToHex. Md5HexDigest asks OpenSSL's EVP interface for
 * the digest instead and shares only ToHex.
 */
#include "Md5.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>

namespace corelink {
namespace {

// One additive constant per step, indexed by the step number i in ProcessBlock.
constexpr uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The amounts from kShifts lie between 4 and 23, so neither shift here reaches 32.
uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void ProcessBlock(uint32_t state[4], const unsigned char* block) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        // Message words are read little-endian: bytes 01 02 03 04 give the word 0x04030201.
        m[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 | uint32_t{block[4 * i + 2]} << 16 |
               uint32_t{block[4 * i + 3]} << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        // Each of the four rounds of 16 steps has its own mixing function f and its own order g of
        // the message words.
        const int round = i / 16;
        uint32_t f;
        int g;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
        }
        const uint32_t next = b + RotateLeft(a + f + kSines[i] + m[g], kShifts[round][i % 4]);
        // The working words move one place each step, with the new word entering at b.
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

std::string ToHex(const unsigned char* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex(2 * length, '\0');
    for (size_t i = 0; i < length; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return hex;
}

}  // namespace

Md5Bytes Md5Digest(const void* data, size_t length) {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    // Written as a subtraction so the test cannot overflow for any length.
    for (; length - done >= 64; done += 64) ProcessBlock(state, bytes + done);

    // The tail, a 0x80 marker and the bit length take one or two final blocks.
    unsigned char tail[128] = {};
    const size_t rest = length - done;
    if (rest > 0) std::memcpy(tail, bytes + done, rest);
    tail[rest] = 0x80;
    // The 0x80 marker and the 8-byte length need 9 bytes, so a rest of up to 55 fits in one block:
    // 100 bytes leave rest 36 and one final block, while a rest of 56 to 63 spills into a second.
    const size_t tailLength = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t{length} * 8;
    // The bit length goes in low byte first: 100 bytes store 800 as 0x20 0x03 followed by zeros.
    for (int i = 0; i < 8; ++i) tail[tailLength - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    for (size_t i = 0; i < tailLength; i += 64) ProcessBlock(state, tail + i);

    Md5Bytes digest;
    // The digest is the four state words, each written low byte first.
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(state[i / 4] >> (8 * (i % 4)));
    return digest;
}

std::string Md5Hex(std::string_view text) {
    const Md5Bytes digest = Md5Digest(text.data(), text.size());
    return ToHex(digest.data(), digest.size());
}

void ToMd5Hex(std::string& text) { text = Md5Hex(text); }

std::string Md5HexDigest(const void* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(data, length, digest, &digestLength, EVP_md5(), nullptr) != 1) return {};
    return ToHex(digest, digestLength);
}

}  // namespace corelink
