// How a Windows program splits its command-line text into argument entries. CoreLink hands the
// player and IdKeeper their command line as one text (one argument on Linux) and they split it
// here, so the text keeps the exact layout it has always had.
//
// The rule: the first entry (the program) runs to the first blank or tab, or, when it starts
// with a double quote, to the next double quote. After it, blanks and tabs separate entries and
// a run of them counts as one; double quotes group (they are not part of the entry); inside a
// group, two double quotes stand for one. Backslashes are plain characters except before a
// double quote: 2n backslashes and a quote give n backslashes and a grouping quote, 2n+1
// backslashes and a quote give n backslashes and a literal quote. The text ends at a NUL.
#pragma once

#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

inline bool IsCommandLineBlank(char c) { return c == ' ' || c == '\t'; }

// The entries of a command-line text; none for an empty text.
inline std::vector<std::string> SplitCommandLine(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> entries;
    if (text.empty()) return entries;

    size_t i = 0;
    std::string program;
    if (text[0] == '"') {
        const size_t close = text.find('"', 1);
        program = text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        i = close == std::string_view::npos ? text.size() : close + 1;
    } else {
        while (i < text.size() && !IsCommandLineBlank(text[i])) program += text[i++];
    }
    entries.push_back(std::move(program));

    for (;;) {
        while (i < text.size() && IsCommandLineBlank(text[i])) ++i;
        if (i == text.size()) break;
        std::string entry;
        bool grouped = false;
        while (i < text.size() && (grouped || !IsCommandLineBlank(text[i]))) {
            if (text[i] == '\\') {
                size_t run = 0;
                while (i < text.size() && text[i] == '\\') ++run, ++i;
                if (i < text.size() && text[i] == '"') {
                    entry.append(run / 2, '\\');
                    if (run % 2 == 1) entry += text[i++];  // an escaped, literal quote
                } else {
                    entry.append(run, '\\');
                }
            } else if (text[i] == '"') {
                if (grouped && i + 1 < text.size() && text[i + 1] == '"') {
                    entry += '"';
                    i += 2;
                } else {
                    grouped = !grouped;
                    ++i;
                }
            } else {
                entry += text[i++];
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A number as the C run time's string-to-integer conversion reads it: optional blanks, an
// optional sign, then decimal digits; 0 when there are none. Out-of-range values clamp.
inline int LeadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (IsCommandLineBlank(text[i]) || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Whether a value written without quotes splits back as exactly one entry equal to itself:
// not empty, no blank, tab, other control character or double quote.
inline bool IsSafeBareValue(std::string_view value) {
    if (value.empty()) return false;
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || c == '"') return false;
    }
    return true;
}

// Whether a value written inside double quotes splits back unchanged: blanks are fine, but no
// double quote, no control character, and no backslash at the end (it would escape the closing
// quote).
inline bool IsSafeQuotedValue(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"') return false;
    }
    return value.empty() || value.back() != '\\';
}

}  // namespace protocol
