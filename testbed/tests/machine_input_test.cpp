/*
 * Tests the machine's input receiver. They check how it decodes key and mouse datagrams, counts
 * the ones it rejects, and stamps the time the held keys or buttons change. Packets are built byte
 * by byte and sent over plain UDP to the receiver's Port() on loopback. Each test waits with
 * WaitFor until the counters in the record show the datagram was handled, then reads Snapshot.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "testbed/MachineInput.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes 6 and 7 hold 0x03, byte 8 the sequence (decoded as 7), and byte 17 the key count (2),
// followed by that many key codes.
Bytes KeyPacket() {
    Bytes p(28, 0);
    p[6] = p[7] = 0x03;
    p[8] = 7;
    p[17] = 2;
    p[18] = 0x41;
    p[19] = 0x42;
    return p;
}

// The same packet with a count of zero and the key bytes cleared: every key up.
Bytes NoKeysPacket() {
    Bytes p = KeyPacket();
    p[17] = p[18] = p[19] = 0;
    return p;
}

// Byte 16 set to 1 marks the mouse kind (the same byte rejects a key packet), and byte 17 holds
// the buttons.
Bytes MousePacket(uint8_t buttons) {
    Bytes p(31, 0);
    p[6] = p[7] = 0x03;
    p[16] = 1;
    p[17] = buttons;
    return p;
}

TEST(MachineInputCodecTest, RejectsWhatThePlayerNeverSends) {
    auto key = KeyPacket();
    auto decoded = testbed::DecodeInputKeyPacket(key.data(), key.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sequence, 7u);
    EXPECT_EQ(decoded->keys, (Bytes{0x41, 0x42}));

    // Each row spoils one byte of a good key packet. A count of 11 asks for key bytes 18 through
    // 28, one past the end of the 28 bytes.
    const struct {
        const char* name;
        size_t byte;
        uint8_t value;
    } broken[] = {{"a non-zero lead byte", 0, 1},
                  {"another mark", 7, 0x04},
                  {"the mouse kind", 16, 1},
                  {"eleven keys", 17, 11}};
    for (const auto& b : broken) {
        Bytes p = KeyPacket();
        p[b.byte] = b.value;
        EXPECT_FALSE(testbed::DecodeInputKeyPacket(p.data(), p.size())) << b.name;
    }
    // A packet one byte short is refused, and a key packet is not taken as a mouse packet.
    EXPECT_FALSE(testbed::DecodeInputKeyPacket(key.data(), key.size() - 1));
    EXPECT_FALSE(testbed::DecodeInputMousePacket(key.data(), key.size()));
}

TEST(MachineInputTest, CountsMalformedDatagramsAndKeepsTheLastGoodState) {
    testbed::MachineInput machine;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(machine.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send = [&](const Bytes& p) {
        ::sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    };
    // One good packet, then a 200-byte key packet and a 3-byte packet, both of which must count as
    // rejected.
    send(KeyPacket());
    Bytes tooLong = KeyPacket();
    tooLong.resize(200);
    send(tooLong);
    send(Bytes(3, 0));
    EXPECT_TRUE(machine.WaitFor([](const auto& r) { return r.keyPackets == 1 && r.rejected == 2; }, 3000));
    // The rejected datagrams leave the keys of the good packet in place.
    EXPECT_EQ(machine.Snapshot().heldKeys, (Bytes{0x41, 0x42}));
    ::close(s);
}

TEST(MachineInputTest, StampsTheArrivalOfEachChangeOfTheKeysAndOfTheButtons) {
    using Clock = std::chrono::steady_clock;
    testbed::MachineInput machine;
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(machine.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Before any packet, both stamps hold the default time_point.
    EXPECT_EQ(machine.Snapshot().keysChangedAt, Clock::time_point{});
    EXPECT_EQ(machine.Snapshot().buttonsChangedAt, Clock::time_point{});

    // The key sender repeats the whole set and the mouse sender its buttons: only a packet
    // that differs from the one before is a change.
    const struct {
        const char* name;
        Bytes packet;
        bool keysChange, buttonsChange;
    } steps[] = {
        {"a first set", KeyPacket(), true, false},
        {"the same set again", KeyPacket(), false, false},
        {"a movement with no button", MousePacket(0), false, false},
        {"the left button down", MousePacket(1), false, true},
        {"the left button still down", MousePacket(1), false, false},
        {"every key up", NoKeysPacket(), true, false},
        {"the left button up", MousePacket(0), false, true},
    };
    // Every step's packet is valid, so the key and mouse counts together reach this number only
    // once the step's packet was handled.
    uint64_t packets = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const testbed::MachineInput::Record before = machine.Snapshot();
        // sent is taken before sendto and seen after WaitFor, so a stamp that changed must lie
        // between them.
        const auto sent = Clock::now();
        ::sendto(s, step.packet.data(), step.packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++packets;
        ASSERT_TRUE(
            machine.WaitFor([&](const auto& r) { return r.keyPackets + r.mousePackets == packets; }, 3000));
        const auto seen = Clock::now();
        const testbed::MachineInput::Record after = machine.Snapshot();
        // A stamp must move if and only if the step expects a change, and a moved stamp must fall
        // within [sent, seen].
        const auto check = [&](Clock::time_point was, Clock::time_point is, bool changes) {
            EXPECT_EQ(is != was, changes);
            if (changes) {
                EXPECT_GE(is, sent);
                EXPECT_LE(is, seen);
            }
        };
        check(before.keysChangedAt, after.keysChangedAt, step.keysChange);
        check(before.buttonsChangedAt, after.buttonsChangedAt, step.buttonsChange);
    }
    // The last key packet was NoKeysPacket, so nothing is held.
    EXPECT_TRUE(machine.Snapshot().heldKeys.empty());
    ::close(s);
}

}  // namespace
