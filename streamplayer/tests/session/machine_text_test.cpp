// A machine text too long for the pipe message CoreLink reads: a JSON text still reads as the
// message it was once shortened, any other text is cut at a character.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "protocol/PlayerPipeMessage.h"
#include "session/MachineText.h"

namespace {

// The size that every fitted text must stay within.
constexpr size_t kLimit = protocol::kCoreLinkPayloadLimit;

// `repeat` copies of `piece`.
std::string Repeated(const std::string& piece, size_t repeat) {
    std::string text;
    for (size_t i = 0; i < repeat; ++i) text += piece;
    return text;
}

std::string TimeSlotText(const std::string& msg) {
    // The msg goes in as it stands, so it must already be escaped JSON. The quotes case passes its
    // escapes through unchanged.
    return R"({"type":"push_starttimeslot","data":{"msg":")" + msg + R"("}})";
}

// Whether `shorter` is a prefix of `whole` that ends at a character boundary.
bool CharacterPrefix(const std::string& shorter, const std::string& whole) {
    if (whole.compare(0, shorter.size(), shorter) != 0) return false;
    // A UTF-8 continuation byte masked with 0xC0 gives 0x80. A cut after the first of the three
    // bytes of "余" leaves such a byte next, so it is not a boundary.
    return shorter.size() == whole.size() ||
           (static_cast<unsigned char>(whole[shorter.size()]) & 0xC0) != 0x80;
}

TEST(MachineTextTest, ATimeSlotTextOfAnyLengthStillReadsAsItsMessage) {
    // The text with an empty msg. kLimit minus its size is the longest msg that still fits.
    const std::string envelope = TimeSlotText("");
    const struct {
        const char* name;
        std::string msg;
    } cases[] = {
        {"just fits", std::string(kLimit - envelope.size(), 'a')},
        {"one byte too long", std::string(kLimit - envelope.size() + 1, 'a')},
        {"a control body's worth, Chinese", Repeated("包时段", 4092 / 9)},
        {"a delay service's worth", Repeated("余", 20000)},
        {"quotes, backslashes and control characters", Repeated("\\\"q\\\" \\\\ \\n \\u0001 ", 600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = TimeSlotText(c.msg);
        const std::string fitted = FitMachineText(text, kLimit);
        ASSERT_LE(fitted.size(), kLimit);
        // A text within the limit must come back unchanged.
        if (text.size() <= kLimit) {
            EXPECT_EQ(fitted, text) << "a text that fits goes as it is";
            continue;
        }
        rapidjson::Document original, read;
        original.Parse(text.c_str());
        read.Parse(fitted.c_str());
        ASSERT_FALSE(read.HasParseError()) << fitted.substr(0, 80);
        EXPECT_STREQ(read["type"].GetString(), "push_starttimeslot");
        const std::string whole(original["data"]["msg"].GetString(),
                                original["data"]["msg"].GetStringLength());
        const std::string kept(read["data"]["msg"].GetString(), read["data"]["msg"].GetStringLength());
        EXPECT_TRUE(CharacterPrefix(kept, whole));
        EXPECT_GT(fitted.size(), kLimit - 8) << "only what did not fit is gone";
    }
}

TEST(MachineTextTest, TheLongestTextsGoFirstAndOtherTextsAreCutAtACharacter) {
    const std::string text = R"({"type":"push_endtimeslot","data":{"msg":")" + Repeated("时", 1200) +
                             R"(","note":")" + std::string(5000, 'n') + R"("},"list":[1,2.5,true,null]})";
    rapidjson::Document read;
    const std::string fitted = FitMachineText(text, kLimit);
    read.Parse(fitted.c_str());
    ASSERT_FALSE(read.HasParseError());
    EXPECT_LE(fitted.size(), kLimit);
    EXPECT_STREQ(read["type"].GetString(), "push_endtimeslot");
    // 1200 times "时" is 3600 bytes. It is kept whole while the 5000-byte note is shortened.
    EXPECT_EQ(read["data"]["msg"].GetStringLength(), 3600u) << "the shorter text stays whole";
    EXPECT_EQ(read["list"].Size(), 4u);

    const std::string plain = "ab" + Repeated("余", 2000);
    const std::string cut = FitMachineText(plain, kLimit);
    EXPECT_EQ(cut, plain.substr(0, kLimit - 2)) << "the last whole character that fits";
    const std::string broken = "{\"msg\":\"" + std::string(5000, 'x');  // no JSON: cut as a text
    // A text that does not parse is cut as plain bytes. All of its bytes are ASCII, so any cut
    // falls between characters.
    EXPECT_EQ(FitMachineText(broken, kLimit), broken.substr(0, kLimit));
}

}  // namespace
