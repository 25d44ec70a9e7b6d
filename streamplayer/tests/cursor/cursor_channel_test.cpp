// The remote cursor channel: reassembly of fragments, the shapes taken from the messages, and
// the channel against the simulated machine's cursor port on loopback.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "TestWindow.h"
#include "cursor/ArrowDepacketizer.h"
#include "cursor/RtpNetworkService.h"
#include "platform/Clock.h"
#include "platform/Cursors.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"
#include "testbed/MachineCursor.h"
#include "testbed/WaitStretch.h"

using namespace std::chrono_literals;
using testbed::MachineCursor;
using testbed::Stretched;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

Bytes EncodePng(const Bytes& rgba, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr), 0);
    Bytes png(size);
    EXPECT_NE(png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr), 0);
    png.resize(size);
    return png;
}

// Feeds datagrams to a reassembly and keeps what completed.
struct Reassembler {
    ArrowReassembly state;
    Bytes message = Bytes(kArrowMessageSize);
    std::vector<std::pair<uint16_t, Bytes>> completed;

    int Add(const Bytes& datagram) {
        int length = 0;
        uint16_t number = 0;
        const int result = AddArrowFragment(state, datagram.data(), static_cast<int>(datagram.size()),
                                            message.data(), &length, &number);
        if (result == kArrowComplete)
            completed.emplace_back(number, Bytes(message.begin(), message.begin() + length));
        return result;
    }
};

}  // namespace

TEST(CursorReassembly, FragmentsInAnyOrderMakeOneMessageAndRepeatsAreDropped) {
    const Bytes message = Pattern(2500, 3);
    const auto fragments = MachineCursor::Fragments(9, message, 1000);
    ASSERT_EQ(fragments.size(), 3u);

    Reassembler r;
    EXPECT_EQ(r.Add(fragments[2]), kArrowWaiting);
    EXPECT_EQ(r.Add(fragments[0]), kArrowWaiting);
    EXPECT_EQ(r.Add(fragments[0]), kArrowDropped);
    EXPECT_EQ(r.Add(fragments[1]), kArrowComplete);
    ASSERT_EQ(r.completed.size(), 1u);
    EXPECT_EQ(r.completed[0].first, 9);
    EXPECT_EQ(r.completed[0].second, message);
    // A late repeat belongs to a finished message.
    EXPECT_EQ(r.Add(fragments[1]), kArrowDropped);
    EXPECT_EQ(r.state.current, 10);
}

TEST(CursorReassembly, MessageNumbersOlderNewerAndAcrossTheWrap) {
    const Bytes one = Pattern(10, 1);
    auto fragment = [&](uint16_t number) { return MachineCursor::Fragments(number, one, 1000)[0]; };

    Reassembler r;
    // The first fragment since start is taken whatever its number.
    EXPECT_EQ(r.Add(fragment(7)), kArrowComplete);
    EXPECT_EQ(r.Add(fragment(5)), kArrowDropped);       // older
    EXPECT_EQ(r.Add(fragment(40000)), kArrowComplete);  // far ahead: newer
    EXPECT_EQ(r.state.current, 40001);
    EXPECT_EQ(r.Add(fragment(7)), kArrowComplete);      // 40001 - 7 >= 31767: wrapped, so newer
    EXPECT_EQ(r.Add(fragment(7)), kArrowDropped);       // the one just completed
    EXPECT_EQ(r.Add(fragment(65535)), kArrowComplete);  // 8 - 65535 < 0: ahead
    EXPECT_EQ(r.state.current, 0);

    // A newer message abandons the incomplete one.
    const auto partial = MachineCursor::Fragments(3, Pattern(3000, 2), 1000);
    EXPECT_EQ(r.Add(partial[0]), kArrowWaiting);
    EXPECT_EQ(r.Add(fragment(4)), kArrowComplete);
    EXPECT_EQ(r.Add(partial[1]), kArrowDropped);
    EXPECT_TRUE(r.state.held.empty());
}

TEST(CursorReassembly, BadFragmentsAreDropped) {
    Bytes good = MachineCursor::Fragments(1, Pattern(100, 5), 1000)[0];
    Bytes zeroCount = good;
    zeroCount[4] = zeroCount[5] = 0;
    Bytes indexPastCount = good;
    indexPastCount[2] = 1;  // index 1 of 1
    const Bytes shortHeader(good.begin(), good.begin() + 15);

    for (const Bytes& bad : {zeroCount, indexPastCount, shortHeader}) {
        Reassembler r;
        EXPECT_EQ(r.Add(bad), kArrowDropped);
        EXPECT_TRUE(r.state.held.empty());
    }
}

