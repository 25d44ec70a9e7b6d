// Feeds arbitrary datagram sequences to the cursor reassembly: the input is a run of records,
// each a 16-bit little-endian length and that many bytes (cut to a datagram's 1500). Whatever
// the numbers, indexes and counts, the held payloads stay within their limit, a completed
// message fits the buffer, and its header is parsed without reading past it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cursor/ArrowDepacketizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ArrowReassembly reassembly;
    std::vector<uint8_t> message(kArrowMessageSize);
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length > size - at) length = size - at;
        if (length > 1500) length = 1500;
        // Its own allocation, so a read past the datagram is caught.
        std::vector<uint8_t> datagram(data + at, data + at + length);
        at += length;

        int messageLength = -1;
        uint16_t number = 0;
        const int result = AddArrowFragment(reassembly, datagram.data(), static_cast<int>(datagram.size()),
                                            message.data(), &messageLength, &number);
        if (result < kArrowDropped || result > kArrowComplete) std::abort();
        if (reassembly.heldBytes > kArrowHeldLimit) std::abort();
        if (result != kArrowComplete) continue;
        if (messageLength < 0 || messageLength > kArrowMessageSize) std::abort();
        std::vector<uint8_t> exact(message.begin(), message.begin() + messageLength);
        CursorMessageHeader header;
        if (ParseCursorMessage(exact.data(), messageLength, &header) && header.kind == kArrowPng) {
            CursorPicture picture;
            DecodeCursorPng(exact.data() + kArrowMessageHeaderSize, header.imageLength, &picture);
        }
    }
    return 0;
}
