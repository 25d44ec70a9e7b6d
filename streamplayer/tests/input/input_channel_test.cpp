/*
 * Tests the player's input path: the exact bytes of key and mouse packets, the wheel clamp, the
 * pointer fraction, the keyboard hook's choices, the held-key list, and a channel that sends all
 * of it to a simulated machine's input port. HeldKeysTest gives the player focus and empties the
 * shared held-key list around each test. InputChannelTest adds an option stream to a MachineInput
 * for each test. Its tests feed input through OptionStreamInput, then wait up to kWaitMs for the
 * machine's Record to show the expected keys, buttons, movement or sequences.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/PlayerParams.h"
#include "input/DxInput.h"
#include "input/RtpInputList.h"
#include "platform/InputDevices.h"
#include "testbed/Eventually.h"
#include "testbed/MachineInput.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Record = testbed::MachineInput::Record;

// Bound in milliseconds for each wait on the simulated machine, so a test fails instead of hanging
// when the expected record never comes.
constexpr int kWaitMs = 3000;

// The expected arrays pin every byte, so any change to field order, width or byte order in
// BuildKeyPacket or BuildMousePacket fails here; the sequence 0x0102030405060708 showing up as
// 0x08 down to 0x01 fixes it as little-endian.
TEST(InputPacketTest, BytesOnTheWire) {
    struct Case {
        const char* name;
        Bytes packet;
        Bytes expected;
    };
    // The buffer is exactly kKeyPacketSize, so comparing whole vectors also checks the packet's
    // length.
    auto key = [](uint64_t sequence, Bytes keys) {
        Bytes out(kKeyPacketSize);
        BuildKeyPacket(sequence, keys.data(), static_cast<int>(keys.size()), out.data());
        return out;
    };
    auto mouse = [](uint64_t sequence, uint8_t buttons, uint8_t wheel, float x, float y, int16_t dx,
                    int16_t dy) {
        Bytes out(kMousePacketSize);
        BuildMousePacket(sequence, buttons, wheel, x, y, dx, dy, out.data());
        return out;
    };
    // Keys follow the count in pressing order and the rest of the field is zero; ten keys leave no
    // padding.
    const Case cases[] = {
        {"no key held", key(0, {}), {0, 0, 0, 0, 0, 0, 0x03, 0x03, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0}},
        {"Ctrl, Alt, Delete in pressing order",
         key(0x0102030405060708, {0xA2, 0xA4, 0x2E}),
         {0,    0,    0, 0, 0,    0,    0x03, 0x03, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
          0x02, 0x01, 0, 3, 0xA2, 0xA4, 0x2E, 0,    0,    0,    0,    0,    0,    0}},
        {"ten keys fill the field",
         key(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
         {0, 0, 0, 0, 0, 0, 0x03, 0x03, 1, 0, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"left and middle held, wheel down, half way, moved left and down",
         mouse(2, kMouseLeft | kMouseMiddle, 0x88, 0.5f, 1.0f, -3, 300),
         {0,    0,    0,    0,    0, 0, 0x03, 0x03, 2,    0,    0,    0,
          0,    0,    0,    0,    1, 5, 0x88, 0x00, 0x00, 0x00, 0x3F,  // 0.5f
          0x00, 0x00, 0x80, 0x3F,                                      // 1.0f
          0xFD, 0xFF, 0x2C, 0x01}},                                    // -3, 300
    };
    for (const Case& c : cases) {
        // Every case shares the one EXPECT, so the trace names the case that failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.packet, c.expected);
    }
}

// A delta outside the signed byte saturates at 0x7F or 0x80 instead of wrapping: 240 taken modulo
// 256 would be 0xF0, a negative byte, while in range the byte is the two's complement, so -120
// gives 0x88.
TEST(InputPacketTest, WheelIsClampedToTheByteKeepingItsDirection) {
    const struct {
        int delta;
        uint8_t wheel;
    } cases[] = {{0, 0},
                 {1, 1},
                 {-1, 0xFF},
                 {127, 0x7F},
                 {-128, 0x80},
                 {120, 0x78},
                 {-120, 0x88},
                 // A fast spin once wrapped into the opposite direction.
                 {240, 0x7F},
                 {-240, 0x80},
                 {128, 0x7F},
                 {-129, 0x80},
                 {32767, 0x7F},
                 {-32768, 0x80}};
    for (const auto& c : cases) EXPECT_EQ(WheelByte(c.delta), c.wheel) << "delta " << c.delta;
}

TEST(InputPacketTest, PointerFractionOfACentredOrStretchedPicture) {
    // A 1280x720 picture centred in a 1920x1080 client.
    const struct {
        int x, y;
        float fx, fy;
    } centred[] = {{300, 100, 0.0f, 0.0f},
                   {960, 540, 0.5f, 0.5f},
                   {1700, 1000, 1.0f, 1.0f},
                   {320, 180, 0.0f, 0.0f},
                   {1600, 900, 1.0f, 1.0f}};
    // The centred picture starts (1920-1280)/2 = 320 in, so x 960 gives (960-320)/1280 = 0.5 and y
    // 540 gives (540-180)/720 = 0.5; points before the picture clamp to 0 and points past it to 1.
    for (const auto& c : centred) {
        EXPECT_FLOAT_EQ(PointerFraction(c.x, 1920, 1280, false), c.fx) << c.x;
        EXPECT_FLOAT_EQ(PointerFraction(c.y, 1080, 720, false), c.fy) << c.y;
    }
    // With the last argument true the fraction is taken over the whole client: 480/1920 = 0.25; a
    // zero client or picture size gives 0 instead of dividing by zero.
    EXPECT_FLOAT_EQ(PointerFraction(480, 1920, 1280, true), 0.25f);
    EXPECT_FLOAT_EQ(PointerFraction(10, 0, 1280, true), 0.0f);   // a minimised window
    EXPECT_FLOAT_EQ(PointerFraction(10, 1920, 0, false), 0.0f);  // no picture size yet
}

// send is what KeyboardHookDecision returns; here 1 for a press sent, 0 for a release sent and -1
// for a key not sent. swallow says whether the key is kept from the local desktop.
TEST(KeyboardHookTest, WhatIsSentAndWhatIsKeptFromTheLocalDesktop) {
    const struct {
        const char* name;
        int startMode;
        bool active;
        HookKey key;
        int send;
        bool swallow;
    } cases[] = {
        // Desktop session first: the switch is still set.
        {"a letter", -1, true, {0x41, true}, 1, false},
        {"its release", -1, true, {0x41, false}, 0, false},
        {"another window is active", -1, false, {0x41, true}, -1, false},
        {"Alt+Tab", -1, true, {0x09, true, true, false, false, true}, 1, true},
        {"Alt+F4", -1, true, {0x73, true, true, false, false, true}, 1, true},
        {"Alt+Esc", -1, true, {0x1B, true, true, false, false, true}, 1, true},
        {"Ctrl+Shift+Esc", -1, true, {0x1B, true, false, true, true, false}, 1, true},
        {"Ctrl+Alt+Del", -1, true, {0x2E, true, false, true, false, true}, 1, false},
        {"left Windows key", -1, true, {0x5B, true}, 1, true},
        {"right Windows key", -1, true, {0x5C, true}, 1, true},
        // An application session clears the switch at its first key, for good.
        {"app: left Windows key", 1, true, {0x5B, true}, -1, true},
        {"app: Ctrl+Shift+Esc", 2, true, {0x1B, true, false, true, true, false}, -1, true},
        {"app: Ctrl+Alt+keypad decimal", 2, true, {0x6E, true, false, true, false, true}, -1, false},
        {"app: Windows key release", 2, true, {0x5B, false}, 0, false},
        {"app: a letter", 2, true, {0x41, true}, 1, false},
    };
    // The cases run in order and share the switch that WinKeySwitch reads; an application case
    // placed before the desktop ones would clear it early and change their results.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HookDecision d = KeyboardHookDecision(c.startMode, c.active, c.key);
        EXPECT_EQ(d.send, c.send);
        EXPECT_EQ(d.swallow, c.swallow);
    }
    // The application cases must have left the switch cleared.
    EXPECT_FALSE(WinKeySwitch());
}

// The held-key list and the focus flag are global, so each test starts with focus and an empty
// list, and TearDown empties it again so a failed test leaves nothing held for the next.
class HeldKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetInputFocus(true);
        ReleaseAllInput();
    }
    void TearDown() override { ReleaseAllInput(); }

    // CopyHeldKeys returns -1 when the list is busy; a negative count becomes an empty vector
    // here.
    static Bytes Held() {
        uint8_t keys[kMaxHeldKeys];
        const int count = CopyHeldKeys(keys, 100);
        return count < 0 ? Bytes{} : Bytes(keys, keys + count);
    }
};

// KeyInputEvent answers 0 when a key is taken, 2 for a key already held and 1 when the list is
// full, and it checks for a full list before a duplicate. The loop adds 0x42 to 0x4A, which fills
// all ten places; a release takes the key out and keeps the others in order.
TEST_F(HeldKeysTest, PressingOrderDuplicatesAndTheEleventhKey) {
    EXPECT_EQ(KeyInputEvent(0x41, true), 0);
    EXPECT_EQ(KeyInputEvent(0x41, true), 2);  // auto-repeat of a held key
    for (int key = 0x42; key < 0x41 + kMaxHeldKeys; ++key) EXPECT_EQ(KeyInputEvent(key, true), 0);
    EXPECT_EQ(KeyInputEvent(0x5A, true), 1);  // the eleventh is not taken
    EXPECT_EQ(KeyInputEvent(0x41, true), 1);  // a full list answers that first
    EXPECT_EQ(Held().size(), 10u);

    EXPECT_EQ(KeyInputEvent(0x43, false), 0);
    EXPECT_EQ(KeyInputEvent(0x5A, false), 0);  // releasing a key never held changes nothing
    EXPECT_EQ(Held(), (Bytes{0x41, 0x42, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A}));
    EXPECT_EQ(KeyInputEvent(0x5A, true), 0);  // room again: pressed anew, it is taken
    EXPECT_EQ(Held().back(), 0x5A);
}

// The guard holds the list for as long as `hold` lives, so both calls from the other thread must
// give up with -1 instead of waiting; join returns only after both have timed out.
TEST_F(HeldKeysTest, ABusyListTimesOutTheKeyEvent) {
    auto hold = HoldKeyListForTesting();
    int result = 0, copied = 0;
    std::thread other([&] {
        result = KeyInputEvent(0x41, true);
        uint8_t keys[kMaxHeldKeys];
        copied = CopyHeldKeys(keys, 10);
    });
    other.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(copied, -1);
}

// The mouse's records as the player's mouse thread reads them, counting its reads: the thread
// reads again only once it has dealt with what it took.
class WatchedMouse : public platform::MouseRecordQueue {
  public:
    using MouseRecordQueue::MouseRecordQueue;

    // The read's number is taken before reading, so a read that takes records stores its own
    // number in lastTaking_; DealtWith then needs a later read, which the thread makes only after
    // handling what it took. The counters are atomic because the mouse thread writes them while
    // the test thread polls.
    int Read(platform::MouseRecord* records, int capacity, int timeoutMs) override {
        const uint64_t read = ++reads_;
        const int taken = MouseRecordQueue::Read(records, capacity, timeoutMs);
        if (taken > 0) {
            taken_ += static_cast<uint64_t>(taken);
            lastTaking_ = read;
        }
        return taken;
    }

    // Whether the thread has taken `records` records in all and dealt with them.
    bool DealtWith(uint64_t records) const { return taken_ >= records && reads_ > lastTaking_; }

  private:
    std::atomic<uint64_t> reads_{0}, taken_{0}, lastTaking_{0};
};

// The channel against the simulated machine's input port.
class InputChannelTest : public HeldKeysTest {
  protected:
    // These 1280x720 remote picture sizes are what Input measures against its 1920x1080 client; an
    // ASSERT failure here skips the test body.
    void SetUp() override {
        HeldKeysTest::SetUp();
        params_.disMode = 0;
        params_.remoteWidth = 1280;
        params_.remoteHeight = 720;
        ASSERT_EQ(StartOptionStream("token", "127.0.0.1", machine_.Port(), 10), 0);
    }
    void TearDown() override {
        StopOptionStream();
        HeldKeysTest::TearDown();
    }

    // kind 0 is a key, 1 a mouse button or wheel, 2 a position packed as x | y << 16. flag is 1
    // for a press and 0 for a release, or the delta for a wheel. The tests expect 0 when the input
    // is taken and -4 while focus is away.
    int Input(int kind, int64_t value, int flag) {
        return OptionStreamInput(params_, kind, value, flag, 1920, 1080);
    }
    // The machine's held set must match exactly, order included.
    bool RemoteHolds(const Bytes& keys) {
        return machine_.WaitFor([&](const Record& r) { return r.heldKeys == keys; }, kWaitMs);
    }

    PlayerParams params_{};
    // Outlives the mouse threads, which TearDown stops.
    WatchedMouse mouse{kMouseBufferRecords};
    testbed::MachineInput machine_;
};

TEST_F(InputChannelTest, HeldSetFollowsKeysOverTime) {
    EXPECT_TRUE(RemoteHolds({}));
    EXPECT_EQ(Input(0, 0xA2, 1), 0);
    EXPECT_EQ(Input(0, 0x43, 1), 0);
    EXPECT_TRUE(RemoteHolds({0xA2, 0x43}));
    EXPECT_EQ(Input(0, 0xA2, 0), 0);
    EXPECT_TRUE(RemoteHolds({0x43}));
    EXPECT_EQ(Input(0, 0x43, 0), 0);
    EXPECT_TRUE(RemoteHolds({}));

    const Record r = machine_.Snapshot();
    EXPECT_EQ(r.rejected, 0u);
    // Held sets only change through the presses and releases above.
    const std::vector<Bytes> allowed = {{}, {0xA2}, {0xA2, 0x43}, {0x43}};
    // Each key set the machine ever received is one of these, so no empty or half-changed set was
    // sent between the steps.
    for (const Bytes& set : r.keySets)
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), set), allowed.end());
}

// While the list is held, each sender round skips its key packet instead of sending an empty set.
// After release, every set from the first {0x57} on must still be {0x57}.
TEST_F(InputChannelTest, ABusyListSkipsTheKeyPacketInsteadOfSendingNoKeys) {
    ASSERT_EQ(Input(0, 0x57, 1), 0);
    ASSERT_TRUE(RemoteHolds({0x57}));
    {
        auto hold = HoldKeyListForTesting();
        const uint64_t before = machine_.Snapshot().keyPackets;
        const uint64_t busy = KeyRoundsFoundBusyForTesting();
        ASSERT_TRUE(testbed::Eventually([&] { return KeyRoundsFoundBusyForTesting() >= busy + 3; }))
            << "waited for three sender rounds to find the list busy";
        // One packet may already have been built before the hold began.
        EXPECT_LE(machine_.Snapshot().keyPackets, before + 1);  // at most one already on its way
    }
    const uint64_t enough = machine_.Snapshot().keyPackets + 10;
    ASSERT_TRUE(machine_.WaitFor([&](const Record& r) { return r.keyPackets > enough; }, kWaitMs));
    const std::vector<Bytes> sets = machine_.Snapshot().keySets;
    auto pressed = std::find(sets.begin(), sets.end(), Bytes{0x57});
    for (auto set = pressed; set != sets.end(); ++set) EXPECT_EQ(*set, Bytes{0x57});
}

// Losing focus must release the remote keys and buttons, refuse new input with -4 and drop
// movement, so after focus returns moveX is 3, not 53.
TEST_F(InputChannelTest, FocusLossReleasesKeysAndButtonsUntilFocusReturns) {
    ASSERT_EQ(InitDxInput(&mouse), 0);
    ASSERT_EQ(Input(0, 0x12, 1), 0);
    ASSERT_EQ(Input(0, 0x09, 1), 0);
    ASSERT_EQ(Input(1, kMouseLeft, 1), 0);
    ASSERT_TRUE(RemoteHolds({0x12, 0x09}));
    ASSERT_TRUE(machine_.WaitFor([](const Record& r) { return r.buttons == kMouseLeft; }, kWaitMs));

    SetInputFocus(false);
    EXPECT_TRUE(RemoteHolds({}));
    EXPECT_TRUE(machine_.WaitFor([](const Record& r) { return r.buttons == 0; }, kWaitMs));
    // What arrives while another window has focus is not ours to send.
    EXPECT_EQ(Input(0, 0x41, 1), -4);
    EXPECT_EQ(Input(1, kMouseRight, 1), -4);
    mouse.Push({platform::MouseRecord::kHorizontal, 50});
    // Waiting until the thread has dealt with the record keeps the later push from arriving in the
    // same read as the dropped one.
    ASSERT_TRUE(testbed::Eventually([&] { return mouse.DealtWith(1); }));
    EXPECT_TRUE(Held().empty());

    SetInputFocus(true);
    EXPECT_EQ(Input(0, 0x41, 1), 0);
    EXPECT_TRUE(RemoteHolds({0x41}));
    // Movement counts again, without the one made while the focus was away.
    mouse.Push({platform::MouseRecord::kHorizontal, 3});
    EXPECT_TRUE(machine_.WaitFor([](const Record& r) { return r.moveX == 3; }, kWaitMs))
        << "moved " << machine_.Snapshot().moveX;
}

TEST_F(InputChannelTest, MouseMovementButtonsWheelAndPosition) {
    ASSERT_EQ(InitDxInput(&mouse), 0);
    // Movement sums across records: 2+3+4 = 9 horizontally.
    for (int value : {2, 3, 4}) mouse.Push({platform::MouseRecord::kHorizontal, value});
    mouse.Push({platform::MouseRecord::kVertical, -7});
    EXPECT_TRUE(machine_.WaitFor([](const Record& r) { return r.moveX == 9 && r.moveY == -7; }, kWaitMs));

    ASSERT_EQ(Input(1, kMouseRight, 1), 0);
    ASSERT_EQ(Input(1, kMouseMiddle, 1), 0);
    ASSERT_EQ(Input(1, kMouseRight, 0), 0);
    EXPECT_TRUE(machine_.WaitFor([](const Record& r) { return r.buttons == kMouseMiddle; }, kWaitMs));

    // -360 lies past the byte's range and is sent as -128.
    ASSERT_EQ(Input(1, kWheelValue, -360), 0);  // three notches in one go
    EXPECT_TRUE(machine_.WaitFor([](const Record& r) { return !r.wheels.empty(); }, kWaitMs));
    // The pixel 960,540 is the centre of the client, which maps to 0.5, 0.5 of the picture.
    ASSERT_EQ(Input(2, 960 | 540 << 16, 0), 0);
    EXPECT_TRUE(machine_.WaitFor([](const Record& r) { return r.x == 0.5f && r.y == 0.5f; }, kWaitMs));

    // Stopping first means no packet arrives while the snapshot is checked.
    StopOptionStream();
    const Record r = machine_.Snapshot();
    EXPECT_EQ(r.wheels, std::vector<int8_t>{-128});  // sent once, then cleared
    EXPECT_EQ(r.moveX, 9);
    EXPECT_EQ(r.moveY, -7);
    EXPECT_EQ(r.rejected, 0u);
    // One counter numbers key and mouse packets alike, from 0, with no gap.
    for (size_t i = 0; i < r.sequences.size(); ++i) ASSERT_EQ(r.sequences[i], i);
}

// 30000 twice sums to 60000, which saturates at 32767, and -60000 at -32768; the second send
// carries only 1, so the machine's total is 32767 + 1.
TEST_F(InputChannelTest, MovementSumsSaturateInsteadOfWrapping) {
    AddMouseMovement(30000, -30000);
    AddMouseMovement(30000, -30000);
    EXPECT_GT(SendMouseState(), 0);
    AddMouseMovement(1, 0);
    EXPECT_GT(SendMouseState(), 0);
    EXPECT_TRUE(machine_.WaitFor([](const Record& r) { return r.mousePackets == 2; }, kWaitMs));
    const Record r = machine_.Snapshot();
    EXPECT_EQ(r.moveX, 32767 + 1);
    EXPECT_EQ(r.moveY, -32768);
}

// After CloseOptionClient there is no client and a send returns -1. A restart toward another port
// resends the held key and continues the sequence above the last one sent. After StopOptionStream
// a send returns -3.
TEST_F(InputChannelTest, ARestartKeepsHeldKeysAndTheCounter) {
    ASSERT_EQ(Input(0, 0x20, 1), 0);
    ASSERT_TRUE(RemoteHolds({0x20}));
    CloseOptionClient();
    uint8_t packet[kKeyPacketSize] = {};
    EXPECT_EQ(SendInputPacket(packet, kKeyPacketSize), -1);  // no client until the restart

    testbed::MachineInput other;
    ASSERT_EQ(RestartOptionStream("127.0.0.1", other.Port()), 0);
    EXPECT_TRUE(other.WaitFor([](const Record& r) { return r.heldKeys == Bytes{0x20}; }, kWaitMs));
    const uint64_t lastBefore = machine_.Snapshot().sequences.back();
    EXPECT_GT(other.Snapshot().sequences.front(), lastBefore);

    StopOptionStream();
    EXPECT_EQ(SendInputPacket(packet, kKeyPacketSize), -3);
}

}  // namespace
