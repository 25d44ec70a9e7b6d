// What CoreLink writes to its log in place of a reply or a form body. Whatever the bytes, nothing
// may crash or recurse without bound, a secret field never keeps its value, and masking what was
// already masked changes nothing (the log line of a logged line is the same line).
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/LogMask.h"
#include "core/RapidJsonHelper.h"

namespace {

// Secrets the service's replies and forms carry.
constexpr std::string_view kSecrets[] = {"pwd", "password", "token", "session_key", "wss_token"};

bool IsSecret(std::string_view name) {
    for (std::string_view secret : kSecrets) {
        if (name == secret) return true;
    }
    return false;
}

bool IsMask(std::string_view value) { return value.empty() || value == "***"; }

void CheckMaskedJson(const std::string& masked) {
    rapidjson::Document document;
    if (!corelink::RapidJsonHelper::ParseJson(document, masked)) return;  // the withheld form
    std::vector<const rapidjson::Value*> pending{&document};
    while (!pending.empty()) {
        const rapidjson::Value* value = pending.back();
        pending.pop_back();
        if (value->IsObject()) {
            for (const auto& member : value->GetObject()) {
                const std::string_view name(member.name.GetString(), member.name.GetStringLength());
                if (IsSecret(name) && member.value.IsString() &&
                    !IsMask(std::string_view(member.value.GetString(), member.value.GetStringLength()))) {
                    std::abort();
                }
                pending.push_back(&member.value);
            }
        } else if (value->IsArray()) {
            for (const auto& element : value->GetArray()) pending.push_back(&element);
        }
    }
}

void CheckMaskedForm(std::string_view masked) {
    while (!masked.empty()) {
        const size_t end = masked.find('&');
        const std::string_view pair = masked.substr(0, end);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && IsSecret(pair.substr(0, equals)) &&
            !IsMask(pair.substr(equals + 1))) {
            std::abort();
        }
        if (end == std::string_view::npos) break;
        masked.remove_prefix(end + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string reply = corelink::MaskedReply(text);
    CheckMaskedJson(reply);
    if (corelink::MaskedReply(reply) != reply) std::abort();

    const std::string form = corelink::MaskedFormBody(text);
    CheckMaskedForm(form);
    if (corelink::MaskedFormBody(form) != form) std::abort();
    return 0;
}
