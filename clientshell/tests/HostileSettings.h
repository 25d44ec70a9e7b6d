// Settings files as an attacker or a broken disk leaves them, and where the settings store puts
// what it refused. Plain C++, for the tests of the store in the process and of the real program.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hostile_settings {

struct File {
    const char* what;
    std::string bytes;
    // Stretched to this size with a hole, so a huge file costs no disk and no time to make.
    uintmax_t size = 0;
};

inline std::string repeated(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

inline std::string nested(int levels) {
    return "<?xml version='1.0' encoding='utf-8'?><Config>" + repeated("<a>", levels) + repeated("</a>", levels) +
           "</Config>";
}

inline std::string billionLaughs() {
    std::string text = "<?xml version='1.0'?><!DOCTYPE Config [<!ENTITY l0 'lol'>";
    for (int level = 1; level <= 9; ++level) {
        text += "<!ENTITY l" + std::to_string(level) + " '" + repeated("&l" + std::to_string(level - 1) + ";", 10) +
                "'>";
    }
    return text + "]><Config><Protocol>&l9;</Protocol></Config>";
}

inline std::vector<File> files() {
    return {
        {"nested 7,500 deep", nested(7500)},
        {"nested 100,000 deep", nested(100000)},
        {"nested 5,000 deep", nested(5000)},
        {"cut short", "<?xml version='1.0' encoding='utf-8'?><Config><Protocol>RUDP</Protocol><OpenHw"},
        {"billion laughs", billionLaughs()},
        {"declared UTF-16", "<?xml version='1.0' encoding='UTF-16'?><Config><Protocol>RUDP</Protocol></Config>"},
        // Read through, it would hold the reading thread for many seconds: far longer than a
        // busy machine keeps a thread waiting.
        {"1 GiB", "<?xml version='1.0' encoding='utf-8'?><Config><Protocol>", 1024u * 1024 * 1024},
    };
}

inline ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Writes the file; its inode, by which the file kept aside is known again (0 when not written).
inline ino_t write(const File& file, const std::string& path) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file.bytes;
        if (!out) return 0;
    }
    std::error_code error;
    if (file.size > 0) std::filesystem::resize_file(path, file.size, error);
    return error ? 0 : inodeOf(path);
}

// The files kept aside for `name` in the folder.
inline std::vector<std::string> keptAside(const std::string& folder, const std::string& name) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind(name + ".bad-", 0) == 0) paths.push_back(entry.path().string());
    }
    return paths;
}

inline uintmax_t sizeOf(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

}  // namespace hostile_settings
