/*
 * Checks the last-error store as read through OVGetLastError, the fixed table of error texts, and
 * ResultBuffer's hand-out of text. A saved error can be read again and again until it is reset,
 * and each read copies the message into the caller's buffer, terminated and cut only between whole
 * UTF-8 characters. ResultBuffer saves a last error of its own when a text does not fit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/LastError.h"
#include "core/ResultBuffer.h"
#include "corelink.h"

namespace corelink {
namespace {

struct Read {
    int category = -1;
    int code = -1;
    std::string text;
};

Read ReadThrough(int bufferLength) {
    Read r;
    char buffer[64];
    // Filling with 'Z' makes a missing terminator show up as extra characters; strnlen stops at 64
    // either way.
    std::memset(buffer, 'Z', sizeof buffer);
    OVGetLastError(&r.category, &r.code, buffer, bufferLength);
    r.text.assign(buffer, strnlen(buffer, sizeof buffer));
    return r;
}

TEST(LastError, StartsEmptyAndReadsRepeatedly) {
    ResetLastErrorForTesting();
    Read first = ReadThrough(64);
    EXPECT_EQ(first.category, 0);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.text, "");

    SaveLastErrorText(kCategoryToken, kErrToken, kTextToken);
    for (int i = 0; i < 2; ++i) {
        Read r = ReadThrough(64);
        EXPECT_EQ(r.category, 4);
        EXPECT_EQ(r.code, 4097);
        EXPECT_EQ(r.text, "SDK令牌校验失败");
    }
}

TEST(LastError, MessageIsAlwaysTerminatedAndNeverSplitsACharacter) {
    SaveLastError(kCategoryLocal, kErrState, "abc非法参数");  // 3 ASCII bytes, then 3 bytes a character
    struct Case {
        int length;
        const char* expected;
    } cases[] = {
        {1, ""}, {3, "ab"}, {4, "abc"}, {5, "abc"}, {6, "abc"}, {7, "abc非"}, {64, "abc非法参数"},
    };
    // With room kept for the NUL and 3 bytes to each character, lengths 5 and 6 still give only
    // abc, and 7 fits abc plus one character.
    for (const Case& c : cases) {
        EXPECT_EQ(ReadThrough(c.length).text, c.expected) << "length " << c.length;
    }
    int category = 0, code = 0;
    OVGetLastError(&category, &code, nullptr, 0);  // codes only
    EXPECT_EQ(code, kErrState);
}

TEST(LastError, TableHasSeventyFixedTexts) {
    // Indices 0 to 69 hold texts, so kErrorMessageCount is 70; 70 and -1 give an empty text, and
    // indices 2 and 58 share one.
    EXPECT_STREQ(ErrorMessage(0), "SDK令牌校验失败");
    EXPECT_STREQ(ErrorMessage(3), "内存申请失败");
    EXPECT_STREQ(ErrorMessage(13), "验证商户HTTP请求失败");
    EXPECT_STREQ(ErrorMessage(49), "非法参数");
    EXPECT_STREQ(ErrorMessage(2), ErrorMessage(58));
    EXPECT_STREQ(ErrorMessage(69), "QQ微信登陆HTTP请求失败");
    EXPECT_STREQ(ErrorMessage(70), "");
    EXPECT_STREQ(ErrorMessage(-1), "");
    for (int i = 0; i < kErrorMessageCount; ++i) EXPECT_GT(std::strlen(ErrorMessage(i)), 0u) << i;
}

TEST(ResultBuffer, HandsOutWhatFitsWithItsNul) {
    static ResultBuffer<1024> buffer;
    const char* text = nullptr;
    unsigned int length = 0;

    const std::string fits(1023, 'a');
    // 1023 characters plus the NUL fill the 1024 bytes exactly, and the text pointer is the
    // buffer's own storage.
    ASSERT_EQ(buffer.HandOut(fits, &text, &length, -4), 0);
    EXPECT_EQ(length, 1023u);
    EXPECT_EQ(text, buffer.Data());
    EXPECT_EQ(std::string(text), fits);

    const char* untouched = nullptr;
    const std::string tooLong(1024, 'b');
    ResetLastErrorForTesting();
    // One character too many returns the given code -4, leaves the pointer alone, still reports
    // the needed length 1024, and saves a last error with the text the table holds at index 3.
    EXPECT_EQ(buffer.HandOut(tooLong, &untouched, &length, -4), -4);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(length, 1024u);
    const LastErrorRecord error = ReadLastError();
    EXPECT_EQ(error.category, 5);
    EXPECT_EQ(error.code, 4100);
    EXPECT_EQ(error.message, "内存申请失败");

    // An empty text gives length 0 and an empty string.
    ASSERT_EQ(buffer.HandOut("", &text, &length, -4), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(text, "");
}

}  // namespace
}  // namespace corelink
