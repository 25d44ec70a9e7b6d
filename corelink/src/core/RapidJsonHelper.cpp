/*
 * Holds the type-checked read and write rules that JsonRecord and JsonArray call for each field.
 * It also holds LeadingNumber for numbers that arrive as text, and the text-level wrappers
 * ToJsonText and FromJsonText. Each read rule checks the JSON type first and leaves its output
 * alone on a mismatch. Each write rule keeps the output valid JSON.
 */
#include "core/RapidJsonHelper.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace corelink {
namespace RapidJsonHelper {

// The base rules do nothing: a bare JsonBase writes no JSON at all, not even "{}", and reads
// nothing.
void JsonBase::WriteJson(JsonWriter&) const {}
void JsonBase::ReadJson(const rapidjson::Value&) {}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Counts space and the characters \t through \r (\t \n \v \f \r) as white space.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

template <class Number>
Number LeadingNumber(std::string_view text) {
    const char* first = text.data();
    const char* const last = first + text.size();
    while (first != last && IsSpace(*first)) ++first;
    if (first == last) return 0;
    const bool negative = *first == '-';
    const char* digits = (negative || *first == '+') ? first + 1 : first;
    if (digits == last) return 0;
    // from_chars takes a minus but no plus, and for double also "inf" and "nan": insist on a digit.
    if (!IsDigit(*digits) && !(std::is_floating_point_v<Number> && *digits == '.')) return 0;
    if (!negative) first = digits;

    Number value = 0;
    const auto result = std::from_chars(first, last, value);
    // For int, "99999999999" clamps to INT_MAX and "-99999999999" to INT_MIN. A double out of
    // range falls through to 0.
    if (result.ec == std::errc::result_out_of_range) {
        if constexpr (std::is_integral_v<Number>) {
            return negative ? std::numeric_limits<Number>::min() : std::numeric_limits<Number>::max();
        }
        return 0;
    }
    // A partial read counts as success; any text after the number is ignored.
    return result.ec == std::errc() ? value : 0;
}

// These three types are built here, matching the extern declarations in the header; any other
// Number type will not link.
template int LeadingNumber<int>(std::string_view);
template int64_t LeadingNumber<int64_t>(std::string_view);
template double LeadingNumber<double>(std::string_view);

namespace {

std::string_view TextOf(const rapidjson::Value& value) {
    return std::string_view(value.GetString(), value.GetStringLength());
}

}  // namespace

void ReadValue(const rapidjson::Value& value, bool& out) {
    if (value.IsBool()) out = value.GetBool();
}

void ReadValue(const rapidjson::Value& value, int& out) {
    // A fractional JSON number or one outside 32 bits fails IsInt and leaves `out` unchanged,
    // while the text "3.5" gives 3 because from_chars for int stops at the point.
    if (value.IsInt()) {
        out = value.GetInt();
    } else if (value.IsString()) {
        out = LeadingNumber<int>(TextOf(value));
    }
}

void ReadValue(const rapidjson::Value& value, int64_t& out) {
    if (value.IsInt64()) {
        out = value.GetInt64();
    } else if (value.IsString()) {
        out = LeadingNumber<int64_t>(TextOf(value));
    }
}

void ReadValue(const rapidjson::Value& value, double& out) {
    // IsNumber covers integers too; an int64 beyond 2^53 loses precision in GetDouble.
    if (value.IsNumber()) {
        out = value.GetDouble();
    } else if (value.IsString()) {
        out = LeadingNumber<double>(TextOf(value));
    }
}

void ReadValue(const rapidjson::Value& value, std::string& out) {
    // Both the pointer and the length are passed, so embedded NULs survive.
    if (value.IsString()) out.assign(value.GetString(), value.GetStringLength());
}

void WriteValue(JsonWriter& writer, bool value) { writer.Bool(value); }

void WriteValue(JsonWriter& writer, int value) { writer.Int(value); }

void WriteValue(JsonWriter& writer, int64_t value) { writer.Int64(value); }

void WriteValue(JsonWriter& writer, double value) {
    // RapidJSON's Writer rejects NaN and infinity by default and would leave the output broken, so
    // null is written instead.
    if (std::isfinite(value)) {
        writer.Double(value);
    } else {
        writer.Null();
    }
}

void WriteValue(JsonWriter& writer, const std::string& value) {
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

std::string ToJsonText(const JsonBase& record) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    record.WriteJson(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool ParseJson(rapidjson::Document& document, std::string_view text) {
    // The length is passed, so the view need not end in a NUL.
    document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    return !document.HasParseError();
}

void FromJsonText(JsonBase& record, std::string_view text) {
    rapidjson::Document document;
    // Text that parses to something other than an object also leaves a JsonRecord unchanged, since
    // its ReadJson returns on a non-object.
    if (ParseJson(document, text)) record.ReadJson(document);
}

}  // namespace RapidJsonHelper
}  // namespace corelink
