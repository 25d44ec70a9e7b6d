#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corelink {

// Standard alphabet, "=" padding, no line breaks.
std::string Base64Encode(const void* data, size_t length);

// Lenient by design: characters outside the alphabet (line breaks, spaces, high bytes) are skipped, and
// each "=" counts as a zero value that shortens its group by one byte. A trailing group of two or three
// characters is read as if it were padded. Returns the bytes.
std::string Base64Decode(std::string_view text);

}  // namespace corelink
