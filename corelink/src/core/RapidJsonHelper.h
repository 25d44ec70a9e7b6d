// The glue between the service's JSON and CoreLink's records.
//
// A record lists its keys once, in write order, and JsonRecord derives both directions from that table:
//
//     struct Banner final : RapidJsonHelper::JsonRecord<Banner> {
//         int id = 0;
//         std::string url;
//         static constexpr auto Fields() {
//             return std::make_tuple(RapidJsonHelper::Field("id", &Banner::id),
//                                    RapidJsonHelper::Field("url", &Banner::url));
//         }
//     };
//
// Reading never trusts the reply's shape: a value of an unexpected type leaves the field at its default
// (RapidJSON's getters assert on the wrong type, so every rule checks the type first).
//   bool    JSON true or false.
//   int     a JSON integer in the 32-bit range, or text read by LeadingNumber (service numbers often
//           arrive as text). Out-of-range and fractional JSON numbers keep the default: the field's
//           type cannot hold them, and a silent truncation would pass for a real value.
//   int64_t the same over 64 bits.
//   double  any JSON number, or text read by LeadingNumber.
//   text    a JSON string, byte for byte (embedded NULs included).
//   record  its own ReadJson; lists through JsonArray.
// A field read otherwise takes its own rule: Field("x", &R::x, ReadRule) with
// ReadRule(const rapidjson::Value&, M&), and optionally a WriteRule(JsonWriter&, const M&).
// A key that is read but never written is a ReadOnlyField("x", &R::x); the table lists it after the
// written keys.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace corelink {
namespace RapidJsonHelper {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Records live on the stack or as members and are never deleted through this base, hence the protected
// non-virtual destructor: deleting through a base pointer does not compile.
class JsonBase {
  public:
    virtual void WriteJson(JsonWriter& writer) const;
    virtual void ReadJson(const rapidjson::Value& value);

  protected:
    JsonBase() = default;
    JsonBase(const JsonBase&) = default;
    JsonBase(JsonBase&&) = default;
    JsonBase& operator=(const JsonBase&) = default;
    JsonBase& operator=(JsonBase&&) = default;
    ~JsonBase() = default;
};

// The number that the leading characters of a text spell: optional white space, an optional sign, then
// decimal digits (for double also a fraction and exponent); anything else gives 0. Integers out of range
// clamp to the type's limits; a double out of range gives 0.
template <class Number>
Number LeadingNumber(std::string_view text);
extern template int LeadingNumber<int>(std::string_view);
extern template int64_t LeadingNumber<int64_t>(std::string_view);
extern template double LeadingNumber<double>(std::string_view);

// The per-type rules, usable from custom rules too.
void ReadValue(const rapidjson::Value& value, bool& out);
void ReadValue(const rapidjson::Value& value, int& out);
void ReadValue(const rapidjson::Value& value, int64_t& out);
void ReadValue(const rapidjson::Value& value, double& out);
void ReadValue(const rapidjson::Value& value, std::string& out);
inline void ReadValue(const rapidjson::Value& value, JsonBase& record) { record.ReadJson(value); }

void WriteValue(JsonWriter& writer, bool value);
void WriteValue(JsonWriter& writer, int value);
void WriteValue(JsonWriter& writer, int64_t value);
void WriteValue(JsonWriter& writer, double value);  // JSON has no NaN or infinity: those write null
void WriteValue(JsonWriter& writer, const std::string& value);
inline void WriteValue(JsonWriter& writer, const JsonBase& record) { record.WriteJson(writer); }

// A list of records, ints or texts. Reading appends (the list is not cleared) and needs an array; each
// element is read by its type's rule into a fresh item, so a wrong-typed element gives 0 or empty text.
template <class T>
class JsonArray final : public JsonBase {
  public:
    std::list<T> items;

    void WriteJson(JsonWriter& writer) const override {
        writer.StartArray();
        for (const T& item : items) WriteValue(writer, item);
        writer.EndArray();
    }

