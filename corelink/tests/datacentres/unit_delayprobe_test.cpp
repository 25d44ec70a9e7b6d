// The delay probe's bytes on the wire and the stamp read back from a reply.
#include <gtest/gtest.h>

#include <vector>

#include "protocol/DelayProbe.h"

namespace {

using protocol::EncodeDelayProbe;
using protocol::EncodePlayerDelayProbe;
using protocol::ReplyStamp;

TEST(DelayProbe, CoreLinkFormIsEighteenLittleEndianBytes) {
    const auto bytes = EncodeDelayProbe(0x12345678);
    const std::vector<uint8_t> expected = {
        0x10, 0x02,              // 528
        0x10, 0x00, 0x00, 0x00,  // 16
        0x64, 0x00, 0x00, 0x00,  // 100
        0x78, 0x56, 0x34, 0x12,  // stamp
        0x00, 0x00, 0x00, 0x00,  // trailing 0
    };
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);

    // The top bit of the stamp is data, not a sign.
    const auto high = EncodeDelayProbe(0xFFFFFFFE);
    EXPECT_EQ(std::vector<uint8_t>(high.begin() + 10, high.begin() + 14),
              (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(DelayProbe, PlayerFormIsTheFirstFourteenBytesWithAFixedStamp) {
    const auto bytes = EncodePlayerDelayProbe();
    const std::vector<uint8_t> expected = {
        0x10, 0x02,              // 528
        0x10, 0x00, 0x00, 0x00,  // 16
        0x64, 0x00, 0x00, 0x00,  // 100
        0x0E, 0x64, 0x03, 0x00,  // 222222
    };
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
}

TEST(DelayProbe, ReplyStampNeedsTheWholeStampField) {
    const auto probe = EncodeDelayProbe(4000000123u);
    EXPECT_EQ(ReplyStamp(probe.data(), 18), 4000000123u);
    EXPECT_EQ(ReplyStamp(probe.data(), 14), 4000000123u);

    // A short reply is judged by its length alone; on the heap, so a read past its end is
    // caught under AddressSanitizer.
    const std::vector<uint8_t> shortReply(probe.begin(), probe.begin() + 13);
    EXPECT_EQ(ReplyStamp(shortReply.data(), shortReply.size()), std::nullopt);
    EXPECT_EQ(ReplyStamp(probe.data(), 10), std::nullopt);
    EXPECT_EQ(ReplyStamp(nullptr, 0), std::nullopt);

    const auto player = EncodePlayerDelayProbe();
    EXPECT_EQ(ReplyStamp(player.data(), player.size()), 222222u);
}

}  // namespace
