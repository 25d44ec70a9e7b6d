/*
 * Builds what execve takes: this process's environment with NAME=value entries merged in, plus
 * null-terminated pointer arrays into those strings.
 */
#include "ChildEnvironment.h"

#include <unistd.h>

#include <algorithm>

namespace testbed {

std::vector<std::string> MergedEnvironment(std::vector<std::string> entries) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) merged.emplace_back(*entry);
    for (std::string& entry : entries) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const auto same = std::find_if(merged.begin(), merged.end(), [&](const std::string& existing) {
            // Comparing the name together with its '=' keeps PATH from matching PATHEXT. An entry
            // with no '=' has already been skipped.
            return existing.compare(0, equals + 1, entry, 0, equals + 1) == 0;
        });
        if (same != merged.end()) {
            *same = std::move(entry);
        } else {
            merged.push_back(std::move(entry));
        }
    }
    return merged;
}

std::vector<char*> ExecPointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    // The pointers refer into the strings' own buffers, so the strings must stay alive and
    // unchanged until execve.
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace testbed
