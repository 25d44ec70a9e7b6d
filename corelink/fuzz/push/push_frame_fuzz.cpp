// Push frames come from the network: no payload may crash the frame parser or the reading of
// the message it opens to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Base64.h"
#include "push/PushChannel.h"
#include "push/PushDispatcher.h"
#include "push/PushRecords.h"

namespace {

// The seed corpus was made with this.
constexpr std::string_view kPassPhrase = "Push0123phrase45";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The bytes as a frame of their own, and Base64-encoded behind a length field, which lets
    // the fuzzer shape the envelope directly.
    const std::string framed = std::string(4, '\0') + corelink::Base64Encode(data, size);
    for (const std::string_view frame : {input, std::string_view(framed)}) {
        std::string json;
        if (!corelink::ParsePushFrame(kPassPhrase, frame, json)) continue;
        corelink::WebResource1 message;
        corelink::RapidJsonHelper::FromJsonText(message, json);
        corelink::RoutePushMessage(corelink::PushMessageKind(json), json.size());
    }
    return 0;
}
