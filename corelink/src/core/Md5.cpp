/*
 * Gives MD5 results from the ciphers routine as a 16-byte array or as 32 lower-case hex digits. A
 * failed digest turns into nothing or into the empty text.
 */
#include "core/Md5.h"

#include "ciphers/Md5.h"

namespace corelink {

std::optional<Md5Bytes> Md5Digest(const void* data, size_t length) {
    ::Md5Digest digest;
    if (!md5(data, length, digest)) return std::nullopt;
    Md5Bytes bytes;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = digest[i];
    return bytes;
}

std::string Md5HexDigest(const void* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::optional<Md5Bytes> digest = Md5Digest(data, length);
    if (!digest) return {};
    std::string hex;
    for (const unsigned char byte : *digest) {
        // The high nibble comes first, so byte 0x3f becomes "3f".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

std::string Md5Hex(std::string_view text) { return Md5HexDigest(text.data(), text.size()); }

void ToMd5Hex(std::string& text) { text = Md5Hex(text); }

}  // namespace corelink
