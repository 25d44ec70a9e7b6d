#include "session/MachineText.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <optional>

#include "platform/Text.h"

namespace {

// The longest text value in `value` and below it; null when there is none.
rapidjson::Value* LongestText(rapidjson::Value& value) {
    if (value.IsString()) return &value;
    rapidjson::Value* longest = nullptr;
    auto consider = [&longest](rapidjson::Value& child) {
        rapidjson::Value* found = LongestText(child);
        if (found && (!longest || found->GetStringLength() > longest->GetStringLength())) longest = found;
    };
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) consider(member.value);
    } else if (value.IsArray()) {
        for (auto& item : value.GetArray()) consider(item);
    }
    return longest;
}

// Compact JSON; none when the document holds what JSON cannot say (an infinite number).
std::optional<std::string> Written(const rapidjson::Document& document) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!document.Accept(writer)) return std::nullopt;
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The JSON text shortened to fit; none when it is no JSON object or array, or cannot be made to fit.
std::optional<std::string> FitJson(std::string_view text, size_t limit) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (document.HasParseError() || !(document.IsObject() || document.IsArray())) return std::nullopt;
    for (;;) {
        std::optional<std::string> written = Written(document);
        if (!written || written->size() <= limit) return written;
        rapidjson::Value* longest = LongestText(document);
        if (!longest || longest->GetStringLength() == 0) return std::nullopt;
        const std::string value(longest->GetString(), longest->GetStringLength());
        const auto cutTo = [&](size_t bytes) {
            const std::string_view kept = platform::Utf8Prefix(value, bytes);
            longest->SetString(kept.data(), static_cast<rapidjson::SizeType>(kept.size()),
                               document.GetAllocator());
            written = Written(document);
            return written && written->size() <= limit;
        };
        if (!cutTo(0)) continue;  // not even without this text: the next longest goes too
        // The longest prefix with which the whole fits (escapes make the written text longer
        // than the value): a few passes over a few kilobytes.
        size_t fits = 0, tooLong = value.size();
        while (tooLong - fits > 1) {
            const size_t middle = fits + (tooLong - fits) / 2;
            (cutTo(middle) ? fits : tooLong) = middle;
        }
        cutTo(fits);
        return written;
    }
}

}  // namespace

std::string FitMachineText(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    if (std::optional<std::string> json = FitJson(text, limit)) return std::move(*json);
    return std::string(platform::Utf8Prefix(text, limit));
}
