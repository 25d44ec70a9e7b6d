#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corelink {

using Md5Bytes = std::array<unsigned char, 16>;

// The raw digest; nothing when OpenSSL cannot compute MD5.
std::optional<Md5Bytes> Md5Digest(const void* data, size_t length);

// 32 lower-case hex digits of the MD5; the empty text when OpenSSL cannot compute it, which
// no signature check on the service side accepts.
std::string Md5HexDigest(const void* data, size_t length);
std::string Md5Hex(std::string_view text);

// Replaces the text by the 32 lower-case hex digits of its MD5.
void ToMd5Hex(std::string& text);

}  // namespace corelink
