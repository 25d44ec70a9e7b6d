#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace corelink {

using Md5Bytes = std::array<unsigned char, 16>;

// Our own RFC 1321 MD5: it cannot fail, so signatures never depend on the crypto library's state.
Md5Bytes Md5Digest(const void* data, size_t length);

// 32 lower-case hex digits of our own MD5.
std::string Md5Hex(std::string_view text);

// Replaces the text by the 32 lower-case hex digits of its MD5.
void ToMd5Hex(std::string& text);

// The same digest through OpenSSL; the empty text when OpenSSL fails.
std::string Md5HexDigest(const void* data, size_t length);

}  // namespace corelink