TEST(CursorReassembly, MessageOverTheBufferIsDroppedAndTheNextOneStillCompletes) {
    Reassembler r;
    for (const auto& f : MachineCursor::Fragments(1, Pattern(kArrowMessageSize + 1, 1), 1400)) r.Add(f);
    EXPECT_TRUE(r.completed.empty());
    EXPECT_EQ(r.state.current, 2);
    for (const auto& f : MachineCursor::Fragments(2, Pattern(kArrowMessageSize, 1), 1400)) r.Add(f);
    ASSERT_EQ(r.completed.size(), 1u);
    EXPECT_EQ(r.completed[0].second.size(), static_cast<size_t>(kArrowMessageSize));
}

TEST(CursorMessage, LengthsThatDoNotFitAreRefused) {
    const Bytes planes16x16(32, 0xFF);
    struct Case {
        const char* name;
        Bytes message;
        bool ok;
    };
    Bytes pngTooLong = MachineCursor::PngMessage(Pattern(100, 1), 0, 0);
    pngTooLong[11] = 101;  // one byte more than the message holds
    Bytes pngOverBuffer = MachineCursor::PngMessage(Pattern(100, 1), 0, 0);
    pngOverBuffer[11] = 0xFF, pngOverBuffer[12] = 0xFF;
    const Case cases[] = {
        {"monochrome fits", MachineCursor::MonochromeMessage(16, 16, 2, 0, 0, planes16x16, planes16x16),
         true},
        {"xor plane past the end", MachineCursor::MonochromeMessage(16, 16, 2, 0, 0, planes16x16, Bytes(31)),
         false},
        {"and plane short", MachineCursor::MonochromeMessage(16, 16, 1, 0, 0, Bytes(16), Bytes()), false},
        {"zero width", MachineCursor::MonochromeMessage(0, 16, 2, 0, 0, planes16x16, planes16x16), false},
        {"huge size", MachineCursor::MonochromeMessage(4000, 4000, 0, 0, 0, Bytes(), Bytes()), false},
        {"png fits", MachineCursor::PngMessage(Pattern(100, 1), 0, 0), true},
        {"png length past the message", pngTooLong, false},
        {"png length over the buffer", pngOverBuffer, false},
        {"header cut", Bytes{1, 0, 0, 0}, false},
        {"hide needs one byte", Bytes{3}, true},
    };
    for (const Case& c : cases) {
        CursorMessageHeader header;
        EXPECT_EQ(ParseCursorMessage(c.message.data(), static_cast<int>(c.message.size()), &header), c.ok)
            << c.name;
    }
}

TEST(CursorMessage, PngIsDecodedToItsPixels) {
    Bytes rgba(4 * 3 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 5);
    const Bytes png = EncodePng(rgba, 4, 3);

    CursorPicture picture;
    ASSERT_EQ(DecodeCursorPng(png.data(), static_cast<int>(png.size()), &picture), 0);
    EXPECT_EQ(picture.width, 4);
    EXPECT_EQ(picture.height, 3);
    EXPECT_EQ(picture.rgba, rgba);

    const Bytes notPng = Pattern(64, 9);
    EXPECT_EQ(DecodeCursorPng(notPng.data(), static_cast<int>(notPng.size()), &picture), -4);
    const Bytes cut(png.begin(), png.begin() + static_cast<long>(png.size()) - 20);
    EXPECT_EQ(DecodeCursorPng(cut.data(), static_cast<int>(cut.size()), &picture), -5);
    const Bytes wide = EncodePng(Bytes(4 * 300, 0), 300, 1);
    EXPECT_EQ(DecodeCursorPng(wide.data(), static_cast<int>(wide.size()), &picture), -6);
}

TEST(CursorMessage, MonochromePlanesBecomeDataAndMask) {
    // 12 pixels a row: Windows rows are 2 bytes, SDL rows (width 16) 2 bytes as well; one row
    // with each of the four AND/XOR combinations in pixels 0..3, the screen after them.
    const Bytes andPlane = {0b00111111, 0xFF};
    const Bytes xorPlane = {0b01010000, 0x00};
    const platform::MonochromeMasks masks =
        platform::ConvertMonochromePlanes(andPlane.data(), xorPlane.data(), 12, 1);
    EXPECT_EQ(masks.width, 16);
    // black (0,0): data 1 mask 1; white (0,1): 0 1; screen (1,0): 0 0; invert (1,1): 1 0.
    EXPECT_EQ(masks.data, (Bytes{0b10010000, 0}));
    EXPECT_EQ(masks.mask, (Bytes{0b11000000, 0}));
    EXPECT_EQ(platform::MonochromePlaneSize(12, 3), 6);
    EXPECT_EQ(platform::MonochromePlaneSize(17, 1), 4);
}

