// Text-level fixes applied to a reply before it is parsed.
#pragma once

#include <string>
#include <string_view>

namespace corelink {

// Turns every JSON null token outside strings into "" so that a null reads as an empty text. Strings
// are left alone, escapes included, so a text that holds the letters null survives intact. Runs in one
// pass over any bytes, JSON or not.
void CleanJsonNull(std::string& reply);

// Replaces each occurrence of `what`, searching from the start and resuming right after the inserted
// text (which is never searched again). An empty `what` changes nothing.
std::string& ReplaceAll(std::string& text, std::string_view what, std::string_view with);

}  // namespace corelink
