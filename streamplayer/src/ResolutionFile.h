// The per-user resolution file "ovreso.ini" in the roaming application-data folder: one
// section per session key, with the keys "width" and "height" of the remote desktop that the
// session last reported. A resumed session asks for the same size again.
//
// The file is read and written the way the Windows profile functions treat these simple cases:
// section and key names compare without case, blanks around '=' and around a value are
// ignored, lines that are neither a section nor a key are kept as they are.
//
// The session key names a section in the user's own file; it is a secret and is never logged.
#pragma once

// Reads "width" and "height" of the section `sessionKey` as decimal numbers (leading digits
// after the blanks, 0 when a key, the section or the file is missing, or the value is not a
// non-negative number). False only when there is no application-data folder or no key.
bool ReadRememberedResolution(const char* sessionKey, int* width, int* height);

// Sets "width" and "height" of the section `sessionKey`, keeping every other section and key.
// The new file is written whole beside the old one and renamed over it, so a crash leaves
// either file, never half of one. False (nothing written) when the folder does not exist, the
// session key cannot be a section name (empty, or holding ']' or a line break), or writing
// fails.
bool WriteRemoteResolution(const char* sessionKey, int width, int height);