TEST(CursorAck, BytesOfAnAcknowledgement) {
    uint8_t ack[kArrowAckSize];
    BuildArrowAck(0x1234, 0x0102030405060708ull, "token-xyz", ack);
    Bytes expected(kArrowAckSize, 0);
    expected[0] = 0x34, expected[1] = 0x12, expected[7] = 2;
    for (int i = 0; i < 8; ++i) expected[8 + i] = static_cast<uint8_t>(8 - i);
    std::memcpy(expected.data() + 16, "token-xyz", 9);
    EXPECT_EQ(Bytes(ack, ack + kArrowAckSize), expected);

    // A token of the full 32 characters fills the field without a terminator.
    const std::string full(40, 'k');
    BuildArrowAck(0, 0, full.c_str(), ack);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ack + 16), 32), std::string(32, 'k'));
}

// ---- The channel against the machine's cursor port ----

namespace {

class CursorChannel : public ::testing::Test {
  protected:
    // The window is made with `videoDriver`: the offscreen one makes no cursors, a display's
    // makes the shapes.
    explicit CursorChannel(const char* videoDriver = "offscreen")
        : window_([this, videoDriver] {
              setenv("SDL_VIDEODRIVER", videoDriver, 1);
              platform::PlayerWindowOptions options;
              options.title = "cursor";
              options.className = "STREAMPLAYER";
              options.width = 320;
              options.height = 240;
              options.procedure = Procedure;
              options.context = this;
              return platform::CreatePlayerWindow(options);
          }) {}

    void SetUp() override {
        ASSERT_NE(window_.window(), nullptr);
        platform::SetClockForTesting([this] {
            const uint64_t frozen = frozenAt_.load();
            return frozen != 0 ? frozen : RealMs() + clockOffset_.load();
        });
        ASSERT_EQ(StartArrowService(token_, "127.0.0.1", machine_.Port(), window_.window(), &cursorHandle_,
                                    &cursorState_, OnArrowEvent, this),
                  0);
        ASSERT_TRUE(machine_.WaitForPlayer(3s));
    }

    void TearDown() override {
        StopArrowService();
        platform::SetClockForTesting(nullptr);
        ReleaseRemoteCursor(&cursorHandle_);
    }

    static uint64_t RealMs() {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }

    static intptr_t Procedure(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam,
                              intptr_t lparam, void* context) {
        auto* self = static_cast<CursorChannel*>(context);
        if (HandleRemoteCursorMessage(message, &self->cursorHandle_)) {
            self->messages_.push_back(message);
            return 0;
        }
        return platform::DefaultWindowProcedure(window, message, wparam, lparam);
    }

    static void OnArrowEvent(void* session, int event) {
        if (event == kArrowEventSilent) ++static_cast<CursorChannel*>(session)->silentEvents_;
    }

    // Waits for `message` to reach the window procedure, forgetting those before it.
    bool PumpUntilMessage(uint32_t message) {
        messages_.clear();
        return window_.PumpUntil([&] { return !messages_.empty() && messages_.back() == message; }, 3s);
    }

    // Whether the video driver makes cursors at all (the offscreen one does not).
    bool DriverHasCursors() {
        const uint8_t pixel[4] = {255, 0, 0, 255};
        platform::Cursor* probe = platform::CreateColorCursor(pixel, 1, 1, 0, 0);
        platform::FreeCursor(probe);
        return probe != nullptr;
    }

    const char* token_ = "0123456789abcdefTOKEN";
    MachineCursor machine_;
    TestWindow window_;
    void* cursorHandle_ = nullptr;
    int cursorState_ = 0;
    std::vector<uint32_t> messages_;
    std::atomic<int> silentEvents_{0};
    std::atomic<uint64_t> clockOffset_{0};
    std::atomic<uint64_t> frozenAt_{0};  // the player's clock stands here; 0: it runs
};

}  // namespace

