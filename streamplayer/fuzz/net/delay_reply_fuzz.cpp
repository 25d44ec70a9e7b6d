// Reads arbitrary bytes as one reply to the message poll, from a buffer of exactly the size
// received: a text must lie wholly within it, and nothing may be read past its end.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/DelayTestService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    const std::vector<uint8_t> received(data, data + size);
    MsgPushReply reply;
    const int result = ParseMsgPushReply(received.empty() ? nullptr : received.data(),
                                         static_cast<int>(received.size()), &reply);
    if (result == kMsgPushText) {
        if (reply.text == nullptr || reply.textLength < 0 ||
            reply.text < received.data() + kMsgPushReplyHeaderSize ||
            reply.text + reply.textLength > received.data() + received.size())
            std::abort();
        volatile uint8_t sink = 0;
        for (int i = 0; i < reply.textLength; ++i) sink = sink ^ reply.text[i];
    } else if (result > 4 || reply.text != nullptr) {
        std::abort();
    }
    return 0;
}
