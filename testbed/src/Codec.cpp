/*
 * Holds text helpers: MD5 as hex, a reversible byte scramble, and percent-decoding of form-encoded
 * text into name/value pairs.
 */
#include "testbed/Codec.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace testbed {

// Produces lowercase hex, two characters per digest byte (32 for MD5). Throws std::runtime_error
// if OpenSSL fails.
std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

namespace {

void AddToEveryByte(std::string& text, int delta) {
    for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) + delta);
}

// The swapped pairs are disjoint, so applying this twice restores the text. In an odd-length text
// the last character stays put.
void ExchangeHalves(std::string& text) {
    const size_t half = text.size() / 2;
    for (size_t i = 0; i < half; ++i) std::swap(text[i], text[i + half]);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Example: "abcd" becomes "cdef" after adding 2 to each byte, then "efcd" after the halves swap.
// Unscramble undoes the steps in reverse order, and byte addition wraps modulo 256.
std::string Scramble(std::string_view text) {
    std::string out(text);
    AddToEveryByte(out, 2);
    ExchangeHalves(out);
    return out;
}

std::string Unscramble(std::string_view text) {
    std::string out(text);
    ExchangeHalves(out);
    AddToEveryByte(out, -2);
    return out;
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escape is decoded only when two valid hex digits follow. A bad or truncated one such
        // as "%4" or "%zz" is copied literally. A decoded "%2B" stays '+', so "a%2Bb+c" gives "a+b
        // c".
        if (c == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += (c == '+' && plusIsSpace) ? ' ' : c;
    }
    return out;
}

// Empty parts from "&&" are skipped, and a part without '=' gets an empty value. Repeated names
// are kept in order, so "a=1&&b&a=2" gives (a,1), (b,""), (a,2).
FormFields DecodeForm(std::string_view text) {
    FormFields fields;
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view part = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (part.empty()) continue;
        const size_t eq = part.find('=');
        const std::string_view name = part.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
        fields.emplace_back(PercentDecode(name, true), PercentDecode(value, true));
    }
    return fields;
}

}  // namespace testbed
