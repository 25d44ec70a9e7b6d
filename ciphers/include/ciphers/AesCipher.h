// The front end's envelope: AES-128-CBC with PKCS#7 padding whose key and initialisation
// vector are both the MD5 digest of a key text, carried as Base64 where it travels as text.
// The decoder library's channel blob, the remote repair agent and IdKeeper's report speak it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ciphers/Md5.h"

// Results point into one of two buffers the object owns and reuses: the cipher buffer
// (encrypt, decrypt) and the text buffer (the Base64 pair). A result stays valid until the
// next call that uses the same buffer, or the object's end. An input may be a result of the
// same object. Every call starts its chain from the vector afresh, so two ciphers keyed with
// the same text produce the same bytes.
class AesCipher {
  public:
    AesCipher() = default;
    AesCipher(const AesCipher&) = delete;
    AesCipher& operator=(const AesCipher&) = delete;

    // Key and vector from the MD5 of the text's bytes. False when no digest could be made:
    // the cipher then stays without a key and refuses to work.
    bool setKey(std::string_view keyText);
    // Key and vector from a digest made elsewhere.
    void setKey(const Md5Digest& digest);

    // The padded length (the input rounded down to whole blocks, plus one block), or 0 when
    // the cipher has no key or OpenSSL failed.
    uint64_t encrypt(const void* input, uint64_t length, const uint8_t** out);
    // The plain length, or -1 when the length is not a positive multiple of 16, the padding
    // is not PKCS#7 (a last byte n of 1 to 16 and n bytes of value n), the cipher has no key
    // or OpenSSL failed. The deciphered bytes, padding included, stand in `*out` either way.
    int64_t decrypt(const void* input, uint64_t length, const uint8_t** out);

    // Standard alphabet, "=" padding, no line breaks; the text is NUL-terminated and the
    // result counts its characters without the NUL.
    uint64_t base64Encode(const void* bytes, uint64_t length, const char** out);
    // Lenient, as the agents and blobs have always been read: where a group of four would
    // begin, CR, LF and "=" are skipped; inside a group any character outside the alphabet
    // counts as 0; "=" third ends the group with one byte, fourth with two; a group cut short
    // by the end of the text yields what its characters carry. No NUL is appended.
    uint64_t base64Decode(std::string_view text, const uint8_t** out);

  private:
    // Runs AES-128-CBC over `length` bytes at the start of the cipher buffer, in place.
    bool runCbc(bool encrypt, uint64_t length);

    bool keyed_ = false;
    Md5Digest key_{};  // also the initialisation vector
    std::vector<uint8_t> cipherBuffer_;
    std::vector<uint8_t> textBuffer_;
};
