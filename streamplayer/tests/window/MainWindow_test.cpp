/*
 * Tests the player's startup path and its main window. StartupTest turns a PlayerCommandLine into
 * text with secrets as placeholders, supplies their values through a lookup function, and reads
 * the result into a fresh PlayerParams. The tests then call the later startup steps in their real
 * order: ApplyRememberedResolution after a successful read, CheckScreenSize, and CompleteParams
 * once the window exists. The remaining tests cover text conversion, close-reason texts, key
 * chords and mouse mapping. A window test drives a real message loop against a session that only
 * records calls, and another checks the window's class on a virtual display.
 */
#include "window/MainWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlayerFolderFixture.h"
#include "TestWindow.h"
#include "base/PlayerParams.h"
#include "base/ResolutionFile.h"
#include "protocol/PlayerCommandLine.h"
#include "session/StreamPlayerV0901.h"
#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"

namespace {

// Read hands this value to the parser through the environment lookup, not as text on the line, so
// it also serves as the marker the log test searches for.
constexpr char kSessionKey[] = "0123456789abcdef0123456789abcdef-resume-7";
constexpr char kGamePassword[] = "hunter2-game-pass";

// A command line as CoreLink writes it: secrets as placeholders, their values in the
// environment (here: a map).
protocol::PlayerCommandLine BaseLine() {
    // Every port gets its own number, so a field read into the wrong PlayerParams member shows up
    // in FieldsLandInTheirPlaces. No application is set, so the written line stops before the
    // start part.
    protocol::PlayerCommandLine line;
    line.centport = 9001;
    line.videoport = 9002;
    line.audioport = 9003;
    line.speedPort = 9004;
    line.cursorport = 9005;
    line.address = "10.20.30.40";
    line.sessionKey = kSessionKey;
    line.fullScreen = 1;
    line.frameRateCode = 1;
    line.hevcRequest = 1;
    line.hwDecode = 1;
    line.tcpvideoport = 9012;
    line.protocolCode = 4;
    line.bitrateMode = 1;
    line.extraValue = 0;
    line.appMode = 0;
    line.displayMode = 2;
    line.protocol = 4;
    line.operport = 9019;
    line.tcpcentport = 9020;
    return line;
}

// Supplies the optional start part. The path holds non-ASCII text to exercise UTF-8 conversion,
// and the password is a secret that must travel as a variable.
protocol::PlayerApplication Application() {
    protocol::PlayerApplication app;
    app.startMode = "2";
    app.path = "D:\\游戏\\game.exe";
    app.processName = "game.exe";
    app.background = "bg.png";
    app.account = "player-one";
    app.password = kGamePassword;
    app.mark = "mark-9";
    return app;
}

class StartupTest : public PlayerFolderFixture {
  protected:
    // The screen size is set before any read because the parser copies it into width and height
    // when no remembered size applies.
    void SetUp() override {
        PlayerFolderFixture::SetUp();
        params_ = std::make_unique<PlayerParams>();
        params_->screenWidth = 1920;
        params_->screenHeight = 1080;
    }

    // Writes the line with placeholders and passes the matching secret variables. This is the same
    // path a real launch takes.
    const StartupBox* Read(const protocol::PlayerCommandLine& line) {
        return Read(protocol::WritePlayerCommandLine(line, protocol::SecretForm::Placeholder),
                    protocol::PlayerSecretVariables(line));
    }
    // Returns null when the text was accepted, or the address of the error box that startup should
    // show. The lambda holds its own copy of the map, so the pointers it returns stay valid as
    // long as the lambda lives. Names missing from the map yield null, the same as an unset
    // environment variable.
    const StartupBox* Read(const std::string& text,
                           const std::vector<std::pair<std::string, std::string>>& variables = {}) {
        std::map<std::string, std::string> environment(variables.begin(), variables.end());
        return ReadPlayerCommandLine(text, params_.get(), [environment](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        });
    }

