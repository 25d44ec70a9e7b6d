// Conversions between the service's UTF-8 and the "ANSI code page" that the Windows program
// hands to narrow-character interfaces. On Linux the narrow code page is the locale's codeset,
// which is UTF-8, so both directions are UTF-8 to UTF-8 through iconv: what they add is
// validation. Byte lengths of the results are lengths in that encoding.
//
// Guarantees for both functions:
// - input ends at its first NUL byte or at the end of the view, whichever comes first (as the
//   Windows conversion functions stop at a NUL); nothing past the view is ever read;
// - valid UTF-8 comes out byte for byte unchanged;
// - each byte of an invalid or cut-off sequence becomes one '?', so nothing is silently dropped
//   and the output is always valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The service's UTF-8 text in the narrow code page.
std::string NarrowFromUtf8(std::string_view utf8);

// Narrow code page text in UTF-8.
std::string Utf8FromNarrow(std::string_view narrow);

// The name of the narrow code page, as iconv knows it: "UTF-8".
const char* NarrowCodeset();

// The longest start of `utf8` that fits in `maxBytes` without splitting a character, for a
// text that must fit a fixed room. Where the bytes at the cut are not UTF-8 the cut is made at
// `maxBytes` itself.
std::string_view Utf8Prefix(std::string_view utf8, size_t maxBytes);

}  // namespace platform
