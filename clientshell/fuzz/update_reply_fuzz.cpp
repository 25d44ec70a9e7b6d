// The update server's reply to the version check, read as the client reads it: the 6-byte
// header (body length, tag), the body within its bound, the version and release notes in it,
// and the version compared with the client's. Whatever the bytes, nothing may crash or read
// past the body, and what is read is no longer than the body that held it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/UpdateClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint32_t length = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                            (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
    const uint16_t tag = static_cast<uint16_t>(data[4] | (data[5] << 8));
    // The client refuses these before it reads a byte of the body.
    if (tag != UpdateClient::kTag || length > UpdateClient::kMaxBody || length > size - 6) return 0;
    const std::vector<uint8_t> body(data + 6, data + 6 + length);
    _DATA_ record;
    if (!parseVersionReply(body, record)) return 0;
    if (record.version.size() + record.description.size() + 8 > body.size()) std::abort();
    isNewerVersion("6.2.3.0", record.version);
    isNewerVersion(record.version, "6.2.3.0");
    return 0;
}
