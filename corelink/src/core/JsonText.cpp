#include "core/JsonText.h"

namespace corelink {

namespace {

constexpr std::string_view kNull = "null";

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The four letters at `at` stand alone, as a literal does, not as part of a longer word.
bool IsNullToken(std::string_view text, size_t at) {
    if (text.compare(at, kNull.size(), kNull) != 0) return false;
    const size_t end = at + kNull.size();
    return (at == 0 || !IsWordChar(text[at - 1])) && (end == text.size() || !IsWordChar(text[end]));
}

}  // namespace

void CleanJsonNull(std::string& reply) {
    std::string cleaned;
    cleaned.reserve(reply.size());
    bool inString = false;
    bool escaped = false;
    for (size_t i = 0; i < reply.size(); ++i) {
        const char c = reply[i];
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == 'n' && IsNullToken(reply, i)) {
            cleaned += "\"\"";
            i += kNull.size() - 1;
            continue;
        }
        cleaned += c;
    }
    reply.swap(cleaned);
}

std::string& ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return text;
    // Built in a second string so that many replacements stay linear in the text's length.
    std::string result;
    size_t from = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        result.append(text, from, at - from).append(with);
        from = at + what.size();
    }
    if (from == 0) return text;
    result.append(text, from, std::string::npos);
    text.swap(result);
    return text;
}

}  // namespace corelink
