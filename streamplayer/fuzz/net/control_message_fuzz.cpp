// Reads arbitrary bytes as the control stream's message stream: each header is checked as the
// client checks it, the body is cut to what the receiver keeps, and every reply and notice
// layout is parsed from it. Nothing may read past the body, and a text or a resolution list
// must lie within it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/TcpControlStream.h"

namespace {

void ParseBody(const uint8_t* body, int length) {
    IdentityReply identity;
    if (ParseIdentityReply(body, length, &identity) && identity.token[31] != 0) std::abort();
    std::vector<uint16_t> pairs;
    if (ParseResolutionList(body, length, &pairs)) {
        if (2 + 2 * static_cast<int>(pairs.size()) > length) std::abort();
        int width = 1920, height = 1080;
        PickResolution(static_cast<int>(pairs.size() / 2), pairs.data(), &width, &height);
    }
    StartReply start;
    ParseStartReply(body, length, &start);
    ControlNotice notice;
    if (ParseControlNotice(body, length, &notice) && notice.text) {
        if (notice.text < body || notice.text + notice.length > body + length) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + kControlHeaderSize <= size) {
        int length = ParseControlHeader(data + at);
        at += kControlHeaderSize;
        if (length < 0 || length > kControlMaxBody) return 0;  // a bad header ends the stream
        size_t available = size - at < static_cast<size_t>(length) ? size - at : static_cast<size_t>(length);
        // The receiver keeps a copy of at most this much; parse from a buffer of exactly that size.
        std::vector<uint8_t> kept(
            data + at, data + at + (available < kControlReplySize ? available : kControlReplySize));
        ParseBody(kept.data(), static_cast<int>(kept.size()));
        at += available;
    }
    return 0;
}
