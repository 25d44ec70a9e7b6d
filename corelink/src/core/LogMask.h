// Texts of requests and replies made fit for the log: the values of secret fields (passwords,
// tokens, session keys) are replaced by Masked(), everything else is kept as it was.
#pragma once

#include <string>
#include <string_view>

namespace corelink {

// A form body with the values of secret fields masked.
std::string MaskedFormBody(std::string_view body);

// A JSON reply with the strings of secret keys masked at any depth, written again compactly when
// one was to be masked, and kept as it came otherwise. A text that is not JSON is kept when it
// names no secret key; otherwise, and for JSON nested too deeply to walk, only its length is
// given.
std::string MaskedReply(std::string_view reply);

}  // namespace corelink
