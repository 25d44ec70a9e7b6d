// Feeds arbitrary bytes to the delay probe's reply reader, as a probe server could send them.
// Whatever the length, nothing may be read past the end, and a stamp is found exactly when the
// reply holds the whole stamp field.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol/DelayProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A buffer of exactly the reply's size, so AddressSanitizer sees a read past its end.
    const std::vector<uint8_t> reply(data, data + size);
    const auto stamp = protocol::ReplyStamp(reply.data(), reply.size());
    if (stamp.has_value() != (size >= 14)) std::abort();
    if (stamp) {
        // The stamp written back into a probe gives the reply's own bytes 10-13.
        const auto probe = protocol::EncodeDelayProbe(*stamp);
        if (!std::equal(probe.begin() + 10, probe.begin() + 14, reply.begin() + 10)) std::abort();
    }
    return 0;
}
