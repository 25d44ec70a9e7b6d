/*
 * Two Base64-wrapped AES schemes over OpenSSL and AesCipher. The salted one draws a random salt
 * and derives the key and IV from it and the hex MD5 of the pass phrase. It runs AES-256-CBC and
 * prefixes "Salted__" and the salt before Base64 encoding. Decrypting checks that header first,
 * then derives the key and IV again from the stored salt. The AES-128 pair only adds Base64 around
 * AesCipher. The int functions map those results to 0 and -1.
 */
#include "core/Ciphers.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <utility>

#include "ciphers/AesCipher.h"
#include "core/Base64.h"
#include "core/Md5.h"

namespace corelink {
namespace {

constexpr std::string_view kSaltMarker = "Salted__";
constexpr size_t kBlockSize = 16;
// 8 marker bytes plus 8 salt bytes, 16 in all.
constexpr size_t kHeaderSize = kSaltMarker.size() + std::tuple_size_v<Salt>;

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Cipher text must fill whole blocks, at least one, before OpenSSL is asked to open it.
bool IsWholeBlocks(size_t length) { return length > 0 && length % kBlockSize == 0; }

// One CBC pass with PKCS#7 padding; decrypting checks the padding in the final step.
bool RunCbc(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, bool encrypt,
            std::string_view in, std::string& out) {
    // The context is freed on every return path, failures included.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
    // OpenSSL takes int lengths, and the buffer below adds one block, so this bound keeps both the
    // cast and the buffer size within int.
    if (in.size() > static_cast<size_t>(INT_MAX - kBlockSize)) return false;

    // Encrypting can add a whole block of padding; 16 plain bytes give 32 cipher bytes.
    std::string result(in.size() + kBlockSize, '\0');
    auto* dest = reinterpret_cast<unsigned char*>(result.data());
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), dest, &written, Bytes(in), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), dest + written, &last) != 1) {
        return false;
    }
    // Trims to what OpenSSL wrote; when decrypting, this drops the padding bytes.
    result.resize(static_cast<size_t>(written) + static_cast<size_t>(last));
    // out is assigned only here, so a failed pass leaves it untouched.
    out = std::move(result);
    return true;
}

// Key and IV as `openssl enc -md md5` derives them (EVP_BytesToKey, MD5, one iteration); the password is
// the hex digest of the pass phrase.
bool DeriveSaltedKey(std::string_view passPhrase, const unsigned char* salt, unsigned char* key,
                     unsigned char* iv) {
    // The password is the hex digest text, not the raw digest bytes; an empty result is taken as a
    // failed digest.
    const std::string password = Md5HexDigest(passPhrase.data(), passPhrase.size());
    return !password.empty() && EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), salt, Bytes(password),
                                               static_cast<int>(password.size()), 1, key, iv) > 0;
}

}  // namespace

std::optional<Salt> MakeRandomSalt() {
    Salt salt;
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::nullopt;
    return salt;
}

bool SaltedAesEncrypt(std::string_view passPhrase, std::string_view plain, std::string& envelope) {
    const std::optional<Salt> salt = MakeRandomSalt();
    // The EVP maximums hold the 32-byte AES-256 key and the 16-byte IV.
    unsigned char key[EVP_MAX_KEY_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    std::string cipherText;
    if (!salt || !DeriveSaltedKey(passPhrase, salt->data(), key, iv) ||
        !RunCbc(EVP_aes_256_cbc(), key, iv, true, plain, cipherText)) {
        return false;
    }
    // 5 plain bytes pad to 16 cipher bytes. With the 16-byte header that makes 32 raw bytes, which
    // become 44 Base64 characters.
    std::string raw(kSaltMarker);
    raw.append(reinterpret_cast<const char*>(salt->data()), salt->size());
    raw += cipherText;
    envelope = Base64Encode(raw.data(), raw.size());
    return true;
}

bool SaltedAesDecrypt(std::string_view passPhrase, std::string_view envelope, std::string& plain) {
    const std::string raw = Base64Decode(envelope);
    // Rejected before any key work: a 40-byte raw text leaves 24 cipher bytes, not whole blocks.
    if (raw.size() < kHeaderSize || raw.compare(0, kSaltMarker.size(), kSaltMarker) != 0 ||
        !IsWholeBlocks(raw.size() - kHeaderSize)) {
        return false;
    }
    unsigned char key[EVP_MAX_KEY_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    // Points into raw, which outlives the derivation.
    const auto* salt = Bytes(raw) + kSaltMarker.size();
    return DeriveSaltedKey(passPhrase, salt, key, iv) &&
           RunCbc(EVP_aes_256_cbc(), key, iv, false, std::string_view(raw).substr(kHeaderSize), plain);
}

bool Aes128CbcEncrypt(std::string_view keyText, std::string_view plain, std::string& base64Out) {
    AesCipher cipher;
    const uint8_t* cipherText = nullptr;
    if (!cipher.setKey(keyText)) return false;
    // A length of 0 is taken as failure. The result is encoded while cipher is still in scope.
    const uint64_t length = cipher.encrypt(plain.data(), plain.size(), &cipherText);
    if (length == 0) return false;
    base64Out = Base64Encode(cipherText, length);
    return true;
}

bool Aes128CbcDecrypt(std::string_view keyText, std::string_view base64In, std::string& plain) {
    const std::string cipherText = Base64Decode(base64In);
    AesCipher cipher;
    const uint8_t* opened = nullptr;
    if (!cipher.setKey(keyText)) return false;
    const int64_t length = cipher.decrypt(cipherText.data(), cipherText.size(), &opened);
    // Only a negative length fails; a length of 0 gives an empty plain text.
    if (length < 0) return false;
    const std::string_view text(reinterpret_cast<const char*>(opened), static_cast<size_t>(length));
    // With no NUL, find gives npos and the whole text is kept; "ab\0\0" becomes "ab".
    plain = std::string(text.substr(0, text.find('\0')));
    return true;
}

int AesEncryptText(std::string& out, std::string_view keyText, const void* plain, size_t length) {
    const std::string_view text(static_cast<const char*>(plain), length);
    // The output comes first here, unlike in AesDecryptText.
    return Aes128CbcEncrypt(keyText, text, out) ? 0 : -1;
}

int AesDecryptText(std::string_view keyText, std::string_view base64, std::string& out) {
    return Aes128CbcDecrypt(keyText, base64, out) ? 0 : -1;
}

}  // namespace corelink
