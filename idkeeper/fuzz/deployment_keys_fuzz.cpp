// IdKeeper's reading of the deployment file: whatever the file holds, the reader answers with
// the two keys or with a reason, never with an exception, a crash or half a result.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "IdKeeper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    idkeeper::Keys keys;
    std::string error;
    const bool read = idkeeper::ReadKeys(text, keys, error);
    if (read != error.empty()) std::abort();
    if (read && (keys.passPhrase.empty() || keys.appKey.empty())) std::abort();
    return 0;
}
