/*
 * Keeps each session's remembered remote width and height in an INI-style text file in the roaming
 * application-data folder. ReadLines splits the file into Line records that keep their own line
 * breaks, so lines the code does not touch are written back byte for byte. FindSection gives a
 * section's half-open line range, and FindKey finds a key inside it; both use SectionName,
 * KeyValue and case-blind names. Reading parses values with ProfileInt. Writing edits or inserts
 * lines in the vector, joins them, and ReplaceFile swaps in the whole new file through a temporary
 * file and a rename.
 */
#include "ResolutionFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PlayerLog.h"
#include "platform/DataFolder.h"

namespace {

const char kFileName[] = "ovreso.ini";

// One line of the file. Keeping the terminator per line preserves mixed "\r\n" and "\n" endings
// when the lines are joined again.
struct Line {
    std::string text;        // without its line break
    std::string terminator;  // "\r\n", "\n" or "" (last line)
};

// Strips only spaces and tabs; a line of blanks gives "".
std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The section name of a "[name]" line.
bool SectionName(const std::string& text, std::string* name) {
    // A header without ']' takes the rest after '[' as its name, so "[ abc" gives "abc". Text
    // after the first ']' is ignored, and "[]" gives an empty name.
    std::string t = Trim(text);
    if (t.empty() || t[0] != '[') return false;
    size_t close = t.find(']');
    *name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// The key and value of a "key = value" line; a value in double quotes loses them.
bool KeyValue(const std::string& text, std::string* key, std::string* value) {
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Quotes are removed only
    // when both ends hold one, so a lone '"' stays as it is.
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(text.substr(0, eq));
    *value = Trim(text.substr(eq + 1));
    if (value->size() >= 2 && value->front() == '"' && value->back() == '"') {
        *value = value->substr(1, value->size() - 2);
    }
    return true;
}

std::string FilePath(const std::string& folder) { return folder + "/" + kFileName; }

// Reads the file into lines. False when it exists but cannot be read.
bool ReadLines(const std::string& path, std::vector<Line>* lines) {
    FILE* f = fopen(path.c_str(), "rb");
    // A missing file counts as an empty one (true, no lines); any other open failure returns false
    // and leaves errno set.
    if (!f) return errno == ENOENT;
    std::string content;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
    bool ok = !ferror(f);
    fclose(f);
    // "a\r\nb" gives {"a","\r\n"} and {"b",""}. Content ending in '\n' adds no empty last line.
    // After a read error the lines read so far are still split, but the result is false.
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            line.text = content.substr(pos, nl - pos);
            line.terminator = "\n";
            pos = nl + 1;
        }
        // A '\r' before the break moves into the terminator, so keys and values never end in it.
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.terminator.insert(0, "\r");
        }
        lines->push_back(line);
    }
    return ok;
}

