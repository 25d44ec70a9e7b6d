// The per-user resolution file "ovreso.ini" in the roaming application-data folder: one
// section per session, with the keys "width" and "height" of the remote desktop that the
// session last reported. A resumed session asks for the same size again.
//
// The session key is a secret: a section is named by the SHA-256 digest of the key (64
// hexadecimal digits), so the key itself never lies on disk, and it is never logged.
// A section that an older player named by the key itself is still read, and is renamed to the
// digest the next time that session's size is written.
//
// The file is read and written the way the Windows profile functions treat these simple cases:
// section and key names compare without case, blanks around '=' and around a value are
// ignored, lines that are neither a section nor a key are kept as they are.
#pragma once

#include <string>
#include <string_view>

// Reads "width" and "height" of the session's section as decimal numbers (leading digits
// after the blanks, 0 when a key, the section or the file is missing, or the value is not a
// non-negative number). False only when there is no application-data folder or no key.
bool ReadRememberedResolution(const char* sessionKey, int* width, int* height);

// Sets "width" and "height" of the session's section, keeping every other section and key.
// The new file is written whole beside the old one and renamed over it, so a crash leaves
// either file, never half of one. False (nothing written) when the folder does not exist, the
// session key is empty, or writing fails.
bool WriteRemoteResolution(const char* sessionKey, int width, int height);

// The name of a session's section.
std::string ResolutionSectionName(std::string_view sessionKey);

// The same on the file's text. Reading: whether the section is there, with its values.
bool ReadResolutionSection(std::string_view text, std::string_view section, int* width, int* height);
// Writing: the text with the section's values set; a section named `formerName` (an older
// player's name for it) becomes the section when it has none yet, and is dropped otherwise.
std::string WriteResolutionSection(std::string_view text, std::string_view section, int width, int height,
                                   std::string_view formerName = {});
