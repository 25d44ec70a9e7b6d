// Both envelope decoders take text from the network: no input may crash them or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Base64.h"
#include "core/Ciphers.h"

namespace {

// The seed corpus was made with these.
constexpr std::string_view kPassPhrase = "TestPass0123abcd";
constexpr std::string_view kKeyText = "RequestKey123456";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Handing the bytes over Base64-encoded as well lets the fuzzer shape the decoded envelope directly.
    const std::string encoded = corelink::Base64Encode(data, size);
    for (const std::string_view text : {input, std::string_view(encoded)}) {
        std::string plain;
        corelink::SaltedAesDecrypt(kPassPhrase, text, plain);
        corelink::Aes128CbcDecrypt(kKeyText, text, plain);
    }
    return 0;
}
