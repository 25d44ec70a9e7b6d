#pragma once

#include <string>
#include <string_view>

namespace corelink {

// The library's reversible scramble (no key): every byte plus 2, then the two halves exchanged; an odd
// length keeps its last byte in place. "abc" becomes "dce".
std::string CodeStringTransform(std::string_view text);

// Undoes CodeStringTransform.
std::string CodeStringUntransform(std::string_view text);

}  // namespace corelink