    std::unique_ptr<PlayerParams> params_;
};

// The command line and PlayerParams name fields differently. The control port comes from
// tcpcentport (9020), not centport (9001), and the input port comes from operport. Frame-rate code
// 1 becomes 60.
TEST_F(StartupTest, FieldsLandInTheirPlaces) {
    ASSERT_EQ(Read(BaseLine()), nullptr);
    const PlayerParams& p = *params_;
    EXPECT_EQ(p.controlPort, 9020);
    EXPECT_EQ(p.inputPort, 9019);
    EXPECT_EQ(p.videoPort, 9002);
    EXPECT_EQ(p.audioPort, 9003);
    EXPECT_EQ(p.delayPort, 9004);
    EXPECT_EQ(p.cursorPort, 9005);
    EXPECT_STREQ(p.externIp, "10.20.30.40");
    EXPECT_STREQ(p.sessionKey, kSessionKey);
    EXPECT_EQ(p.fullScreen, 1);
    EXPECT_EQ(p.frameRate, 60);
    EXPECT_EQ(p.hevc, 1);
    EXPECT_EQ(p.hwDecode, 1);
    EXPECT_EQ(p.protocolCode, 4);
    EXPECT_EQ(p.appMode, 0);
    EXPECT_EQ(p.disMode, 2);
    EXPECT_EQ(p.protocol, 4);
    EXPECT_EQ(p.width, 1920);
    EXPECT_EQ(p.height, 1080);
    EXPECT_EQ(p.keyInterval, 10);
    // With no application part, startMode stays at -1 and the start strings stay empty.
    EXPECT_EQ(p.startMode, -1);
    EXPECT_STREQ(p.startPaths, "");
    EXPECT_STREQ(p.szSteamPassword, "");
}

TEST_F(StartupTest, TooFewEntriesAreAParameterErrorAndNothingIsRead) {
    const std::string full = protocol::WritePlayerCommandLine(BaseLine(), protocol::SecretForm::Inline);
    // Dropping the trailing " -1" start part leaves 21 entries. Cutting at the last tab then
    // leaves 20, which also removes field 20.
    const std::string twentyOne = full.substr(0, full.rfind(" -1"));        // no start part
    const std::string twenty = twentyOne.substr(0, twentyOne.rfind('\t'));  // no field 20 either
    // The error cases run before the full line is read, so the zero ports show that a rejected
    // line writes nothing into params_.
    for (const std::string& text : {std::string(), twenty, twentyOne}) {
        EXPECT_EQ(Read(text), &kParameterErrorBox) << text;
        EXPECT_EQ(params_->controlPort, 0);
        EXPECT_EQ(params_->inputPort, 0);
    }
    EXPECT_EQ(Read(full), nullptr);  // 22 entries: no application
    EXPECT_EQ(params_->startMode, -1);
}

// In codes with 65536 added, the low 16 bits give the rate: 65560 is 65536 + 24, which gives 24.
// With 131072 added, the code falls back to 30. Among the small codes, 1 gives 60 and 2 gives 40.
// 0, 3 and -1 all give 30.
TEST_F(StartupTest, FrameRateCodes) {
    const std::pair<int, int> cases[] = {{65560, 24}, {65536 + 90, 90}, {1, 60},           {2, 40},
                                         {0, 30},     {3, 30},          {131072 + 24, 30}, {-1, 30}};
    for (const auto& [code, fps] : cases) {
        protocol::PlayerCommandLine line = BaseLine();
        line.frameRateCode = code;
        ASSERT_EQ(Read(line), nullptr);
        EXPECT_EQ(params_->frameRate, fps) << code;
    }
}

// Only code 0 turns on automatic bitrate. Its start value, 15000, equals that of code 2. Unknown
// code 5 gets the same 20000 as code 1.
TEST_F(StartupTest, BitrateCodes) {
    const struct {
        int code, kbps, autoBitrate;
    } cases[] = {{0, 15000, 1}, {1, 20000, 0}, {2, 15000, 0}, {3, 10000, 0}, {4, 6000, 0}, {5, 20000, 0}};
    for (const auto& c : cases) {
        protocol::PlayerCommandLine line = BaseLine();
        line.bitrateMode = c.code;
        ASSERT_EQ(Read(line), nullptr);
        EXPECT_EQ(params_->startKbps, c.kbps) << c.code;
        EXPECT_EQ(params_->autoBitrate, c.autoBitrate) << c.code;
    }
}

TEST_F(StartupTest, AddressAndSessionKeyMustFitAndConvert) {
    // The address is accepted up to 31 bytes and the session key up to 63. Bytes that do not
    // convert are rejected at any length.
    const struct {
        std::string address, key;
        bool accepted;
    } cases[] = {
        {std::string(31, '1'), kSessionKey, true},   {std::string(32, '1'), kSessionKey, false},
        {"10.20.30.40", std::string(63, 'k'), true}, {"10.20.30.40", std::string(64, 'k'), false},
        {"10.20.30.\xff", kSessionKey, false},  // not text in any encoding
        {"10.20.30.40", "key\xc3", false},
    };
    for (const auto& c : cases) {
        protocol::PlayerCommandLine line = BaseLine();
        line.address = c.address;
        line.sessionKey = c.key;
        EXPECT_EQ(Read(line) == nullptr, c.accepted) << c.address << " " << c.key;
    }
}

// A line with an application needs two secrets: the session key and the game password.
TEST_F(StartupTest, UnresolvedSecretsAreAParameterError) {
    protocol::PlayerCommandLine line = BaseLine();
    line.application = Application();
    const std::string text = protocol::WritePlayerCommandLine(line, protocol::SecretForm::Placeholder);
    EXPECT_EQ(Read(text, {}), &kParameterErrorBox);
    // The session key alone is still an error, because the password placeholder stays unresolved.
    EXPECT_EQ(Read(text, {{protocol::kSessionKeyVariable, kSessionKey}}), &kParameterErrorBox);
    EXPECT_EQ(Read(text, protocol::PlayerSecretVariables(line)), nullptr);
    EXPECT_STREQ(params_->sessionKey, kSessionKey);
    EXPECT_STREQ(params_->szSteamPassword, kGamePassword);
}

// A field that is too long or does not convert is left empty without failing the read. The other
// application fields are still filled in.
TEST_F(StartupTest, ApplicationFieldsThatDoNotFitStayEmpty) {
    protocol::PlayerCommandLine line = BaseLine();
    line.application = Application();
    line.application->processName = std::string(1040, 'n');  // one more than its buffer holds
    line.application->background = "bg\xff.png";             // does not convert
    ASSERT_EQ(Read(line), nullptr);
    const PlayerParams& p = *params_;
    EXPECT_EQ(p.startMode, 2);
    EXPECT_STREQ(p.startPaths, "D:\\游戏\\game.exe");
    EXPECT_STREQ(p.startNames, "");
    EXPECT_STREQ(p.szBkg, "");
    EXPECT_STREQ(p.szSteamAccount, "player-one");
    EXPECT_STREQ(p.szSteamPassword, kGamePassword);
    EXPECT_STREQ(p.szGameMark, "mark-9");

    // With 1039 bytes the name fits and is copied in full. This marks the exact limit, one byte
    // below the rejected 1040.
    line.application->processName = std::string(1039, 'n');
    ASSERT_EQ(Read(line), nullptr);
    EXPECT_EQ(std::string(p.startNames), std::string(1039, 'n'));
}

// Bitrate mode 0 is used so that both bitrate log lines appear. The expected strings are matched
// byte for byte, including their spacing and line endings.
TEST_F(StartupTest, TheLogShowsWhatWasReadButNeverTheSecrets) {
    OpenLog();
    protocol::PlayerCommandLine line = BaseLine();
    line.bitrateMode = 0;
    line.application = Application();
    ASSERT_EQ(Read(line), nullptr);
    ApplyRememberedResolution(params_.get());

    const std::string log = ReadLog();
    for (const char* expected :
         {"[INFO]start at auto bitrate:15000.  \r\n", "[INFO]bitrate start at :15000.  \r\n",
          "[INFO]start mode at:2 \n \r\n", "[INFO]start paths :D:\\游戏\\game.exe. \r\n",
          "[INFO]start namess :game.exe. \r\n", "[INFO]start szSteamAccount :player-one. \r\n",
          "[INFO]start szGameMark :mark-9. \r\n", "[INFO]extern ip: 10.20.30.40 \r\n"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
    }
    EXPECT_EQ(log.find(kGamePassword), std::string::npos);
    // Only the first 16 characters of the key are searched for, so a key that shows up truncated
    // in the log is still caught.
    EXPECT_EQ(log.find(std::string(kSessionKey).substr(0, 16)), std::string::npos);
}

// A stored size is used only when appMode is 0, and only if width lies within 800..4000 and height
// within 600..2160, both inclusive. Otherwise width and height keep the screen size set by Read.
TEST_F(StartupTest, RememberedResolutionOnlyForAResumedSessionAndInRange) {
    const struct {
        int appMode, width, height;
        bool used;
    } cases[] = {
        {0, 4000, 2160, true},  {0, 800, 600, true},    {0, 1600, 900, true},
        {0, 4001, 2160, false}, {0, 4000, 2161, false}, {0, 1280, 599, false},
        {0, 799, 600, false},   {1, 1600, 900, false},  {2, 1600, 900, false},
    };
    for (const auto& c : cases) {
        // The size is stored under the session key, then read back by ApplyRememberedResolution
        // for the same key.
        ASSERT_TRUE(WriteRemoteResolution(kSessionKey, c.width, c.height));
        protocol::PlayerCommandLine line = BaseLine();
        line.appMode = c.appMode;
        ASSERT_EQ(Read(line), nullptr);
        ApplyRememberedResolution(params_.get());
        const bool used = params_->width == c.width && params_->height == c.height;
        EXPECT_EQ(used, c.used) << c.appMode << " " << c.width << "x" << c.height;
        if (!c.used) {
            EXPECT_EQ(params_->width, 1920);
            EXPECT_EQ(params_->height, 1080);
        }
    }
}

// A stored size belongs to the session key it was saved under, so a different key leaves the
// screen width of 1920 in place.
TEST_F(StartupTest, AnotherSessionsSizeIsNotUsed) {
    ASSERT_TRUE(WriteRemoteResolution("some-other-session", 1600, 900));
    ASSERT_EQ(Read(BaseLine()), nullptr);
    ApplyRememberedResolution(params_.get());
    EXPECT_EQ(params_->width, 1920);
}

// CheckScreenSize rejects the size if either the screen or the asked size falls below 800 wide or
// 600 high.
TEST_F(StartupTest, ScreenAndAskedSizeMustBeAtLeast800x600) {
    const struct {
        short screenWidth, screenHeight;
        int width, height;
        bool accepted;
    } cases[] = {
        {800, 600, 800, 600, true},  {1920, 1080, 4000, 2160, true}, {799, 600, 800, 600, false},
        {800, 599, 800, 600, false}, {1920, 1080, 799, 600, false},  {1920, 1080, 800, 599, false},
    };
    for (const auto& c : cases) {
        params_->screenWidth = c.screenWidth;
        params_->screenHeight = c.screenHeight;
        params_->width = c.width;
        params_->height = c.height;
        EXPECT_EQ(CheckScreenSize(*params_) == nullptr, c.accepted)
            << c.screenWidth << "x" << c.screenHeight << " " << c.width << "x" << c.height;
    }
    // A rejected size returns kResolutionErrorBox specifically, not just any non-null box.
    params_->screenHeight = 500;
    EXPECT_EQ(CheckScreenSize(*params_), &kResolutionErrorBox);
}

// CompleteParams derives the protocol version from the protocol field. Fields 1 and 4 each map to
// their own number, and any other field gives 0.
TEST_F(StartupTest, TheBlockIsCompletedOnceTheWindowExists) {
    const std::pair<int, int> versions[] = {{1, 20190222}, {4, 20190221}, {2, 0}, {0, 0}};
    for (const auto& [protocolField, version] : versions) {
        protocol::PlayerCommandLine line = BaseLine();
        line.protocol = protocolField;
        ASSERT_EQ(Read(line), nullptr);
        // closing is set first, so the check below shows that CompleteParams clears it.
        params_->closing = 1;
        CompleteParams(params_.get(), nullptr, nullptr);
        EXPECT_EQ(params_->protocolVersion, version) << protocolField;
        // The bitrate of 20000 kbps from mode 1 becomes 20 here, a factor of 1000.
        EXPECT_EQ(params_->startKbps, 20);  // megabits per second from here on
        EXPECT_EQ(params_->packetSize, 1024);
        EXPECT_EQ(params_->identityTwo, 2);
        EXPECT_EQ(params_->closing, 0);
    }
}

// Both converters return 0 on success and -2 for input that is not valid text.
TEST(WideTextTest, ValidTextPassesInvalidTextFails) {
    std::string out;
    EXPECT_EQ(WideToAnsi("10.0.0.1", &out), 0);
    EXPECT_EQ(out, "10.0.0.1");
    EXPECT_EQ(WideToUtf8("D:\\游戏", &out), 0);
    EXPECT_EQ(out, "D:\\游戏");
    EXPECT_EQ(WideToAnsi("\xe6\xb8", &out), -2);  // a cut-off sequence
    EXPECT_EQ(WideToUtf8("\xff", &out), -2);
}

// Reasons 0, 255 and unknown 10 show no box. Reasons 2 and 8 share one text, as do 4 and 16. The
// detail is printed as signed decimal. Reasons 5, 6, 9 and 17 ignore the detail.
TEST(CloseReasonTest, TextsWithTheDetailFilledIn) {
    const struct {
        uintptr_t reason;
        intptr_t detail;
        const char* text;  // null: no box
    } cases[] = {
        {255, 0, nullptr},
        {0, 0, nullptr},
        {10, 3, nullptr},
        {1, -3, "连接失败，请修复后重新连接（0x5001:-3）"},
        {2, -5, "连接失败，请修复后重新连接（0x5002:-5）"},
        {8, 7, "连接失败，请修复后重新连接（0x5002:7）"},
        {3, 1, "连接失败，请修复后重新连接（0x5003:1）"},
        {4, -2, "连接失败，请检查本地网络（0x5011:-2）"},
        {16, 1, "连接失败，请检查本地网络（0x5011:1）"},
        {5, -1, "画面渲染设备创建失败，请检查显卡驱动及DirectX设备是否正常工作."},
        {6, 2, "连接失败，请修复后重试（0x5009）"},
        {7, -2, "多次尝试重连失败，请修复后重新连接（0x5001:-2）"},
        {9, 0, "网络差连接已断开，请检查网络质量以及服务是否可用."},
        {17, -4, "鼠标设备初始化失败. "},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> text = CloseReasonText(c.reason, c.detail);
        if (c.text) {
            EXPECT_EQ(text, std::string(c.text)) << c.reason;
        } else {
            EXPECT_FALSE(text) << c.reason;
        }
    }
}

// Shift+Escape opens the panel whether or not Control is held. An Enter chord acts only with
// Control together with exactly one of Alt or Shift.
TEST(KeyActionTest, OnlyTheThreeChordsDoAnything) {
    using platform::kKeyEnter;
    using platform::kKeyEscape;
    const struct {
        int key;
        bool control, alt, shift;
        KeyAction action;
    } cases[] = {
        {kKeyEnter, true, true, false, KeyAction::kToggleArrowLock},
        {kKeyEnter, true, false, true, KeyAction::kCloseWithoutBox},
        {kKeyEscape, false, false, true, KeyAction::kShowPanel},
        {kKeyEscape, true, false, true, KeyAction::kShowPanel},
        {kKeyEnter, false, true, true, KeyAction::kNone},
        {kKeyEnter, true, false, false, KeyAction::kNone},
        {kKeyEscape, true, true, false, KeyAction::kNone},
        {'A', true, true, true, KeyAction::kNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyDownAction(c.key, c.control, c.alt, c.shift), c.action)
            << c.key << " ctrl " << c.control << " alt " << c.alt << " shift " << c.shift;
    }
}

TEST(MouseInputTest, MessagesBecomeInputOperations) {
    // Packs 300 into the high 16 bits and 200 into the low 16 bits. A move passes this packed
    // value through unchanged.
    const intptr_t position = (300 << 16) | 200;
    const struct {
        uint32_t message;
        uintptr_t wparam;
        int kind;
        int64_t value;
        int flag;
    } cases[] = {
        {platform::kMessageMouseMove, 0, 2, position, 0},
        {platform::kMessageLeftButtonDown, 1, 1, 1, 1},
        {platform::kMessageLeftButtonUp, 0, 1, 1, 0},
        {platform::kMessageRightButtonDown, 2, 1, 2, 1},
        {platform::kMessageRightButtonUp, 0, 1, 2, 0},
        {platform::kMessageMiddleButtonDown, 0x10, 1, 4, 1},
        {platform::kMessageMiddleButtonUp, 0, 1, 4, 0},
        {platform::kMessageMouseWheel, static_cast<uintptr_t>(120) << 16, 1, 0xFFFF, 120},
        {platform::kMessageMouseWheel, static_cast<uintptr_t>(0xFF88) << 16, 1, 0xFFFF, -120},
    };
    for (const auto& c : cases) {
        // Buttons become kind 1, with value 1, 2 or 4 for left, right or middle, and flag 1 for
        // down or 0 for up. The wheel sends value 0xFFFF with the signed high word of wparam as
        // its flag, so 0xFF88 becomes -120.
        const std::optional<MouseInput> input = MouseInputFor(c.message, c.wparam, position);
        ASSERT_TRUE(input) << c.message;
        EXPECT_EQ(input->kind, c.kind) << c.message;
        EXPECT_EQ(input->value, c.value) << c.message;
        EXPECT_EQ(input->flag, c.flag) << c.message;
    }
    // A message that is not a mouse message maps to nothing.
    EXPECT_FALSE(MouseInputFor(platform::kMessageKeyDown, 0x0D, 0));
}

// A session that only records what the window asks of it.
struct SessionCalls {
    int stops = 0;
    std::vector<MouseInput> inputs;
    std::vector<int> pipeTypes;
};
// The operation lambdas capture nothing, so what they record has to go to this global. Each case
// resets it before use.
SessionCalls g_calls;

// Of these operations, only stop, input and pipe send record anything. The rest succeed and do
// nothing.
const SessionOperations kRecordingOperations = {
    [](PlayerSession*, PlayerParams*) { return 0; },
    [](PlayerSession*) { ++g_calls.stops; },
    [](PlayerSession*, int kind, int64_t value, int flag) {
        g_calls.inputs.push_back({kind, value, flag});
        return 0;
    },
    [](PlayerSession*, int type, int, int, int, int, int, const uint8_t*) {
        g_calls.pipeTypes.push_back(type);
        return 0;
    },
    [](PlayerSession*, int, int, int) { return 0; },
    [](PlayerSession*, int) {},
    [](PlayerSession*) { return 0; },
};

// One captured message box, so a test can check its text, title and icon without a real dialog.
struct Box {
    std::string text, title;
    platform::MessageBoxIcon icon;
};

TEST(PlayerWndProcTest, MouseGoesToTheSessionAndCloseShowsTheReasonBox) {
    const struct {
        uintptr_t reason;
        intptr_t detail;
        const char* box;
    } cases[] = {
        {4, -2, "连接失败，请检查本地网络（0x5011:-2）"},
        {255, 0, nullptr},
        {0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Clears the counts left by the previous case, because g_calls outlives each loop
        // iteration.
        g_calls = SessionCalls();
        std::vector<Box> boxes;
        // The sink captures boxes by reference, so it is cleared below before boxes goes out of
        // scope.
        platform::SetMessageBoxSinkForTesting(
            [&boxes](const std::string& text, const std::string& title, platform::MessageBoxIcon icon) {
                boxes.push_back({text, title, icon});
            });
        PlayerParams params{};
        params.screenWidth = 1024;
        params.screenHeight = 768;
        PlayerSession session;
        session.operations = &kRecordingOperations;
        MainWindow main;
        main.params = &params;
        main.session = &session;

        // Returns null when creation fails, which makes the assertion below stop the case.
        TestWindow test([&main] { return CreatePlayerWindow(&main) ? main.window : nullptr; });
        ASSERT_NE(test.window(), nullptr);
        platform::PlayerWindow* window = test.window();
        const intptr_t position = (100 << 16) | 200;
        // Messages are posted, not sent, so they queue up and run in order inside RunMessageLoop.
        // The close comes last and ends the loop.
        platform::PostWindowMessage(window, platform::kMessageMouseMove, 0, position);
        platform::PostWindowMessage(window, platform::kMessageLeftButtonDown, 1, position);
        platform::PostWindowMessage(window, platform::kMessageMouseWheel, static_cast<uintptr_t>(120) << 16,
                                    0);
        platform::PostWindowMessage(window, platform::kMessagePaint, 0, 0);
        platform::PostWindowMessage(window, platform::kMessageClose, c.reason, c.detail);
        ASSERT_EQ(platform::RunMessageLoop(window), 0);  // the close destroys the window
        platform::SetMessageBoxSinkForTesting(nullptr);

        // The paint adds no input. Each of the three mouse messages reaches the session exactly
        // once, in posting order.
        ASSERT_EQ(g_calls.inputs.size(), 3u);
        EXPECT_EQ(g_calls.inputs[0].kind, 2);
        EXPECT_EQ(g_calls.inputs[0].value, position);
        EXPECT_EQ(g_calls.inputs[1].value, 1);
        EXPECT_EQ(g_calls.inputs[2].flag, 120);
        // Every close stops the session once and sets closing, whether or not a box is shown.
        EXPECT_EQ(g_calls.stops, 1);
        EXPECT_EQ(params.closing, 1);
        // The splash picture for the client size was loaded for the paint.
        EXPECT_TRUE(main.splash.count(kSplashSmall) == 1 && main.splash[kSplashSmall]);
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.box);
            EXPECT_EQ(boxes[0].title, "警告");
            EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::kError);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
    }
}

// Peers find the player's window on the screen by its class, as they find it on Windows.
TEST(PlayerWindowOnScreenTest, TheWindowCarriesThePlayersClass) {
    testbed::VirtualDisplay screen(1024, 768);
    // The test is skipped when no virtual display could be started, for example on a machine
    // without display support.
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> display = saved("DISPLAY"), driver = saved("SDL_VIDEODRIVER");
    // DISPLAY points the window at the virtual screen. SDL_VIDEODRIVER is removed so that an
    // inherited value cannot send the window somewhere else.
    setenv("DISPLAY", screen.Name().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");

    PlayerParams params{};
    params.screenWidth = 1024;
    params.screenHeight = 768;
    MainWindow main;
    main.params = &params;
    const int created = CreatePlayerWindow(&main);
    testbed::DesktopUser user(screen.Name());
    // The windows are listed while the player window still exists, because it is released just
    // below.
    const std::vector<testbed::DeskWindow> windows = user.Windows();
    platform::ReleasePlayerWindow(main.window);
    // The environment is restored before any assertion, because a failed ASSERT returns early and
    // would otherwise leave DISPLAY changed for later tests.
    for (const auto& [name, value] : {std::pair("DISPLAY", display), std::pair("SDL_VIDEODRIVER", driver)}) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    // CreatePlayerWindow returns 1 on success. Exactly one window must be visible on the fresh
    // display.
    ASSERT_EQ(created, 1);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "StreamPlayer");
    EXPECT_EQ(windows[0].className, "STREAMPLAYER");
}

}  // namespace
