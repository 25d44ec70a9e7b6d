// The service's AES-128 envelope of enciphered requests and replies: AES-128-CBC with PKCS#7
// padding, key and IV both the raw MD5 of the key text, cipher text in Base64. The test bed's
// own, so it checks the client's envelope rather than sharing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testbed {

std::string SealAes2(std::string_view keyText, std::string_view plain);
// Nothing when the text is not Base64 or does not decipher with its padding intact.
std::optional<std::string> OpenAes2(std::string_view keyText, std::string_view base64);

// The envelope marker: lower-case hex MD5 of "AES2".
std::string Aes2Marker();

}  // namespace testbed
