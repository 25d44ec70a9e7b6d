#pragma once

#include <string>
#include <string_view>

namespace corelink {

// Form encoding of one value: letters, digits and "-_.~" stay, a space becomes "+", every other byte
// becomes "%XX" with upper-case hex digits.
std::string UrlEncode(std::string_view text);

}  // namespace corelink