    void ReadJson(const rapidjson::Value& value) override {
        if (!value.IsArray()) return;
        for (const auto& element : value.GetArray()) ReadValue(element, items.emplace_back());
    }
};

struct DefaultRead {
    template <class M>
    void operator()(const rapidjson::Value& value, M& field) const {
        ReadValue(value, field);
    }
};

struct DefaultWrite {
    template <class M>
    void operator()(JsonWriter& writer, const M& field) const {
        WriteValue(writer, field);
    }
};

// One row of a record's key table.
template <class R, class M, class Read = DefaultRead, class Write = DefaultWrite>
struct FieldSpec {
    std::string_view key;
    M R::*member;
    Read read;
    Write write;
};

template <class R, class M>
constexpr auto Field(std::string_view key, M R::*member) {
    return FieldSpec<R, M>{key, member, DefaultRead{}, DefaultWrite{}};
}

template <class R, class M, class Read>
constexpr auto Field(std::string_view key, M R::*member, Read read) {
    return FieldSpec<R, M, Read>{key, member, read, DefaultWrite{}};
}

template <class R, class M, class Read, class Write>
constexpr auto Field(std::string_view key, M R::*member, Read read, Write write) {
    return FieldSpec<R, M, Read, Write>{key, member, read, write};
}

// The write rule of a key that is read but never written: neither the key nor its value appears in the
// record's JSON (a reply's internal addresses, say, that are not handed on).
struct NoWrite {};

template <class R, class M>
constexpr auto ReadOnlyField(std::string_view key, M R::*member) {
    return FieldSpec<R, M, DefaultRead, NoWrite>{key, member, DefaultRead{}, NoWrite{}};
}

template <class R, class M, class Read, class Write>
void WriteField(JsonWriter& writer, const FieldSpec<R, M, Read, Write>& field, const R& record) {
    if constexpr (!std::is_same_v<Write, NoWrite>) {
        writer.Key(field.key.data(), static_cast<rapidjson::SizeType>(field.key.size()));
        field.write(writer, record.*field.member);
    }
}

// Writes the keys in table order; reads every member of the object in order against every key, so the
// last of duplicate names wins, unknown names are ignored and missing keys keep their defaults.
template <class Record>
class JsonRecord : public JsonBase {
  public:
    void WriteJson(JsonWriter& writer) const override {
        CheckRecord();
        const auto& self = static_cast<const Record&>(*this);
        writer.StartObject();
        std::apply([&](const auto&... field) { (WriteField(writer, field, self), ...); }, Record::Fields());
        writer.EndObject();
    }

    void ReadJson(const rapidjson::Value& value) override {
        CheckRecord();
        if (!value.IsObject()) return;
        auto& self = static_cast<Record&>(*this);
        const auto fields = Record::Fields();
        for (const auto& member : value.GetObject()) {
            const std::string_view name(member.name.GetString(), member.name.GetStringLength());
            std::apply(
                [&](const auto&... field) {
                    ((name == field.key ? field.read(member.value, self.*field.member) : void()), ...);
                },
                fields);
        }
    }

  protected:
    JsonRecord() = default;
    JsonRecord(const JsonRecord&) = default;
    JsonRecord(JsonRecord&&) = default;
    JsonRecord& operator=(const JsonRecord&) = default;
    JsonRecord& operator=(JsonRecord&&) = default;
    ~JsonRecord() = default;

  private:
    static constexpr void CheckRecord() {
        static_assert(std::is_base_of_v<JsonRecord, Record>, "JsonRecord<R> is the base of R itself");
        static_assert(
            std::is_final_v<Record>,
            "declare the record final: it has virtual functions and a public non-virtual destructor");
    }
};

// The record as compact JSON text.
std::string ToJsonText(const JsonBase& record);

// Parses text that came from outside (a reply, a push message, a player's text, the deployment
// file) into document. Every reader of such text parses through here: the parse is iterative, so
// no depth of nesting can exhaust the stack, whatever the size limit lets through. False when the
// text is not JSON.
bool ParseJson(rapidjson::Document& document, std::string_view text);

// Fills the record from the text (its exact length: it may hold NULs). Text that does not parse leaves
// the record as it was.
void FromJsonText(JsonBase& record, std::string_view text);

}  // namespace RapidJsonHelper
}  // namespace corelink
