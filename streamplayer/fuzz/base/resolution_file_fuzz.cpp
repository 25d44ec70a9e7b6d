// Reads arbitrary bytes as the text of "ovreso.ini" and remembers a session's size in it, as an
// older player might have left it (the key itself naming a section) or as anything else might.
// The size must read back under the session's section, a second write must change nothing, and
// the first other section of the text must keep what it held.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ResolutionFile.h"

namespace {

constexpr char kSessionKey[] = "c0ffee00c0ffee00c0ffee00c0ffee00-0042";

void Check(bool holds) {
    if (!holds) std::abort();
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The name of the first "[name]" line, read as the file's reader reads it; empty when none.
std::string FirstSectionName(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = TrimBlanks(line);
        if (!line.empty() && line.front() == '[') {
            line.remove_prefix(1);
            return std::string(TrimBlanks(line.substr(0, line.find(']'))));
        }
        at = end + 1;
    }
    return std::string();
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string section = ResolutionSectionName(kSessionKey);
    int width = 0, height = 0;
    ReadResolutionSection(text, section, &width, &height);
    ReadResolutionSection(text, kSessionKey, &width, &height);

    const std::string written = WriteResolutionSection(text, section, 1920, 1080, kSessionKey);
    Check(ReadResolutionSection(written, section, &width, &height) && width == 1920 && height == 1080);
    Check(WriteResolutionSection(written, section, 1920, 1080, kSessionKey) == written);

    const std::string other = FirstSectionName(text);
    if (!other.empty() && !SameName(other, section) && !SameName(other, kSessionKey)) {
        int beforeWidth = 0, beforeHeight = 0, afterWidth = 0, afterHeight = 0;
        const bool before = ReadResolutionSection(text, other, &beforeWidth, &beforeHeight);
        const bool after = ReadResolutionSection(written, other, &afterWidth, &afterHeight);
        Check(before == after && beforeWidth == afterWidth && beforeHeight == afterHeight);
    }
    return 0;
}
