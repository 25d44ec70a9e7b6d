#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testbed {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Lower-case hex MD5: the digest of every signature and token the service checks.
std::string Md5Hex(std::string_view text);

// The client's reversible scramble of names and tokens: 2 is added to every byte, then the
// first and second halves are exchanged (an odd last byte stays in place).
std::string Scramble(std::string_view text);
std::string Unscramble(std::string_view text);

// Malformed escapes are kept as they are, as lenient servers do.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// An application/x-www-form-urlencoded text as decoded (name, value) pairs in text order.
// A part without '=' is a name with an empty value; empty parts are skipped.
FormFields DecodeForm(std::string_view text);

}  // namespace testbed
