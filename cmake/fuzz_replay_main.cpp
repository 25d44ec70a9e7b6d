// Replays every file of the given folders (or files) through LLVMFuzzerTestOneInput, so a
// build without libFuzzer still checks the seed corpus.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

// Returns false only when the file cannot be opened; the fuzz target's return value is ignored.
static bool Replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    // The extra parentheses around the first argument keep this a variable definition and not a
    // function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path p(argv[i]);
        if (fs::is_directory(p)) {
            for (const auto& entry : fs::recursive_directory_iterator(p)) {
                // Folders are walked recursively; directories and other entries that are not
                // regular files are skipped.
                if (!entry.is_regular_file()) continue;
                // The first file that cannot be read stops the run with status 1.
                if (!Replay(entry.path())) return 1;
                ++count;
            }
        } else if (!Replay(p)) {
            return 1;
        }
        else ++count;
    }
    std::printf("replayed %d inputs\n", count);
    // No inputs at all, such as an empty corpus folder, also counts as a failure.
    return count > 0 ? 0 : 1;
}
