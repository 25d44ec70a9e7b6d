/*
 * Verifies a detached Ed25519 signature with OpenSSL: the raw public key bytes become an EVP key,
 * and a one-shot digest-verify call checks the signature over the data.
 */
#include "ciphers/Ed25519.h"

#include <openssl/evp.h>

#include <memory>

bool verifyEd25519(const uint8_t* data, size_t size, const std::string& signature, const std::string& publicKey) {
    constexpr size_t kKeyBytes = 32;
    constexpr size_t kSignatureBytes = 64;
    // Wrong sizes are refused before any OpenSSL object is made.
    if (signature.size() != kSignatureBytes || publicKey.size() != kKeyBytes) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()),
        EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes internally, so no digest type is given.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            data, size) == 1;
}
