/*
 * Prepares request and reply texts for the log by hiding the values of secret keys. MaskedFormBody
 * splits a form body on '&' and swaps the value of each pair whose name is a secret for Masked().
 * MaskedReply parses the reply through ParseJson and walks the tree with an explicit stack in
 * MaskSecrets. It writes the document again only when a value really changed. Text that does not
 * parse but quotes a secret name, and JSON nested deeper than kMaxDepth, are reduced to their byte
 * count.
 */
#include "core/LogMask.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <utility>
#include <vector>

#include "core/LogService.h"
#include "core/RapidJsonHelper.h"

namespace corelink {
namespace {

// Names are matched whole and with case as written, so "Token" or "user_pwd" are not secrets here.
constexpr std::string_view kSecretNames[] = {"pwd",   "password",    "passwd",   "upasswd",
                                             "token", "session_key", "wssToken", "wss_token"};

// Writing a document back recurses, so only replies of a sane depth are rewritten.
constexpr size_t kMaxDepth = 64;

bool IsSecretName(std::string_view name) {
    for (std::string_view secret : kSecretNames) {
        if (name == secret) return true;
    }
    return false;
}

// Searches for the name inside double quotes anywhere in the text, so a broken reply holding
// "token" as a plain quoted word is withheld too, not only one holding it as a key.
bool NamesASecret(std::string_view text) {
    for (std::string_view secret : kSecretNames) {
        if (text.find("\"" + std::string(secret) + "\"") != std::string_view::npos) return true;
    }
    return false;
}

std::string LengthOnly(std::string_view text) {
    return "(" + std::to_string(text.size()) + " bytes withheld)";
}

// Masks in place without recursion; false when the document is nested deeper than kMaxDepth.
// `changed` is set when a secret's value was replaced.
bool MaskSecrets(rapidjson::Value& root, rapidjson::Document::AllocatorType& allocator, bool& changed) {
    // The root is depth 1 and each child is pushed one deeper. The check runs when a value is
    // popped, so any value first reached at depth 65, even a scalar, fails the whole walk.
    std::vector<std::pair<rapidjson::Value*, size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxDepth) return false;
        if (value->IsObject()) {
            for (auto& member : value->GetObject()) {
                const std::string_view name(member.name.GetString(), member.name.GetStringLength());
                // A secret name whose value is not a string (a number, an object) is not masked;
                // the else branch walks into it like any other value.
                if (IsSecretName(name) && member.value.IsString()) {
                    const std::string secret(member.value.GetString(), member.value.GetStringLength());
                    const std::string mask = Masked(secret);
                    // Masked() gives the empty text for an empty value, so an empty secret equals
                    // its mask; it is left as it is and does not count as a change.
                    if (mask == secret) continue;
                    // Passing the allocator makes the document hold its own copy of the mask,
                    // which is needed because `mask` dies at the end of this iteration.
                    member.value.SetString(mask.c_str(), static_cast<rapidjson::SizeType>(mask.size()),
                                           allocator);
                    changed = true;
                } else {
                    pending.emplace_back(&member.value, depth + 1);
                }
            }
        } else if (value->IsArray()) {
            for (auto& element : value->GetArray()) pending.emplace_back(&element, depth + 1);
        }
    }
    return true;
}

}  // namespace

std::string MaskedFormBody(std::string_view body) {
    std::string out;
    size_t start = 0;
    // Using <= lets an empty body or a trailing '&' still yield one last, empty pair. For
    // "a=1&pwd=x" the pairs are "a=1" and "pwd=x", giving "a=1&pwd=***".
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        const size_t equals = pair.find('=');
        // A '&' goes before every pair but the first. Checking start as well keeps the separator
        // when the first pair was empty: "&a=1" gives "" and then "&a=1".
        if (!out.empty() || start > 0) out += '&';
        // The name is everything before the first '=', compared without decoding, so "pwd=a=b"
        // masks "a=b" whole. A pair with no '=' is copied unchanged.
        if (equals != std::string_view::npos && IsSecretName(pair.substr(0, equals))) {
            out.append(pair.substr(0, equals + 1)).append(Masked(std::string(pair.substr(equals + 1))));
        } else {
            out.append(pair);
        }
        start = end + 1;
    }
    return out;
}

std::string MaskedReply(std::string_view reply) {
    rapidjson::Document document;
    if (!RapidJsonHelper::ParseJson(document, reply))
        return NamesASecret(reply) ? LengthOnly(reply) : std::string(reply);
    bool changed = false;
    if (!MaskSecrets(document, document.GetAllocator(), changed)) return LengthOnly(reply);
    // Written again only to hide a secret: the reader takes some numbers of many digits a step
    // off, so a number written back can differ from the one received.
    if (!changed) return std::string(reply);
    // A plain Writer writes the compact form, without spaces or line breaks.
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    document.Accept(writer);
    return std::string(text.GetString(), text.GetSize());
}

}  // namespace corelink
