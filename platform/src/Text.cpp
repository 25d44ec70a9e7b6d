#include "platform/Text.h"

#include <iconv.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace platform {
namespace {

constexpr char kUtf8[] = "UTF-8";
// The Windows pair converts through wide characters, and so do we: glibc's UTF-8 decoder alone
// passes 5- and 6-byte forms and code points past U+10FFFF straight through, but UTF-16 cannot
// hold them, so they are caught as bad bytes on the way in.
constexpr char kWide[] = "UTF-16LE";
constexpr std::string_view kWideQuestionMark("?\0", 2);

// Converts all of `input`; each byte iconv cannot take, whether a bad sequence (EILSEQ) or one
// cut off by the end (EINVAL), becomes `replacement`, and conversion goes on after that byte.
std::string Transcode(const char* toCodeset, const char* fromCodeset, std::string_view input,
                      std::string_view replacement) {
    iconv_t opened = iconv_open(toCodeset, fromCodeset);
    // glibc's Unicode converters are built in, so only a lack of memory can make this fail.
    if (opened == reinterpret_cast<iconv_t>(-1)) {
        throw std::system_error(errno, std::generic_category(), "iconv_open");
    }
    std::unique_ptr<void, int (*)(iconv_t)> converter(opened, iconv_close);

    std::string output;
    output.reserve(input.size() * 2);
    char* in = const_cast<char*>(input.data());  // iconv's signature; it never writes through it.
    size_t inLeft = input.size();
    while (inLeft > 0) {
        char chunk[512];
        char* out = chunk;
        size_t outLeft = sizeof chunk;
        size_t result = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        int error = errno;
        output.append(chunk, static_cast<size_t>(out - chunk));
        if (result == static_cast<size_t>(-1) && error != E2BIG) {
            output.append(replacement);
            ++in;
            --inLeft;
        }
    }
    return output;
}

std::string Convert(const char* toCodeset, const char* fromCodeset, std::string_view input) {
    input = input.substr(0, input.find('\0'));
    // The wide text is well-formed by construction, so the second step never replaces anything.
    std::string wide = Transcode(kWide, fromCodeset, input, kWideQuestionMark);
    return Transcode(toCodeset, kWide, wide, "?");
}

}  // namespace

std::string NarrowFromUtf8(std::string_view utf8) { return Convert(NarrowCodeset(), kUtf8, utf8); }

std::string Utf8FromNarrow(std::string_view narrow) { return Convert(kUtf8, NarrowCodeset(), narrow); }

const char* NarrowCodeset() { return kUtf8; }

std::string_view Utf8Prefix(std::string_view utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8;
    const auto continues = [&](size_t at) { return (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80; };
    // The first byte left out: when it continues a character, that character starts at most
    // three bytes earlier and is left out whole.
    size_t end = maxBytes;
    for (int back = 0; back < 3 && end > 0 && continues(end); ++back) --end;
    if (continues(end)) end = maxBytes;
    return utf8.substr(0, end);
}

}  // namespace platform
