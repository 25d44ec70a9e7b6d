#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>

#include "core/JsonValue.h"

namespace {

using namespace jsonvalue;

// Each key as CoreLink and the service write it, read as what it means.
TEST(JsonValueTest, NumbersReadFromEveryTypeTheWritersUse) {
    const QJsonObject reply = QJsonDocument::fromJson(
        R"({"ext":"150","points":"0","vipGrade":3,"preSell":1,"status":true,"recharge_num":"  30 ",
            "pay_money":"9.90","money":12.0,"fraction":1.5,"words":"十","empty":"","null":null,
            "list":[1],"huge":1e12,"hugeText":"99999999999","negative":"-4"})").object();
    struct Case {
        const char* key;
        int asInt;
        double asNumber;
    };
    const Case cases[] = {
        {"ext", 150, 150},        {"points", 0, 0},        {"vipGrade", 3, 3},    {"preSell", 1, 1},
        {"status", 1, 1},         {"recharge_num", 30, 30}, {"pay_money", -1, 9.9}, {"money", 12, 12},
        {"fraction", -1, 1.5},    {"words", -1, -1},       {"empty", -1, -1},     {"null", -1, -1},
        {"list", -1, -1},         {"missing", -1, -1},     {"huge", -1, 1e12},    {"hugeText", -1, 99999999999.0},
        {"negative", -4, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(intOf(reply, c.key, -1), c.asInt);
        EXPECT_DOUBLE_EQ(numberOf(reply, c.key, -1), c.asNumber);
    }
    EXPECT_EQ(intOf(reply, "missing"), 0) << "a missing key reads as 0 by default";
}

// Balances and points as 64-bit numbers: whole numbers exactly, also beyond 2^53 where a double
// would change them; the fraction dropped; what 64 bits cannot hold refused rather than converted
// out of range.
TEST(JsonValueTest, SixtyFourBitNumbersHoldOnlyWhatFits) {
    const QJsonObject reply = QJsonDocument::fromJson(
        R"({"big":1e12,"fraction":-12.9,"text":" 30000000000 ","limit":9.2233720368547e18,"beyond":1e19,
            "far":-1e300,"farText":"1e300","words":"十","past53":9007199254740993,"balance":120555555555555555,
            "balanceText":"120555555555555555","max":9223372036854775807,"min":-9223372036854775808,
            "maxText":"9223372036854775807","beyondText":"9223372036854775808"})").object();
    const struct {
        const char* key;
        qint64 value;
    } cases[] = {
        {"big", 1000000000000LL},        {"fraction", -12},  {"text", 30000000000LL}, {"limit", 9223372036854700032LL},
        {"beyond", -1},                  {"far", -1},        {"farText", -1},         {"words", -1},
        {"missing", -1},                 {"past53", 9007199254740993LL},           {"balance", 120555555555555555LL},
        {"balanceText", 120555555555555555LL},               {"max", std::numeric_limits<qint64>::max()},
        {"min", std::numeric_limits<qint64>::min()},         {"maxText", std::numeric_limits<qint64>::max()},
        {"beyondText", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(int64Of(reply, c.key, -1), c.value) << c.key;
}

TEST(JsonValueTest, TextsAndFlags) {
    const QJsonObject reply = QJsonDocument::fromJson(
        R"({"be_vip":"1","be_vip_number":1,"zero":0,"zeroText":"0","flag":false,"yes":"true","TRUE":"TRUE",
            "price":150,"half":0.5,"name":"晴舟","null":null,"object":{"a":1},"no":"no",
            "past53":9007199254740993})").object();
    struct Case {
        const char* key;
        const char* text;
        bool flag;
    };
    const Case cases[] = {
        {"be_vip", "1", true},    {"be_vip_number", "1", true}, {"zero", "0", false}, {"zeroText", "0", false},
        {"flag", "false", false}, {"yes", "true", true},        {"TRUE", "TRUE", true}, {"price", "150", true},
        {"half", "0.5", true},    {"name", "晴舟", false},       {"null", "", false},  {"object", "", false},
        {"no", "no", false},      {"missing", "", false},       {"past53", "9007199254740993", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(textOf(reply, c.key), QString::fromUtf8(c.text));
        EXPECT_EQ(boolOf(reply, c.key), c.flag);
    }
}

TEST(JsonValueTest, OnlyAJsonObjectParses) {
    const char valid[] = R"({"a":1} trailing)";
    EXPECT_TRUE(parseObject(valid, 7).has_value()) << "the length given bounds the text";
    EXPECT_FALSE(parseObject(valid, sizeof valid - 1).has_value());
    for (const char* text : {"", "not json", "[1,2]", "\"text\"", "12", "{\"a\":"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseObject(QByteArray(text)).has_value());
    }
    EXPECT_FALSE(parseObject(nullptr, 10).has_value());
    EXPECT_EQ(parseObject(QByteArray(R"({"nickname":"小明"})"))->value("nickname").toString(), QString::fromUtf8("小明"));
}

// An object naming a key twice is refused, however deep: Qt would keep the last value and leak
// what it replaced. The same key in different objects is no repeat; what is no strict JSON is
// refused too.
TEST(JsonValueTest, ObjectsThatNameAKeyTwiceAreRefused) {
    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {R"({"a":{"b":1},"a":{}})", false},
        {R"({"a":1,"a":2})", false},
        {R"({"x":[{"a":[1],"a":2}]})", false},
        {R"({"a":1,"\u0061":2})", false},
        {R"([{"a":1},{"a":2}])", true},
        {R"({"a":{"a":1},"b":{"a":2}})", true},
        {R"({"a":1,"A":2})", true},
        // Qt alone would take the raw control character, and with it the repeated key.
        {"{\"a\":{\"b\":\"\x01\"},\"a\":{}}", false},
        {"{\"a\":\"\x01\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QJsonParseError error{};
        const QJsonDocument document = fromJson(c.text, &error);
        EXPECT_EQ(error.error == QJsonParseError::NoError, c.taken);
        EXPECT_EQ(document.isNull(), !c.taken);
        EXPECT_EQ(parseObject(QByteArray(c.text)).has_value(), c.taken && document.isObject());
    }
    // Nesting deeper than any stack: refused by Qt's own bound, read without recursion first.
    QJsonParseError error{};
    EXPECT_TRUE(fromJson(QByteArray(200000, '[') + QByteArray(200000, ']'), &error).isNull());
    EXPECT_NE(error.error, QJsonParseError::NoError);
}

}  // namespace
