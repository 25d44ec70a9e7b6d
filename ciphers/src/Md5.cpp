/*
 * Computes MD5 with OpenSSL's one-shot EVP digest into a scratch buffer.
 */
#include "ciphers/Md5.h"

#include <openssl/evp.h>

bool md5(const void* data, size_t length, Md5Digest& digest) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Copies only after success, so a failure leaves digest untouched.
    if (EVP_Digest(data, length, bytes, &size, EVP_md5(), nullptr) != 1 || size != digest.size())
        return false;
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = bytes[i];
    return true;
}
