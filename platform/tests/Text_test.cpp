#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace {

using platform::NarrowFromUtf8;
using platform::Utf8FromNarrow;

struct Case {
    const char* label;
    std::string_view input;
    std::string_view expected;
};

// Both directions are UTF-8 to UTF-8, so both must treat every case alike.
void ExpectBothDirections(const Case& c) {
    EXPECT_EQ(NarrowFromUtf8(c.input), c.expected) << c.label << " (NarrowFromUtf8)";
    EXPECT_EQ(Utf8FromNarrow(c.input), c.expected) << c.label << " (Utf8FromNarrow)";
}

TEST(TextTest, ValidUtf8ComesOutUnchanged) {
    const Case cases[] = {
        {"empty", "", ""},
        {"ascii", "token=abc&x=1", "token=abc&x=1"},
        {"chinese", "令牌验证失败", "令牌验证失败"},
        {"mixed widths", "a\u00e9\u4e2d\U0001F600z", "a\u00e9\u4e2d\U0001F600z"},
        {"leading byte order mark", "\uFEFFtext", "\uFEFFtext"},
        {"edges of the range", "\u007f\u0080\uffff\U00010000\U0010FFFF",
         "\u007f\u0080\uffff\U00010000\U0010FFFF"},
    };
    for (const Case& c : cases) ExpectBothDirections(c);
}

TEST(TextTest, EachByteOfAnInvalidSequenceBecomesAQuestionMark) {
    const Case cases[] = {
        {"stray byte",
         "a\xFF"
         "b",
         "a?b"},
        {"lone continuation",
         "\x80"
         "ok",
         "?ok"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"five-byte form", "\xF8\x88\x80\x80\x80", "?????"},
        {"cut by a later byte",
         "\xE4\xBB"
         "x令",
         "??x令"},
        {"cut at the end", "令\xE7\x89", "令??"},
    };
    for (const Case& c : cases) ExpectBothDirections(c);
}

TEST(TextTest, InputStopsAtTheFirstNul) {
    const Case cases[] = {
        {"nul in the middle", std::string_view("ab\0cd", 5), "ab"},
        {"nul first", std::string_view("\0abc", 4), ""},
        {"nul after a bad byte", std::string_view("\xFF\0\xFF", 3), "?"},
    };
    for (const Case& c : cases) ExpectBothDirections(c);
}

TEST(TextTest, NeverReadsPastTheView) {
    // The view ends inside a character whose last byte lies just beyond it: the cut-off
    // bytes must be reported, not completed from memory the caller did not hand over.
    const std::string whole = "ab令";
    const std::string_view cut(whole.data(), whole.size() - 1);
    ExpectBothDirections({"view cut inside a character", cut, "ab??"});

    // A heap block exactly as long as the input: the sanitizers catch any read past it.
    const std::string_view text = "令牌";
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::copy(text.begin(), text.end(), exact.get());
    ExpectBothDirections({"exact heap block", std::string_view(exact.get(), text.size()), "令牌"});
}

TEST(TextTest, Utf8PrefixNeverSplitsACharacter) {
    const std::string text = "ab\u00e9\u4e2d\U0001F600z";  // 1, 1, 2, 3, 4 and 1 bytes
    const struct {
        size_t maxBytes;
        std::string_view expected;
    } cases[] = {
        {0, ""},
        {2, "ab"},
        {3, "ab"},  // inside the 2-byte character
        {4, "ab\u00e9"},
        {6, "ab\u00e9"},  // inside the 3-byte one
        {7, "ab\u00e9\u4e2d"},
        {8, "ab\u00e9\u4e2d"},
        {10, "ab\u00e9\u4e2d"},  // three bytes into the 4-byte one
        {11, "ab\u00e9\u4e2d\U0001F600"},
        {12, text},
        {100, text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Utf8Prefix(text, c.maxBytes), c.expected) << c.maxBytes;
    }
    // Not UTF-8 at the cut: no character to keep whole, so the room is used.
    EXPECT_EQ(platform::Utf8Prefix("\x80\x80\x80\x80\x80\x80", 5), "\x80\x80\x80\x80\x80");
}

}  // namespace
