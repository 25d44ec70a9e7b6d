// Texts handed to the front end's callbacks. Each call gets a text of its own, bounded by
// the buffer the front end reads it into, so two callbacks never share one and none overruns.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corelink {

// A ConnectCallback text: at most 16383 bytes, the front end's buffer with its NUL.
constexpr size_t kConnectTextLimit = 16383;
// A pushed prompt or notice: at most 1023 bytes, the front end's buffer with its NUL.
constexpr size_t kPushTextLimit = 1023;

// The longest prefix of text of at most limit bytes that does not end inside a UTF-8 character.
inline std::string BoundedText(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    size_t size = limit;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return std::string(text.substr(0, size));
}

}  // namespace corelink
