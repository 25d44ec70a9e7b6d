/*
 * Tests the RapidJsonHelper record mapping, where a struct derives from JsonRecord<T> and lists
 * its members through a static Fields() tuple of Field(key, member pointer, optional reader,
 * optional writer). FromJsonText fills a record from reply text, and ToJsonText writes the keys in
 * Fields order. The tests cover the shared CommonResult types, the handling of malformed text and
 * wrongly typed values, the LeadingNumber rules for numbers held in strings, round trips of every
 * member kind, custom field rules, and the CleanJsonNull and ReplaceAll text helpers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CommonResult.h"
#include "core/JsonText.h"
#include "core/RapidJsonHelper.h"

namespace corelink {
namespace {

using RapidJsonHelper::Field;
using RapidJsonHelper::FromJsonText;
using RapidJsonHelper::JsonArray;
using RapidJsonHelper::LeadingNumber;
using RapidJsonHelper::ToJsonText;

// A small two-field record used as a nested object in AllKinds and as the element type of its
// JsonArray.
struct Item final : RapidJsonHelper::JsonRecord<Item> {
    int id = 0;
    std::string name;

    // The order of this tuple is the order in which ToJsonText writes the keys.
    static constexpr auto Fields() {
        return std::make_tuple(Field("id", &Item::id), Field("name", &Item::name));
    }
};

// Defaults that no JSON value produces by accident, so "kept the default" is visible.
struct AllKinds final : RapidJsonHelper::JsonRecord<AllKinds> {
    bool flag = true;
    int count = 7;
    int64_t big = 8;
    double ratio = 0.5;
    std::string text = "default";
    Item item;
    // A JsonArray keeps its elements in .items, a std::list, and is written as a bare JSON array.
    JsonArray<Item> items;
    JsonArray<int> numbers;
    JsonArray<std::string> tags;

    static constexpr auto Fields() {
        return std::make_tuple(Field("flag", &AllKinds::flag), Field("count", &AllKinds::count),
                               Field("big", &AllKinds::big), Field("ratio", &AllKinds::ratio),
                               Field("text", &AllKinds::text), Field("item", &AllKinds::item),
                               Field("items", &AllKinds::items), Field("numbers", &AllKinds::numbers),
                               Field("tags", &AllKinds::tags));
    }
};

// This is exactly what ToJsonText writes for a freshly constructed AllKinds, nested item and empty
// arrays included, so comparing against it shows that every member kept its default.
const std::string kDefaultAllKinds =
    R"({"flag":true,"count":7,"big":8,"ratio":0.5,"text":"default","item":{"id":0,"name":""},)"
    R"("items":[],"numbers":[],"tags":[]})";

// The same reply serves both result types: CommonResult reads the status text "100" as the number
// 100, while CommonResultStr keeps it as text.
TEST(CommonResultTest, ReadsStatusAsNumberOrText) {
    const std::string reply = R"({"success":true,"status":"100","msg":"ok"})";

    CommonResult result;
    FromJsonText(result, reply);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.status, 100);
    EXPECT_EQ(result.msg, "ok");

    CommonResultStr resultStr;
    FromJsonText(resultStr, reply);
    EXPECT_TRUE(resultStr.success);
    EXPECT_EQ(resultStr.status, "100");
    EXPECT_EQ(resultStr.msg, "ok");
}

// success becomes true only for the JSON literal true under the exact key "success"; a string, 1,
// null, an array, a key in another case or a key with a trailing space all leave it false.
TEST(CommonResultTest, SuccessOnlyFromJsonTrue) {
    const struct {
        const char* json;
        bool success;
    } cases[] = {
        {R"({"success":true})", true},  {R"({"success":false})", false}, {R"({"success":"true"})", false},
        {R"({"success":1})", false},    {R"({"success":null})", false},  {R"({"success":[true]})", false},
        {R"({"Success":true})", false}, {R"({"success ":true})", false},
    };
    for (const auto& c : cases) {
        CommonResult result;
        FromJsonText(result, c.json);
        EXPECT_EQ(result.success, c.success) << c.json;
    }
}

// When a key appears twice, the last value is the one kept; the status inside "other" belongs to a
// nested object and never reaches the top-level field.
TEST(CommonResultTest, LastDuplicateWinsAndUnknownKeysAreIgnored) {
    CommonResult result;
    FromJsonText(result, R"({"status":1,"other":{"status":5},"status":2,"msg":"a","msg":"b"})");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.msg, "b");
}

// Keys are written as success, status, msg; a default status is written as 0 by CommonResult and
// as "" by CommonResultStr.
TEST(CommonResultTest, WritesKeysInOrder) {
    EXPECT_EQ(ToJsonText(CommonResult()), R"({"success":false,"status":0,"msg":""})");
    EXPECT_EQ(ToJsonText(CommonResultStr()), R"({"success":false,"status":"","msg":""})");

    CommonResult result;
    result.success = true;
    result.status = -3;
    result.msg = "no";
    EXPECT_EQ(ToJsonText(result), R"({"success":true,"status":-3,"msg":"no"})");
}

// Each text is empty, not JSON, truncated, followed by trailing bytes, a top-level array or
// scalar, or cut by a NUL byte. In every one of these cases the record must come out equal to its
// defaults.
TEST(FromJsonTextTest, TextThatIsNotAnObjectLeavesDefaults) {
    const std::vector<std::string> texts = {
        "",
        "not json",
        "<html>502 Bad Gateway</html>",
        R"({"success":true,"status":1)",
        R"({"success":true,"status":1}trailing)",
        R"([{"success":true}])",
        "true",
        "null",
        std::string(R"({"success":true})") + '\0',
        std::string(R"({"success":true,"msg":"a)") + '\0' + R"(b"})",  // a raw NUL inside a string
    };
    for (const auto& text : texts) {
        AllKinds record;
        FromJsonText(record, text);
        EXPECT_EQ(ToJsonText(record), kDefaultAllKinds) << text;
    }
}

// Every member below has a type its field cannot take: each must keep its default, and none may
// trip one of RapidJSON's type assertions.
TEST(FromJsonTextTest, WrongTypedMembersKeepDefaults) {
    // count rejects 1.5 and 1e3, which JSON treats as non-integers even though 1e3 is whole. It
    // also rejects 2147483648 and -2147483649, which fall outside int. big rejects a value beyond
    // int64_t.
    const char* const members[] = {
        R"("flag":null)",        R"("flag":"true")",       R"("flag":1)",
        R"("flag":{})",          R"("count":null)",        R"("count":true)",
        R"("count":[1])",        R"("count":{"a":1})",     R"("count":1.5)",
        R"("count":2147483648)", R"("count":-2147483649)", R"("count":1e3)",
        R"("big":null)",         R"("big":1.5)",           R"("big":18446744073709551615)",
        R"("big":[8])",          R"("ratio":null)",        R"("ratio":[1])",
        R"("ratio":false)",      R"("text":null)",         R"("text":1)",
        R"("text":true)",        R"("text":["a"])",        R"("text":{"a":"b"})",
        R"("item":null)",        R"("item":"x")",          R"("item":[1])",
        R"("items":null)",       R"("items":{"id":1})",    R"("items":"[]")",
        R"("numbers":7)",        R"("tags":"a")",          R"("tags":{})",
    };
    for (const char* member : members) {
        AllKinds record;
        // Each member is wrapped in braces so it forms a one-member object.
        FromJsonText(record, std::string("{") + member + "}");
        EXPECT_EQ(ToJsonText(record), kDefaultAllKinds) << member;
    }
}

TEST(FromJsonTextTest, ReadsEveryKind) {
    AllKinds record;
    // Numeric fields also read numbers held in strings: "-9000000000" gives -9000000000, and
    // "2.5e1x" gives 25.0 from its leading number with the x ignored. item.id reads "3" as 3, the
    // unknown "extra" key is skipped, and the second element of items has no id, so it keeps 0.
    FromJsonText(record, R"({"flag":false,"count":-12,"big":"-9000000000","ratio":"2.5e1x","text":"t",)"
                         R"("item":{"id":"3","name":"n","extra":[1]},"items":[{"id":1},{"name":"b"}],)"
                         R"("numbers":[1,"2","x",null,3.5,[4]],"tags":["a",5,null,"b"]})");
    EXPECT_FALSE(record.flag);
    EXPECT_EQ(record.count, -12);
    EXPECT_EQ(record.big, -9000000000LL);
    EXPECT_EQ(record.ratio, 25.0);
    EXPECT_EQ(record.text, "t");
    EXPECT_EQ(record.item.id, 3);
    EXPECT_EQ(record.item.name, "n");
    ASSERT_EQ(record.items.items.size(), 2u);
    EXPECT_EQ(record.items.items.front().id, 1);
    EXPECT_EQ(record.items.items.back().name, "b");
    // Elements of the wrong type still take a place in the list, as 0 or the empty text.
    EXPECT_EQ(record.numbers.items, (std::list<int>{1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(record.tags.items, (std::list<std::string>{"a", "", "", "b"}));
}

// A JsonArray fills from a top-level JSON array and appends to what it already holds. The object
// {"items":[5]} is not an array, so it adds nothing, which is why 5 never appears.
TEST(JsonArrayTest, ReadsIntsFromNumbersAndTextAndAppends) {
    JsonArray<int> numbers;
    FromJsonText(numbers, R"([1,"2","x"])");
    EXPECT_EQ(numbers.items, (std::list<int>{1, 2, 0}));

    FromJsonText(numbers, "[4]");
    FromJsonText(numbers, R"({"items":[5]})");
    EXPECT_EQ(numbers.items, (std::list<int>{1, 2, 0, 4}));
    EXPECT_EQ(ToJsonText(numbers), "[1,2,0,4]");
}

// LeadingNumber skips leading whitespace, takes one optional sign, then reads decimal digits up to
// the first other character. No digits give 0. Overflow clamps to the type's limits, for example
// "2147483648" gives INT_MAX, and "0x10" stops at the x, giving 0.
TEST(LeadingNumberTest, SpellsTheLeadingDigits) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42},
        {"  \t\n-17", -17},
        {"+5", 5},
        {"12abc", 12},
        {"007", 7},
        {"3.9", 3},
        {"", 0},
        {"   ", 0},
        {"abc", 0},
        {"-", 0},
        {"+-1", 0},
        {"- 1", 0},
        {"0x10", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999999", INT_MIN},
        {"99999999999999999999999", INT_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(LeadingNumber<int>(c.text), c.value) << '"' << c.text << '"';

    // The embedded NUL at index 2 ends the digits, so the trailing "3" is not read and the result
    // is 12.
    EXPECT_EQ(LeadingNumber<int>(std::string("12\0"
                                             "3",
                                             4)),
              12);
    // int64_t clamps the same way: one past INT64_MAX gives INT64_MAX.
    EXPECT_EQ(LeadingNumber<int64_t>("9223372036854775808"), INT64_MAX);
    EXPECT_EQ(LeadingNumber<int64_t>("-9000000000"), -9000000000LL);
    // For double, the leading number may have a fraction and an exponent (" -.5e1" gives -5.0).
    // nan, inf and a value that overflows all give 0.0, never a non-finite result.
    EXPECT_EQ(LeadingNumber<double>(" -.5e1"), -5.0);
    EXPECT_EQ(LeadingNumber<double>("+2.25x"), 2.25);
    EXPECT_EQ(LeadingNumber<double>("nan"), 0.0);
    EXPECT_EQ(LeadingNumber<double>("-inf"), 0.0);
    EXPECT_EQ(LeadingNumber<double>("1e999"), 0.0);
}

// Extreme integers and 0.1 are written so that reading them back yields the identical values, and
// writing the copy reproduces the text byte for byte.
TEST(RoundTripTest, NestedRecordsAndListsSurvive) {
    AllKinds record;
    record.flag = false;
    record.count = INT_MIN;
    record.big = INT64_MIN;
    record.ratio = 0.1;
    record.text = "x";
    record.item.id = 9;
    record.item.name = "nine";
    for (int i = 0; i < 3; ++i) {
        Item& item = record.items.items.emplace_back();
        item.id = i;
        // The names come out as "", "a" and "aa", so an empty string inside a nested list is
        // covered too.
        item.name = std::string(i, 'a');
    }
    record.numbers.items = {INT_MAX, -1};
    record.tags.items = {"", "b"};

    const std::string text = ToJsonText(record);
    EXPECT_EQ(text, R"({"flag":false,"count":-2147483648,"big":-9223372036854775808,"ratio":0.1,"text":"x",)"
                    R"("item":{"id":9,"name":"nine"},"items":[{"id":0,"name":""},{"id":1,"name":"a"},)"
                    R"({"id":2,"name":"aa"}],"numbers":[2147483647,-1],"tags":["","b"]})");

    AllKinds copy;
    FromJsonText(copy, text);
    EXPECT_EQ(ToJsonText(copy), text);
    EXPECT_EQ(copy.ratio, 0.1);
    EXPECT_EQ(copy.big, INT64_MIN);
}

// msg must come back byte for byte, whether it holds quotes, backslashes, control characters, an
// embedded NUL, multibyte UTF-8 or "</script>".
TEST(RoundTripTest, TextKeepsEveryByte) {
    const std::vector<std::string> texts = {
        R"(say "hi")",
        R"(C:\Users\a\\b)",
        "line\nfeed\ttab\r\x01\x1f",
        std::string("nul\0inside", 10),
        "云电脑 余额不足，请充值",
        "\xF0\x9F\x98\x80 emoji",
        "</script>",
    };
    for (const auto& text : texts) {
        CommonResult result;
        result.msg = text;
        const std::string json = ToJsonText(result);
        CommonResult copy;
        FromJsonText(copy, json);
        EXPECT_EQ(copy.msg, text) << json;
    }
    // Escapes written by the service read back as the characters they stand for.
    CommonResult result;
    FromJsonText(result, R"({"msg":"\u4e91\"\\\/\u0000!"})");
    EXPECT_EQ(result.msg, std::string("云\"\\/\0!", 8));
}

// A field whose reply uses another spelling reads it with its own rule and still writes through the
// default writer (or its own).
struct Switches final : RapidJsonHelper::JsonRecord<Switches> {
    bool enabled = false;
    int level = 0;

    // Always assigns out: only the integer 1 or the string "1" give true. Anything else, JSON true
    // included, sets false, which is why the second read below turns enabled off.
    static void ReadOneAsTrue(const rapidjson::Value& value, bool& out) {
        out = (value.IsInt() && value.GetInt() == 1) ||
              (value.IsString() && value.GetString() == std::string("1"));
    }
    // Writes level as a JSON string instead of a number.
    static void WriteAsText(RapidJsonHelper::JsonWriter& writer, const int& value) {
        writer.String(std::to_string(value));
    }

    // DefaultRead{} keeps the normal reading rule for level while giving it a custom writer;
    // enabled has a custom reader and keeps the default writer.
    static constexpr auto Fields() {
        return std::make_tuple(Field("enabled", &Switches::enabled, ReadOneAsTrue),
                               Field("level", &Switches::level, RapidJsonHelper::DefaultRead{}, WriteAsText));
    }
};

TEST(JsonRecordTest, CustomRulesReplaceTheDefaults) {
    Switches switches;
    FromJsonText(switches, R"({"enabled":"1","level":"4"})");
    EXPECT_TRUE(switches.enabled);
    EXPECT_EQ(switches.level, 4);
    // enabled goes through the default writer as a boolean, and level through WriteAsText as the
    // text "4".
    EXPECT_EQ(ToJsonText(switches), R"({"enabled":true,"level":"4"})");

    FromJsonText(switches, R"({"enabled":true})");
    EXPECT_FALSE(switches.enabled);
}

// CleanJsonNull turns each bare null token outside strings into "". It leaves alone any null
// inside a string, including strings with escaped quotes or ending in an escaped backslash, and
// any key named null. Letters joined to null ("nullnull", "nullx", "xnull") also stop the match.
// After an unterminated quote, the rest is treated as string text.
TEST(CleanJsonNullTest, ReplacesNullTokensOutsideStrings) {
    const struct {
        const char* reply;
        const char* cleaned;
    } cases[] = {
        {R"({"msg":null})", R"({"msg":""})"},
        {R"({"msg":"null"})", R"({"msg":"null"})"},
        {R"({"msg":"nullable"})", R"({"msg":"nullable"})"},
        {R"({"a":null,"b":"null","c":"is null here"})", R"({"a":"","b":"null","c":"is null here"})"},
        {R"({"data":[null, 1,null],"x":{"y":{"z":null}}})", R"({"data":["", 1,""],"x":{"y":{"z":""}}})"},
        {R"({"msg":"say \"null\" twice","v":null})", R"({"msg":"say \"null\" twice","v":""})"},
        {R"({"path":"C:\\","v":null})", R"({"path":"C:\\","v":""})"},
        {R"({"null":null})", R"({"null":""})"},
        {"null", R"("")"},
        {"[null,null]", R"(["",""])"},
        {"{\"a\":\n\tnull\n}", "{\"a\":\n\t\"\"\n}"},
        {"nullnull nullx xnull nul", "nullnull nullx xnull nul"},
        {R"("unterminated null)", R"("unterminated null)"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string reply = c.reply;
        CleanJsonNull(reply);
        EXPECT_EQ(reply, c.cleaned) << c.reply;
    }
}

// After cleaning, the nulls read as empty text, so the stale msg is overwritten with "" instead of
// being kept.
TEST(CleanJsonNullTest, NullReadsAsEmptyTextAfterCleaning) {
    std::string reply = R"({"success":true,"status":null,"msg":null,"data":null})";
    CleanJsonNull(reply);
    CommonResultStr result;
    result.msg = "stale";
    FromJsonText(result, reply);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.status, "");
    EXPECT_EQ(result.msg, "");
}

// ReplaceAll finds non-overlapping matches left to right and resumes after the inserted text. So
// "aaa" with "aa" becomes "ba", and "a" to "aa" ends after one pass. An empty pattern changes
// nothing, and the function returns a reference to the string it was given.
TEST(ReplaceAllTest, ReplacesLeftToRightWithoutRescanning) {
    const struct {
        const char* text;
        const char* what;
        const char* with;
        const char* result;
    } cases[] = {
        {"a-b-c", "-", "+", "a+b+c"}, {"aaa", "aa", "b", "ba"},
        {"ab", "a", "aa", "aab"},     {"xx", "x", "", ""},
        {"abc", "", "z", "abc"},      {"abc", "abcd", "z", "abc"},
        {"", "a", "b", ""},           {"\"null\"", "\"null\"", "\"\"", "\"\""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(&ReplaceAll(text, c.what, c.with), &text);
        EXPECT_EQ(text, c.result) << c.text << " / " << c.what << " / " << c.with;
    }
}

}  // namespace
}  // namespace corelink
