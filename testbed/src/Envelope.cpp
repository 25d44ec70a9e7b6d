/*
 * Seals and opens text with AES-128-CBC, carried as standard Base64. The key text's MD5 digest
 * serves as both the 16-byte key and the IV, so equal plaintexts under one key text seal to equal
 * output. SealAes2 and OpenAes2 both go through Run, which reports any OpenSSL failure as no
 * value.
 */
#include "testbed/Envelope.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "testbed/Codec.h"

namespace testbed {
namespace {

using Key = std::array<unsigned char, 16>;

Key KeyOf(std::string_view keyText) {
    Key key{};
    unsigned int length = 0;
    EVP_Digest(keyText.data(), keyText.size(), key.data(), &length, EVP_md5(), nullptr);
    return key;
}

std::optional<std::string> Run(bool encrypt, std::string_view keyText, const std::string& input) {
    const Key key = KeyOf(keyText);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // CBC padding adds 1 to 16 bytes, so 32 spare bytes always leave room for the final block.
    std::vector<unsigned char> out(input.size() + 32);
    int written = 0, last = 0;
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), key.data(), encrypt) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
        // On decryption, a last block whose padding does not check out ends here as no value.
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written + last));
}

}  // namespace

std::string SealAes2(std::string_view keyText, std::string_view plain) {
    // A failed encryption seals to an empty string rather than to no value.
    const std::string cipher = Run(true, keyText, std::string(plain)).value_or("");
    // Four characters are needed per started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. For example, 16 cipher bytes need 24 + 1.
    std::string base64(4 * ((cipher.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                       reinterpret_cast<const unsigned char*>(cipher.data()),
                                       static_cast<int>(cipher.size()));
    base64.resize(static_cast<size_t>(length));
    return base64;
}

std::optional<std::string> OpenAes2(std::string_view keyText, std::string_view base64) {
    // Only padded Base64 is accepted. An empty text, or a length that is not a multiple of 4, is
    // refused before decoding.
    if (base64.empty() || base64.size() % 4 != 0) return std::nullopt;
    std::string cipher(base64.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                                       reinterpret_cast<const unsigned char*>(base64.data()),
                                       static_cast<int>(base64.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts '=' padding as zero bytes, so those bytes are trimmed. For example,
    // 24 characters ending in "==" decode to 18 bytes, of which 16 are kept.
    size_t padding = 0;
    while (padding < 2 && base64[base64.size() - 1 - padding] == '=') ++padding;
    cipher.resize(static_cast<size_t>(length) - padding);
    return Run(false, keyText, cipher);
}

std::string Aes2Marker() { return Md5Hex("AES2"); }

}  // namespace testbed