TEST_F(CursorChannel, AcknowledgesEachMessageAndKeepsTheChannelAlive) {
    // Before any message the player acknowledges 0xFFFF, its sequence from 0.
    const auto first = machine_.WaitForAck(0xFFFF, 3s);
    ASSERT_TRUE(first);
    EXPECT_EQ(machine_.Acks().front().sequence, 0u);
    EXPECT_EQ(first->bytes[7], 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->token.data())), token_);

    const Bytes png = EncodePng(Pattern(24 * 24 * 4, 1), 24, 24);
    // From here the player's clock moves only as the test moves it.
    frozenAt_ = RealMs() + clockOffset_.load();
    machine_.SetNextNumber(300);
    const Bytes message = MachineCursor::PngMessage(png, 3, 4);
    const int third = static_cast<int>(message.size()) / 3 + 1;
    const uint16_t number = machine_.Send(message, {2, 0, 0, 1}, third);
    ASSERT_EQ(number, 300);
    ASSERT_TRUE(machine_.WaitForAck(300, 3s));

    // The keep-alive repeats the last number once a second has passed on the player's clock;
    // sequences climb by one.
    const size_t acked = machine_.Acks().size();
    for (size_t more = 1; more <= 2; ++more) {
        frozenAt_ += kArrowKeepAliveMs;
        ASSERT_TRUE(window_.PumpUntil([&] { return machine_.Acks().size() >= acked + more; }, Stretched(5s)))
            << "waited for keep-alive " << more;
    }
    const auto acks = machine_.Acks();
    for (size_t i = 1; i < acks.size(); ++i) EXPECT_EQ(acks[i].sequence, acks[i - 1].sequence + 1);
    EXPECT_EQ(acks.back().number, 300);
    EXPECT_EQ(silentEvents_, 0);
}

// The channel's window on a virtual X display, whose driver makes cursors.
struct OnVirtualDisplay {
    OnVirtualDisplay() {
        if (screen.Ready()) display.emplace(screen.Name());
    }
    ~OnVirtualDisplay() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }

    testbed::VirtualDisplay screen{320, 240};
    std::optional<testbed::DisplayVariable> display;
};

class CursorChannelOnScreen : private OnVirtualDisplay, public CursorChannel {
  protected:
    CursorChannelOnScreen() : CursorChannel("x11") {}

    void SetUp() override {
        SKIP_WITHOUT_DISPLAY(screen.Ready());
        CursorChannel::SetUp();
    }
};

TEST_F(CursorChannelOnScreen, ShapesBecomeTheWindowCursorAndHideMessagesHideIt) {
    const Bytes png = EncodePng(Pattern(16 * 16 * 4, 2), 16, 16);
    const uint16_t pngNumber = machine_.Send(MachineCursor::PngMessage(png, 1, 1));
    ASSERT_TRUE(machine_.WaitForAck(pngNumber, 3s));
    ASSERT_TRUE(PumpUntilMessage(kMessageShowRemoteCursor));
    ASSERT_NE(cursorHandle_, nullptr);
    EXPECT_TRUE(platform::IsCurrentCursor(static_cast<platform::Cursor*>(cursorHandle_)));
    EXPECT_GE(platform::PointerDisplayCounter(), 0);

    machine_.Send(MachineCursor::HideMessage(kArrowHide));
    ASSERT_TRUE(PumpUntilMessage(kMessageHideRemoteCursor));
    EXPECT_LT(platform::PointerDisplayCounter(), 0);
    EXPECT_EQ(cursorState_, 0);

    const Bytes planes(32, 0x0F);
    const uint16_t mono = machine_.Send(MachineCursor::MonochromeMessage(16, 16, 2, 0, 0, planes, planes));
    ASSERT_TRUE(machine_.WaitForAck(mono, 3s));
    ASSERT_TRUE(PumpUntilMessage(kMessageShowRemoteCursor));
    ASSERT_NE(cursorHandle_, nullptr);
    EXPECT_TRUE(platform::IsCurrentCursor(static_cast<platform::Cursor*>(cursorHandle_)));
    EXPECT_GE(platform::PointerDisplayCounter(), 0);

    machine_.Send(MachineCursor::HideMessage(kArrowHideAndMark));
    ASSERT_TRUE(PumpUntilMessage(kMessageHideRemoteCursor));
    EXPECT_EQ(__atomic_load_n(&cursorState_, __ATOMIC_ACQUIRE), 3);
    // The show after it brings the counter back up.
    ASSERT_TRUE(platform::PostWindowMessage(window_.window(), kMessageShowRemoteCursor, 0, 0));
    ASSERT_TRUE(PumpUntilMessage(kMessageShowRemoteCursor));
    EXPECT_EQ(platform::PointerDisplayCounter(), 0);
}

// Offscreen no cursor can be made: the shape leaves the cursor as it was (none) and shows
// nothing.
TEST_F(CursorChannel, AShapeThatCannotBeMadeLeavesTheCursorAsItWas) {
    ASSERT_FALSE(DriverHasCursors());
    const Bytes png = EncodePng(Pattern(16 * 16 * 4, 2), 16, 16);
    ASSERT_TRUE(machine_.WaitForAck(machine_.Send(MachineCursor::PngMessage(png, 1, 1)), 3s));
    // The window takes the hide sent after the shape only once it has tried the shape.
    machine_.Send(MachineCursor::HideMessage(kArrowHide));
    ASSERT_TRUE(PumpUntilMessage(kMessageHideRemoteCursor));
    EXPECT_EQ(messages_, std::vector<uint32_t>{kMessageHideRemoteCursor});
    EXPECT_EQ(cursorHandle_, nullptr);
}

