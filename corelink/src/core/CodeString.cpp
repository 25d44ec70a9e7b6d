/*
 * A keyless, reversible scramble. Undoing it exchanges the halves again, since the exchange is its
 * own inverse, then subtracts the same shift.
 */
#include "core/CodeString.h"

#include <algorithm>

namespace corelink {
namespace {

void SwapHalves(std::string& text) {
    const size_t half = text.size() / 2;
    std::swap_ranges(text.begin(), text.begin() + half, text.begin() + half);
}

void AddToEach(std::string& text, int delta) {
    // The add wraps modulo 256: 0xFF plus 2 is 0x01, and minus 2 restores it.
    for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) + delta);
}

}  // namespace

std::string CodeStringTransform(std::string_view text) {
    std::string out(text);
    AddToEach(out, 2);
    SwapHalves(out);
    return out;
}

std::string CodeStringUntransform(std::string_view text) {
    std::string out(text);
    SwapHalves(out);
    AddToEach(out, -2);
    return out;
}

}  // namespace corelink
