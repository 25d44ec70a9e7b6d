#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corelink {

using Salt = std::array<unsigned char, 8>;

// Eight bytes from the cryptographic random source; nothing when that source fails.
std::optional<Salt> MakeRandomSalt();

// The envelope of `openssl enc -aes-256-cbc -md md5 -a`: Base64 of "Salted__", the salt and the
// AES-256-CBC cipher text, key and IV derived from the password Md5HexDigest(passPhrase). The pass phrase
// comes from the deployment settings. Both return false on any failure and then leave the output alone.
bool SaltedAesEncrypt(std::string_view passPhrase, std::string_view plain, std::string& envelope);
bool SaltedAesDecrypt(std::string_view passPhrase, std::string_view envelope, std::string& plain);

// The cipher kit's AesCipher (AES-128-CBC with PKCS#7 padding, key = IV = MD5 of the key text), the
// cipher text in Base64 as core/Base64 writes and reads it. Decrypting keeps the plain text up to its
// first NUL. Both return false on any failure and then leave the output alone.
bool Aes128CbcEncrypt(std::string_view keyText, std::string_view plain, std::string& base64Out);
bool Aes128CbcDecrypt(std::string_view keyText, std::string_view base64In, std::string& plain);

// The same, as 0 on success and -1 on failure.
int AesEncryptText(std::string& out, std::string_view keyText, const void* plain, size_t length);
int AesDecryptText(std::string_view keyText, std::string_view base64, std::string& out);

}  // namespace corelink