// [begin, end) of the first section named `section`; begin is the line after its header.
bool FindSection(const std::vector<Line>& lines, const char* section, size_t* begin, size_t* end) {
    // Only the first section with the name counts. Example: ["[a]","w=1","[b]"] with "A" gives
    // begin 1 and end 2, because the range stops at the next header.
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

// The line of the first `key` in [begin, end), or end.
size_t FindKey(const std::vector<Line>& lines, size_t begin, size_t end, const char* key) {
    // The first matching key in the range wins, and later duplicates are left alone.
    std::string k, v;
    for (size_t i = begin; i < end; ++i) {
        if (KeyValue(lines[i].text, &k, &v) && SameName(k, key)) return i;
    }
    return end;
}

// Leading decimal digits; 0 when there are none or the number is negative; saturates.
int ProfileInt(const std::string& value) {
    // The value is already trimmed, so no blanks are skipped. "12px" gives 12, "-5" and "" give 0,
    // and a long run of digits stops at 2147483647.
    long long n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<int>(n);
}

bool UsableSectionName(const char* key) {
    // Surrounding blanks are refused because Trim would read the header back under another name,
    // so the section could never be found again.
    return key && key[0] && !strpbrk(key, "]\r\n") && Trim(key) == key;
}

bool FolderExists(const std::string& folder) {
    struct stat st;
    return !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps writing after partial writes and EINTR. A zero-byte write counts as failure, so the loop
// cannot spin.
bool WriteWhole(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `data` to a temporary file in the folder, flushes it to the disk and renames it over
// the file; the user's file stays private to the user.
bool ReplaceFile(const std::string& folder, const std::string& data) {
    // The temporary file sits in the same folder, so the rename replaces the file in one step.
    // mkstemp creates it readable and writable by the owner only.
    std::string temp = FilePath(folder) + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = WriteWhole(fd, data) && fsync(fd) == 0;
    // close runs even when the write failed, so the descriptor is always released.
    ok = close(fd) == 0 && ok;
    if (ok && rename(name.data(), FilePath(folder).c_str()) == 0) return true;
    // Every failed path removes the temporary file.
    unlink(name.data());
    return false;
}

}  // namespace

// The outputs are zeroed first, so every return leaves them defined.
bool ReadRememberedResolution(const char* sessionKey, int* width, int* height) {
    *width = 0;
    *height = 0;
    std::string folder = platform::RoamingAppDataFolder();
    if (folder.empty() || !sessionKey) return false;
    std::vector<Line> lines;
    size_t begin, end;
    // An unreadable file or a missing section still returns true, with both sizes 0.
    if (!ReadLines(FilePath(folder), &lines) || !FindSection(lines, sessionKey, &begin, &end)) return true;
    std::string k, v;
    size_t w = FindKey(lines, begin, end, "width");
    // FindKey returns only the line, so KeyValue parses it again to get the value.
    if (w < end && KeyValue(lines[w].text, &k, &v)) *width = ProfileInt(v);
    size_t h = FindKey(lines, begin, end, "height");
    if (h < end && KeyValue(lines[h].text, &k, &v)) *height = ProfileInt(v);
    return true;
}

bool WriteRemoteResolution(const char* sessionKey, int width, int height) {
    std::string folder = platform::RoamingAppDataFolder();
    if (!FolderExists(folder)) return false;
    if (!UsableSectionName(sessionKey)) {
        PLOG_WARN("resolution not remembered: the session key cannot name a section. ");
        return false;
    }
    std::vector<Line> lines;
    // Going on after a failed read would replace the file with only this section, so nothing is
    // written.
    if (!ReadLines(FilePath(folder), &lines)) {
        PLOG_WARN("resolution file cannot be read:%d. ", errno);
        return false;
    }
    size_t begin, end;
    if (!FindSection(lines, sessionKey, &begin, &end)) {
        // The old last line gets a break, so the new header starts a line of its own.
        if (!lines.empty() && lines.back().terminator.empty()) lines.back().terminator = "\r\n";
        lines.push_back({std::string("[") + sessionKey + "]", "\r\n"});
        // The new section is an empty range at the end of the file.
        begin = end = lines.size();
    }
    // Each key either replaces its line or is inserted. Because end grows after an insert,
    // "height" is found after a new "width" and goes below it.
    const std::pair<const char*, int> values[] = {{"width", width}, {"height", height}};
    for (const auto& [key, value] : values) {
        std::string text = std::string(key) + "=" + std::to_string(value);
        size_t at = FindKey(lines, begin, end, key);
        if (at < end) {
            lines[at].text = text;
            if (lines[at].terminator.empty()) lines[at].terminator = "\r\n";
            continue;
        }
        // A new key goes after the section's last non-blank line, as the profile writer does.
        size_t last = end;
        while (last > begin && Trim(lines[last - 1].text).empty()) --last;
        // Example: ["[a]","x=1","","[b]"] gives begin 1 and end 3; last moves past the blank line
        // to 2, and the key goes in after "x=1", keeping the blank line before "[b]". A last line
        // without a break gets one so the key does not join it.
        if (last > 0 && lines[last - 1].terminator.empty()) lines[last - 1].terminator = "\r\n";
        lines.insert(lines.begin() + static_cast<long>(last), {text, "\r\n"});
        ++end;
    }
    std::string data;
    for (const Line& line : lines) data += line.text + line.terminator;
    if (!ReplaceFile(folder, data)) {
        PLOG_WARN("resolution file cannot be written:%d. ", errno);
        return false;
    }
    return true;
}