TEST_F(CursorChannel, BadMessagesAreAcknowledgedButChangeNothing) {
    // A PNG length past the message, and monochrome planes past it: taken off the channel,
    // acknowledged, never drawn.
    Bytes png = MachineCursor::PngMessage(Pattern(50, 1), 0, 0);
    png[11] = 0xFF, png[12] = 0x7F;
    const uint16_t a = machine_.Send(png);
    const uint16_t b = machine_.Send(MachineCursor::MonochromeMessage(64, 64, 8, 0, 0, Bytes(8), Bytes(8)));
    ASSERT_TRUE(machine_.WaitForAck(a, 3s));
    ASSERT_TRUE(machine_.WaitForAck(b, 3s));
    // A message posted now reaches the window after anything the two had posted.
    ASSERT_TRUE(platform::PostWindowMessage(window_.window(), kMessageHideRemoteCursor, 0, 0));
    ASSERT_TRUE(PumpUntilMessage(kMessageHideRemoteCursor));
    EXPECT_EQ(messages_, std::vector<uint32_t>{kMessageHideRemoteCursor});
    EXPECT_EQ(cursorHandle_, nullptr);
}

TEST_F(CursorChannel, SilenceIsReportedEverySecondWhileItLasts) {
    ASSERT_TRUE(machine_.WaitForAck(0xFFFF, 3s));
    clockOffset_ += kArrowSilenceMs + 1000;
    ASSERT_TRUE(window_.PumpUntil([&] { return silentEvents_ >= 2; }, 5s));
    // A datagram ends the silence. Once the acknowledgements carry its number, at most one more
    // keep-alive can come of a look at the silence taken before it arrived; the one after that
    // looked since.
    const uint16_t hide = machine_.Send(MachineCursor::HideMessage(kArrowHide));
    ASSERT_TRUE(PumpUntilMessage(kMessageHideRemoteCursor));
    ASSERT_TRUE(machine_.WaitForAck(hide, 3s));
    const auto acks = machine_.Acks();
    const auto first =
        std::find_if(acks.begin(), acks.end(), [&](const auto& ack) { return ack.number == hide; });
    const size_t carrying = static_cast<size_t>(first - acks.begin());
    const auto keepAlives = [&](size_t count) {
        return window_.PumpUntil([&] { return machine_.Acks().size() > carrying + count; }, 5s);
    };
    ASSERT_TRUE(keepAlives(1)) << "waited for a keep-alive after the datagram";
    const int reported = silentEvents_;
    ASSERT_TRUE(keepAlives(2)) << "waited for a second keep-alive after the datagram";
    EXPECT_EQ(silentEvents_, reported);
}

TEST_F(CursorChannel, ReconnectForgetsFragmentsAndRestartReportsFailure) {
    const auto fragments = MachineCursor::Fragments(50, MachineCursor::HideMessage(kArrowHide), 1);
    ASSERT_TRUE(machine_.SendRaw(fragments[0]));
    ASSERT_TRUE(window_.PumpUntil([] { return HeldArrowFragmentsForTesting() == 1; }, 3s))
        << "waited for the first fragment to be held";

    CloseArrowClient();
    EXPECT_EQ(RestartArrowService("not an address", machine_.Port()), -3);
    ASSERT_EQ(RestartArrowService("127.0.0.1", machine_.Port()), 0);
    const size_t before = machine_.Acks().size();
    ASSERT_TRUE(window_.PumpUntil([&] { return machine_.Acks().size() > before; }, 3s));

    // The held fragment of message 50 went with the reconnect: its other fragments alone
    // complete nothing.
    for (size_t i = 1; i < fragments.size(); ++i) machine_.SendRaw(fragments[i]);
    // A whole message after them is taken once they have been.
    machine_.SetNextNumber(51);
    ASSERT_TRUE(machine_.WaitForAck(machine_.Send(MachineCursor::HideMessage(kArrowHide)), 3s));
    ASSERT_TRUE(PumpUntilMessage(kMessageHideRemoteCursor));
    EXPECT_EQ(messages_, std::vector<uint32_t>{kMessageHideRemoteCursor});
    EXPECT_FALSE(machine_.WaitForAck(50, 0ms));
}
