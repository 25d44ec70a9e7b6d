/*
 * Tests the binary layout of pipe messages and of the PsTrackData sample, both little-endian. A
 * pipe message is an 18-byte header followed by its payload. The header holds a signed 16-bit
 * type, two 32-bit values and eight zero bytes. Decoding rejects null input and anything shorter
 * than the header, and treats every byte after the header as payload.
 */
#include <gtest/gtest.h>

#include <vector>

#include "protocol/PlayerPipeMessage.h"

using protocol::PlayerPipeMessage;

TEST(PlayerPipeMessage, HeaderIsEighteenLittleEndianBytes) {
    PlayerPipeMessage message;
    message.type = protocol::COMMU_AUTOBITRATE;
    message.value1 = -2;
    message.value2 = 0x01020304;
    message.payload = {0xAA, 0xBB};
    const std::vector<uint8_t> bytes = protocol::EncodePipeMessage(message);
    // The first two bytes hold COMMU_AUTOBITRATE (24 here). -2 is written as FE FF FF FF and
    // 0x01020304 low byte first. Bytes 10 to 17 are zero.
    const std::vector<uint8_t> expected = {24, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01,
                                           0,  0, 0,    0,    0,    0,    0,    0,    0xAA, 0xBB};
    EXPECT_EQ(bytes, expected);

    const auto decoded = protocol::DecodePipeMessage(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->type, protocol::COMMU_AUTOBITRATE);
    EXPECT_EQ(decoded->value1, -2);
    EXPECT_EQ(decoded->value2, 0x01020304);
    EXPECT_EQ(decoded->payload, (std::vector<uint8_t>{0xAA, 0xBB}));
}

TEST(PlayerPipeMessage, ShortMessagesAreRejectedAndTypesAreSigned) {
    std::vector<uint8_t> bytes(18, 0);
    // One byte short of the header is rejected, as is a null pointer even when the size is enough.
    EXPECT_FALSE(protocol::DecodePipeMessage(bytes.data(), 17).has_value());
    EXPECT_FALSE(protocol::DecodePipeMessage(nullptr, 18).has_value());

    // A type of 0xFFFF reads back as -1 because the type is signed. A header with nothing after it
    // gives an empty payload.
    bytes[0] = 0xFF;
    bytes[1] = 0xFF;
    const auto decoded = protocol::DecodePipeMessage(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->type, -1);
    EXPECT_TRUE(decoded->payload.empty());
}

// Delay sits at bytes 6–7, fps at 8–9, netflow at 10–11 and the float loss at 12–15. Bytes 0–5 and
// 16–19 stay zero.
TEST(PsTrackData, SampleLayout) {
    protocol::PsTrackData sample;
    sample.fps = 30;
    // 2621440 / 1024 is 2560, the value checked at bytes 10–11.
    sample.netflow = 2621440 / 1024;
    sample.delay = 45;
    sample.packetLoss = 2.5f;
    const auto bytes = protocol::EncodePsTrackData(sample);
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 30);
    EXPECT_EQ(bytes[10] | bytes[11] << 8, 2560);
    EXPECT_EQ(bytes[6] | bytes[7] << 8, 45);
    // 2.5f is 0x40200000.
    EXPECT_EQ(bytes[12], 0x00);
    EXPECT_EQ(bytes[13], 0x00);
    EXPECT_EQ(bytes[14], 0x20);
    EXPECT_EQ(bytes[15], 0x40);
    for (int i : {0, 1, 2, 3, 4, 5, 16, 17, 18, 19}) EXPECT_EQ(bytes[i], 0) << i;

    const protocol::PsTrackData back = protocol::DecodePsTrackData(bytes);
    EXPECT_EQ(back.fps, 30);
    EXPECT_EQ(back.netflow, 2560);
    EXPECT_EQ(back.delay, 45);
    EXPECT_FLOAT_EQ(back.packetLoss, 2.5f);
}
