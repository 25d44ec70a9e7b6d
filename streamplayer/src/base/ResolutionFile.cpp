/*
 * Parses "ovreso.ini" into lines that keep their own terminators, so that rewriting the file
 * changes only the lines it touches. FindSection and FindKey locate sections and keys, comparing
 * names without case. Reading takes the whole file, looks for the section named by the key's
 * digest and falls back to one named by the key itself. Writing reads the whole file, renames or
 * removes a section named by the key, sets width and height, rejoins the lines and hands the full
 * text to platform::ReplacePrivateFile.
 */
#include "base/ResolutionFile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/PlayerLog.h"
#include "platform/DataFolder.h"
#include "platform/PrivateFile.h"

namespace {

const char kFileName[] = "ovreso.ini";

// Joining text and terminator gives back the exact original bytes, so untouched lines survive a
// rewrite unchanged.
struct Line {
    std::string text;        // without its line break
    std::string terminator;  // "\r\n", "\n" or "" (last line)
};

// Strips only spaces and tabs; an all-blank string gives "".
std::string Trim(std::string_view s) {
    const size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return "";
    const size_t end = s.find_last_not_of(" \t");
    return std::string(s.substr(begin, end - begin + 1));
}

// Names compare without case, as the profile functions compare them.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The section name of a "[name]" line.
bool SectionName(const std::string& text, std::string* name) {
    const std::string t = Trim(text);
    if (t.empty() || t[0] != '[') return false;
    const size_t close = t.find(']');
    *name = Trim(std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// The key and value of a "key = value" line; a value in double quotes loses them.
bool KeyValue(const std::string& text, std::string* key, std::string* value) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(std::string_view(text).substr(0, eq));
    *value = Trim(std::string_view(text).substr(eq + 1));
    if (value->size() >= 2 && value->front() == '"' && value->back() == '"') {
        *value = value->substr(1, value->size() - 2);
    }
    return true;
}

// "a\r\nb" gives {"a","\r\n"} and {"b",""}. A trailing "\n" adds no empty last line, and empty
// content gives no lines.
std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        const size_t nl = content.find('\n', pos);
        Line line;
        if (nl == std::string_view::npos) {
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            line.text = content.substr(pos, nl - pos);
            line.terminator = "\n";
            pos = nl + 1;
        }
        // A final "\r" with no "\n" after it ends up as a terminator of "\r" alone, which is the
        // case EndLine repairs.
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.terminator.insert(0, "\r");
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string FilePath(const std::string& folder) { return folder + "/" + kFileName; }

// The file's text; empty when there is no file. False when it exists but cannot be read.
bool ReadFileText(const std::string& path, std::string* content) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return errno == ENOENT;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) content->append(buffer, n);
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// [begin, end) of the first section named `section`; begin is the line after its header.
bool FindSection(const std::vector<Line>& lines, std::string_view section, size_t* begin, size_t* end) {
    std::string name;
    size_t i = 0;
    for (; i < lines.size(); ++i) {
        if (SectionName(lines[i].text, &name) && SameName(name, section)) break;
    }
    if (i == lines.size()) return false;
    *begin = i + 1;
    for (*end = *begin; *end < lines.size() && !SectionName(lines[*end].text, &name); ++*end) {
    }
    return true;
}

// Gives the last line of the file a line break before something follows it. A carriage return
// alone is no line break to the reader, so it gets its line feed.
void EndLine(Line& line) {
    if (line.terminator.find('\n') == std::string::npos) line.terminator = "\r\n";
}

// The line of the first `key` in [begin, end), or end.
size_t FindKey(const std::vector<Line>& lines, size_t begin, size_t end, const char* key) {
    std::string k, v;
    for (size_t i = begin; i < end; ++i) {
        if (KeyValue(lines[i].text, &k, &v) && SameName(k, key)) return i;
    }
    return end;
}

// Leading decimal digits; 0 when there are none or the number is negative; saturates.
int ProfileInt(const std::string& value) {
    long long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<int>(n);
}

// A name an older player could have given a section: the key itself.
bool UsableSectionName(const char* key) {
    return key && key[0] && !strpbrk(key, "]\r\n") && Trim(key) == key;
}

bool FolderExists(const std::string& folder) {
    struct stat st;
    return !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// SHA-256 gives 32 bytes. With a '\0' separator, the hex conversion writes them as 64 digits with
// nothing between them. The buffer is zeroed, so the name always ends.
std::string ResolutionSectionName(std::string_view sessionKey) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    char name[2 * EVP_MAX_MD_SIZE + 1] = {};
    size_t length = 0;
    EVP_Digest(sessionKey.data(), sessionKey.size(), digest, &size, EVP_sha256(), nullptr);
    OPENSSL_buf2hexstr_ex(name, sizeof name, &length, digest, size, '\0');
    return name;
}

// Both outputs are zeroed first, so a section without one of the keys reports 0 for it; true only
// says the section exists.
bool ReadResolutionSection(std::string_view text, std::string_view section, int* width, int* height) {
    *width = 0;
    *height = 0;
    const std::vector<Line> lines = SplitLines(text);
    size_t begin, end;
    if (!FindSection(lines, section, &begin, &end)) return false;
    std::string k, v;
    const size_t w = FindKey(lines, begin, end, "width");
    if (w < end && KeyValue(lines[w].text, &k, &v)) *width = ProfileInt(v);
    const size_t h = FindKey(lines, begin, end, "height");
    if (h < end && KeyValue(lines[h].text, &k, &v)) *height = ProfileInt(v);
    return true;
}

// The migration loop handles one former section per pass, renaming its header while no digest
// section exists and erasing it once one does, so the loop ends. The SameName guard keeps a rename
// to an equal name from matching again forever.
std::string WriteResolutionSection(std::string_view text, std::string_view section, int width, int height,
                                   std::string_view formerName) {
    std::vector<Line> lines = SplitLines(text);
    size_t begin, end;
    if (!formerName.empty() && !SameName(formerName, section)) {
        while (FindSection(lines, formerName, &begin, &end)) {
            size_t ownBegin, ownEnd;
            if (FindSection(lines, section, &ownBegin, &ownEnd)) {
                // begin - 1 is the former header, so the header and its body go together.
                lines.erase(lines.begin() + static_cast<long>(begin - 1),
                            lines.begin() + static_cast<long>(end));
            } else {
                lines[begin - 1].text = "[" + std::string(section) + "]";
            }
        }
    }
    // With no section, a header is appended after the last line gets a line break. The empty range
    // at the end makes the keys follow the header.
    if (!FindSection(lines, section, &begin, &end)) {
        if (!lines.empty()) EndLine(lines.back());
        lines.push_back({"[" + std::string(section) + "]", "\r\n"});
        begin = end = lines.size();
    }
    const std::pair<const char*, int> values[] = {{"width", width}, {"height", height}};
    for (const auto& [key, value] : values) {
        std::string entry = std::string(key) + "=" + std::to_string(value);
        // Only the first occurrence of a key is replaced. EndLine gives it a line break in case it
        // was the file's last line.
        const size_t at = FindKey(lines, begin, end, key);
        if (at < end) {
            lines[at].text = entry;
            EndLine(lines[at]);
            continue;
        }
        // A new key goes after the section's last non-blank line, as the profile writer does.
        size_t last = end;
        while (last > begin && Trim(lines[last - 1].text).empty()) --last;
        if (last > 0) EndLine(lines[last - 1]);
        lines.insert(lines.begin() + static_cast<long>(last), {entry, "\r\n"});
        // Growing end keeps the new line in range, so height is placed after width.
        ++end;
    }
    std::string data;
    for (const Line& line : lines) data += line.text + line.terminator;
    return data;
}

// An unreadable file gives true with 0 and 0. A section named by the raw key is tried only when
// the digest section is absent and the key works as a name.
bool ReadRememberedResolution(const char* sessionKey, int* width, int* height) {
    *width = 0;
    *height = 0;
    const std::string folder = platform::RoamingAppDataFolder();
    if (folder.empty() || !sessionKey) return false;
    std::string text;
    if (!ReadFileText(FilePath(folder), &text)) return true;
    if (!ReadResolutionSection(text, ResolutionSectionName(sessionKey), width, height) &&
        UsableSectionName(sessionKey)) {
        ReadResolutionSection(text, sessionKey, width, height);
    }
    return true;
}

bool WriteRemoteResolution(const char* sessionKey, int width, int height) {
    const std::string folder = platform::RoamingAppDataFolder();
    if (!FolderExists(folder)) return false;
    if (!sessionKey || !sessionKey[0]) {
        PLOG_WARN("resolution not remembered: no session key. ");
        return false;
    }
    std::string text;
    // Stops instead of writing, so an unreadable file is never replaced by one holding only this
    // section. Only errno is logged, never the key.
    if (!ReadFileText(FilePath(folder), &text)) {
        PLOG_WARN("resolution file cannot be read:%d. ", errno);
        return false;
    }
    // Empty when the key cannot be a section name, which turns migration off.
    const std::string formerName = UsableSectionName(sessionKey) ? sessionKey : "";
    const std::string data =
        WriteResolutionSection(text, ResolutionSectionName(sessionKey), width, height, formerName);
    if (!platform::ReplacePrivateFile(FilePath(folder), data)) {
        PLOG_WARN("resolution file cannot be written:%d. ", errno);
        return false;
    }
    return true;
}
