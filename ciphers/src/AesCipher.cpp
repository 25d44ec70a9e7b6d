#include "ciphers/AesCipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

namespace {

constexpr uint64_t kBlock = 16;
// OpenSSL counts in int: long inputs go through in pieces of whole blocks and whole
// Base64 groups.
constexpr uint64_t kCipherPiece = uint64_t{1} << 30;
constexpr uint64_t kEncodePiece = 3 * (uint64_t{1} << 28);

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool lies(const void* pointer, const std::vector<uint8_t>& buffer) {
    const auto* p = static_cast<const uint8_t*>(pointer);
    const std::less_equal<const uint8_t*> notAfter;
    return !buffer.empty() && notAfter(buffer.data(), p) && !notAfter(buffer.data() + buffer.size(), p);
}

// Makes the buffer at least `size` bytes long with the input at its start. The input may lie
// in the buffer itself: a grown buffer is filled before the old one is let go.
void load(std::vector<uint8_t>& buffer, uint64_t size, const void* input, uint64_t length) {
    if (buffer.size() < size) {
        std::vector<uint8_t> grown(size);
        if (length > 0) std::memcpy(grown.data(), input, length);
        buffer.swap(grown);
    } else if (length > 0) {
        std::memmove(buffer.data(), input, length);
    }
}

uint8_t sextet(unsigned char c) {
    static const auto table = [] {
        std::array<uint8_t, 256> values{};  // outside the alphabet: 0
        for (uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
        return values;
    }();
    return table[c];
}

}  // namespace

bool AesCipher::setKey(std::string_view keyText) {
    Md5Digest digest;
    keyed_ = md5(keyText.data(), keyText.size(), digest);
    if (keyed_) key_ = digest;
    return keyed_;
}

void AesCipher::setKey(const Md5Digest& digest) {
    key_ = digest;
    keyed_ = true;
}

bool AesCipher::runCbc(bool encrypt, uint64_t length) {
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free);
    if (!keyed_ || !context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key_.data(), key_.data(), encrypt) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return false;
    }
    // Padding is ours: the deciphered padding stays in the buffer for the caller to see.
    for (uint64_t done = 0; done < length;) {
        const int piece = static_cast<int>(std::min(kCipherPiece, length - done));
        uint8_t* bytes = cipherBuffer_.data() + done;
        int written = 0;
        if (EVP_CipherUpdate(context.get(), bytes, &written, bytes, piece) != 1 || written != piece)
            return false;
        done += static_cast<uint64_t>(piece);
    }
    return true;
}

uint64_t AesCipher::encrypt(const void* input, uint64_t length, const uint8_t** out) {
    const uint64_t padding = kBlock - length % kBlock;
    load(cipherBuffer_, length + padding, input, length);
    std::memset(cipherBuffer_.data() + length, static_cast<int>(padding), padding);
    *out = cipherBuffer_.data();
    return runCbc(true, length + padding) ? length + padding : 0;
}

int64_t AesCipher::decrypt(const void* input, uint64_t length, const uint8_t** out) {
    if (length == 0 || length % kBlock != 0) {
        *out = cipherBuffer_.data();
        return -1;
    }
    load(cipherBuffer_, length, input, length);
    *out = cipherBuffer_.data();
    if (!runCbc(false, length)) return -1;

    const uint8_t* last = cipherBuffer_.data() + length;
    const uint8_t padding = last[-1];
    if (padding == 0 || padding > kBlock) return -1;
    for (int i = 1; i <= padding; ++i) {
        if (last[-i] != padding) return -1;
    }
    return static_cast<int64_t>(length - padding);
}

uint64_t AesCipher::base64Encode(const void* bytes, uint64_t length, const char** out) {
    // Our own result fed back in: encode from a copy, the text outgrows the bytes.
    std::vector<uint8_t> copy;
    const auto* in = static_cast<const uint8_t*>(bytes);
    if (length > 0 && lies(bytes, textBuffer_)) {
        copy.assign(in, in + length);
        in = copy.data();
    }
    const uint64_t size = (length + 2) / 3 * 4;
    load(textBuffer_, size + 1, nullptr, 0);
    uint64_t written = 0;
    for (uint64_t done = 0; done < length;) {
        const uint64_t piece = std::min(kEncodePiece, length - done);
        written += static_cast<uint64_t>(
            EVP_EncodeBlock(textBuffer_.data() + written, in + done, static_cast<int>(piece)));
        done += piece;
    }
    textBuffer_[written] = 0;
    *out = reinterpret_cast<const char*>(textBuffer_.data());
    return written;
}

uint64_t AesCipher::base64Decode(std::string_view text, const uint8_t** out) {
    // Bytes never get ahead of the characters they come from, so a text already in the
    // buffer is read before it is overwritten.
    if (textBuffer_.size() < text.size()) {
        std::vector<uint8_t> grown(text.size());
        textBuffer_.swap(grown);
    }
    uint8_t* bytes = textBuffer_.data();
    uint64_t written = 0;
    size_t at = 0;
    const auto next = [&] { return static_cast<unsigned char>(text[at++]); };
    while (at < text.size()) {
        const unsigned char first = next();
        if (first == '\r' || first == '\n' || first == '=') continue;
        const uint8_t a = sextet(first);
        const uint8_t b = at < text.size() ? sextet(next()) : 0;
        bytes[written++] = static_cast<uint8_t>(a << 2 | b >> 4);
        if (at == text.size()) break;
        const unsigned char third = next();
        if (third == '=') continue;
        const uint8_t c = sextet(third);
        bytes[written++] = static_cast<uint8_t>(b << 4 | c >> 2);
        if (at == text.size()) break;
        const unsigned char fourth = next();
        if (fourth == '=') continue;
        bytes[written++] = static_cast<uint8_t>(c << 6 | sextet(fourth));
    }
    *out = bytes;
    return written;
}
