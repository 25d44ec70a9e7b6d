/*
 * Turns the command line into the process-wide PlayerParams block, checks the screen, creates the
 * player window and session, and runs the message loop until the window closes. PlayerMain fixes
 * the order: crash dump and log, parsing, remembered resolution, size check, window,
 * CompleteParams (which needs the window), then the session, started before the loop and destroyed
 * after it. PlayerWndProc routes keys through the keyboard-hook decision and mouse events to the
 * session's input operation, handles local shortcuts, paints a splash picture and, on close, stops
 * the session and may show a reason box.
 */
#include "window/MainWindow.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/PlayerLog.h"
#include "base/PlayerParams.h"
#include "base/ResolutionFile.h"
#include "cursor/ArrowDepacketizer.h"
#include "input/RtpInputList.h"
#include "platform/CrashDump.h"
#include "platform/InputDevices.h"
#include "platform/NamedPipe.h"
#include "platform/Text.h"
#include "protocol/PlayerCommandLine.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/StreamPlayerV0901.h"

// The three startup failures: a command line that does not parse or convert, a screen or chosen
// size under 800x600, and a session that cannot be created.
const StartupBox kParameterErrorBox = {"参数错误，请重新连接", "警告", platform::MessageBoxIcon::kWarning};
const StartupBox kResolutionErrorBox = {"显示器分辨率过小，请使用分辨率800*600以上的显示器。", "警告",
                                        platform::MessageBoxIcon::kWarning};
const StartupBox kMemoryErrorBox = {"内存不足初始化失败，请重新连接！", "错误",
                                    platform::MessageBoxIcon::kError};

namespace {

constexpr char kWindowTitle[] = "StreamPlayer";
constexpr char kWindowClass[] = "STREAMPLAYER";
constexpr char kCloseBoxTitle[] = "警告";
constexpr char kCrashDumpFile[] = "StreamPlayer.dmp";

constexpr int kMinimumWidth = 800;
constexpr int kMinimumHeight = 600;
// Upper bounds for a remembered resolution; the lower bounds are the minimum sizes above.
constexpr int kRememberedWidthLimit = 4000;
constexpr int kRememberedHeightLimit = 2160;

constexpr int kProtocolVersion2019A = 20190222;  // asked for with protocol 1
constexpr int kProtocolVersion2019B = 20190221;  // asked for with protocol 4

// Copies `text` into a fixed field when it fits with its terminating NUL.
template <size_t N>
bool CopyField(char (&field)[N], const std::string& text) {
    if (text.size() >= N) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// A converted copy of a command-line field, or empty when it does not convert or fit.
template <size_t N>
void CopyOptionalField(char (&field)[N], const std::string& text,
                       int (*convert)(std::string_view, std::string*)) {
    std::string converted;
    if (convert(text, &converted) != 0 || !CopyField(field, converted)) field[0] = '\0';
}

// 1 gives 60 and 2 gives 40. A code whose upper 16 bits are 1 carries the rate in its lower 16
// (0x1002D gives 45), and anything else gives 30. The unsigned cast keeps a negative code's sign
// bits out of the shift.
int FrameRateFor(int code) {
    if (code == 1) return 60;
    if (code == 2) return 40;
    if ((static_cast<unsigned>(code) >> 16) == 1) return code & 0xFFFF;
    return 30;
}

// Values are later divided by 1000 in CompleteParams: mode 3 gives 10000, then 10.
int StartKbpsFor(int code) {
    switch (code) {
        case 0:
        case 2:
            return 15000;
        case 3:
            return 10000;
        case 4:
            return 6000;
        default:
            return 20000;
    }
}

// Any other protocol gives 0, which matches neither version.
int ProtocolVersionFor(int protocol) {
    if (protocol == 1) return kProtocolVersion2019A;
    if (protocol == 4) return kProtocolVersion2019B;
    return 0;
}

// Returns 0 so PlayerMain can return it as the exit value; the log is closed here because no later
// step runs.
int ShowStartupBox(platform::PlayerWindow* owner, const StartupBox& box) {
    platform::ShowMessageBox(owner, box.text, box.title, box.icon);
    ClosePlayerLog();
    return 0;
}

MainWindow* MainOf(void* context) { return static_cast<MainWindow*>(context); }

// Chooses the splash picture for the client size and caches each load by number, failed loads
// included, so a missing picture is not loaded again on every paint. The default procedure runs
// afterwards.
intptr_t PaintSplash(MainWindow* main, platform::PlayerWindow* window, uint32_t message, uintptr_t wparam,
                     intptr_t lparam) {
    int width = 0, height = 0;
    platform::PlayerWindowClientSize(window, &width, &height);
    const int number = SplashPictureFor(width, height);
    auto picture = main->splash.find(number);
    if (picture == main->splash.end()) picture = main->splash.emplace(number, LoadPngBitmap(number)).first;
    if (const std::optional<PngBitmap>& bitmap = picture->second) {
        platform::PaintPicture(window, bitmap->rgba.data(), bitmap->width, bitmap->height,
                               (bitmap->width - width) / 2, (bitmap->height - height) / 2);
    }
    return platform::DefaultWindowProcedure(window, message, wparam, lparam);
}

void HandleKey(MainWindow* main, platform::PlayerWindow* window, int virtualKey) {
    using platform::KeyHeld;
    const KeyAction action = KeyDownAction(virtualKey, KeyHeld(platform::kKeyControl),
                                           KeyHeld(platform::kKeyAlt), KeyHeld(platform::kKeyShift));
    switch (action) {
        case KeyAction::kToggleArrowLock: {
            // fetch_xor returns the old value, so ^ 1 gives the new one: 0 becomes 1 and 1 is
            // logged.
            const int lock = main->params->arrowLock.fetch_xor(1) ^ 1;
            PLOG_INFO("change arrow lock:%d. ", lock);
            break;
        }
        case KeyAction::kCloseWithoutBox:
            // Set before the close message, whose wparam and lparam are 0; Close finds no text for
            // reason 0, so no box appears.
            main->params->closing = 1;
            platform::PostWindowMessage(window, platform::kMessageClose, 0, 0);
            break;
        case KeyAction::kShowPanel:
            // Ignored before a session exists and after PlayerMain has cleared it.
            if (PlayerSession* session = main->session) {
                session->operations->pipeSend(session, protocol::COMMU_SHOWPANEL, 0, 0, 0, 0, 0, nullptr);
            }
            break;
        case KeyAction::kNone:
            break;
    }
}

// What the keyboard hook does with a key event of the window: the key may go to the remote
// machine, and may be kept from the window's own key handling (and the local desktop).
bool HookSwallowsKey(MainWindow* main, uint32_t message, uintptr_t wparam) {
    using platform::KeyHeld;
    HookKey key;
    key.virtualKey = static_cast<int>(wparam);
    key.down = message == platform::kMessageKeyDown;
    key.ctrlHeld = KeyHeld(platform::kKeyControl);
    key.shiftHeld = KeyHeld(platform::kKeyShift);
    key.altHeld = KeyHeld(platform::kKeyAlt);
    key.altFlag = key.altHeld;
    // A negative send means the key is not sent; swallow keeps a key-down away from HandleKey.
    const HookDecision decision = KeyboardHookDecision(main->params->startMode, InputFocused(), key);
    PlayerSession* session = main->session;
    if (decision.send >= 0 && session) session->operations->input(session, 0, key.virtualKey, decision.send);
    return decision.swallow;
}

// Marks the player as closing and stops the session; wparam and lparam carry the reason and its
// detail, and only reasons CloseReasonText knows show a box. The message then goes on to the
// default procedure.
void Close(MainWindow* main, platform::PlayerWindow* window, uintptr_t reason, intptr_t detail) {
    main->params->closing = 1;
    if (PlayerSession* session = main->session) session->operations->stop(session);
    if (const std::optional<std::string> text = CloseReasonText(reason, detail)) {
        platform::ShowMessageBox(window, *text, kCloseBoxTitle, platform::MessageBoxIcon::kError);
    }
}

}  // namespace

// Returns -1 when the conversion runs out of memory, -2 when it changed the text and 0 when the
// result equals the input, so only text the conversion leaves unchanged is accepted.
int WideToAnsi(std::string_view wide, std::string* out) {
    try {
        *out = platform::NarrowFromUtf8(wide);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Anything the conversion had to replace was not text in the first place.
    return *out == wide ? 0 : -2;
}

// Same rule as WideToAnsi, with the opposite conversion.
int WideToUtf8(std::string_view wide, std::string* out) {
    try {
        *out = platform::Utf8FromNarrow(wide);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return *out == wide ? 0 : -2;
}

// Returns null on success, otherwise the box to show. Ports are copied as they are; the address
// and session key must convert and fit, while application fields that fail are only emptied.
const StartupBox* ReadPlayerCommandLine(std::string_view commandLine, PlayerParams* params,
                                        const SecretLookup& lookup) {
    std::optional<protocol::PlayerCommandLine> line = protocol::ParsePlayerCommandLine(commandLine);
    if (!line || !protocol::ResolvePlayerSecrets(*line, lookup)) return &kParameterErrorBox;

    PlayerParams& p = *params;
    p.controlPort = line->tcpcentport;
    p.inputPort = line->operport;
    p.videoPort = line->videoport;
    p.audioPort = line->audioport;
    p.delayPort = line->speedPort;
    p.cursorPort = line->cursorport;

    std::string address, sessionKey;
    if (WideToAnsi(line->address, &address) != 0 || !CopyField(p.externIp, address))
        return &kParameterErrorBox;
    if (WideToAnsi(line->sessionKey, &sessionKey) != 0 || !CopyField(p.sessionKey, sessionKey)) {
        return &kParameterErrorBox;
    }

    p.fullScreen = line->fullScreen;
    p.frameRate = FrameRateFor(line->frameRateCode);
    p.hevc = line->hevcRequest;
    p.hwDecode = line->hwDecode;
    p.protocolCode = line->protocolCode;

    // Bitrate mode 0 means automatic bitrate starting at 15000; CompleteParams divides the value
    // by 1000 later.
    p.startKbps = StartKbpsFor(line->bitrateMode);
    p.autoBitrate = line->bitrateMode == 0 ? 1 : 0;
    if (p.autoBitrate) PLOG_INFO("start at auto bitrate:%d. ", p.startKbps);

    p.appMode = line->appMode;
    p.disMode = line->displayMode;
    p.protocol = line->protocol;
    // Starts from the full screen size; ApplyRememberedResolution may replace it.
    p.width = p.screenWidth;
    p.height = p.screenHeight;
    p.keyInterval = 10;
    PLOG_INFO("bitrate start at :%d. ", p.startKbps);

    // Without an application block the text " -1" is read instead.
    p.startMode = protocol::LeadingInt(line->application ? line->application->startMode : " -1");
    PLOG_INFO("start mode at:%d \n", p.startMode);
    // Cleared first, so without a start mode or application the fields are empty rather than left
    // from before.
    p.startPaths[0] = p.startNames[0] = p.szBkg[0] = '\0';
    p.szSteamAccount[0] = p.szSteamPassword[0] = p.szGameMark[0] = '\0';
    if (p.startMode >= 0 && line->application) {
        const protocol::PlayerApplication& app = *line->application;
        CopyOptionalField(p.startPaths, app.path, WideToUtf8);
        PLOG_INFO("start paths :%s.", p.startPaths);
        CopyOptionalField(p.startNames, app.processName, WideToAnsi);
        PLOG_INFO("start namess :%s.", p.startNames);
        CopyOptionalField(p.szBkg, app.background, WideToAnsi);
        PLOG_INFO("start szBkg :%s.", p.szBkg);
        CopyOptionalField(p.szSteamAccount, app.account, WideToAnsi);
        PLOG_INFO("start szSteamAccount :%s.", p.szSteamAccount);
        CopyOptionalField(p.szSteamPassword, app.password, WideToAnsi);
        CopyOptionalField(p.szGameMark, app.mark, WideToAnsi);
        PLOG_INFO("start szGameMark :%s.", p.szGameMark);
    }
    PLOG_INFO("%s %s", "extern ip:", p.externIp);
    return nullptr;
}

// Only for appMode 0 and only within 800..4000 by 600..2160: 1920x1080 passes, while 3840x2400
// fails on its height.
bool RememberedResolutionUsable(int appMode, int width, int height) {
    return appMode == 0 && width >= kMinimumWidth && width <= kRememberedWidthLimit &&
           height >= kMinimumHeight && height <= kRememberedHeightLimit;
}

void ApplyRememberedResolution(PlayerParams* params) {
    int width = 0, height = 0;
    // Keyed by the session key; a missing record or unusable size leaves the screen size in place.
    if (!ReadRememberedResolution(params->sessionKey, &width, &height)) return;
    if (!RememberedResolutionUsable(params->appMode, width, height)) return;
    params->width = width;
    params->height = height;
}

// Checks both the screen and the size the player will use; either one under 800 wide or 600 high
// gives the resolution box.
const StartupBox* CheckScreenSize(const PlayerParams& params) {
    if (params.screenHeight < kMinimumHeight || params.screenWidth < kMinimumWidth ||
        params.height < kMinimumHeight || params.width < kMinimumWidth) {
        return &kResolutionErrorBox;
    }
    return nullptr;
}

// Must follow window creation, as it stores the window. startKbps becomes 15 from 15000 here, and
// calling this again would divide again.
void CompleteParams(PlayerParams* params, platform::PlayerWindow* window, void* module) {
    PlayerParams& p = *params;
    // The block only carries the window; it knows nothing of the platform's window type.
    p.window = window;
    p.module = module;
    p.closing = 0;
    p.protocolVersion = ProtocolVersionFor(p.protocol);
    p.identityZero = 0;
    p.identityTwo = 2;
    p.startParamsZero = 0;
    p.startKbps /= 1000;
    p.packetSize = 1024;
}

// Reasons 2 and 8 share a text, as do 4 and 16, and other reasons give none. The first %d, when
// present, becomes the detail as a decimal int, so detail 12 gives ...:12; texts without a slot
// are returned as they are.
std::optional<std::string> CloseReasonText(uintptr_t reason, intptr_t detail) {
    const char* format = nullptr;
    switch (reason) {
        case 1:
            format = "连接失败，请修复后重新连接（0x5001:%d）";
            break;
        case 2:
        case 8:
            format = "连接失败，请修复后重新连接（0x5002:%d）";
            break;
        case 3:
            format = "连接失败，请修复后重新连接（0x5003:%d）";
            break;
        case 4:
        case 16:
            format = "连接失败，请检查本地网络（0x5011:%d）";
            break;
        case 5:
            format = "画面渲染设备创建失败，请检查显卡驱动及DirectX设备是否正常工作.";
            break;
        case 6:
            format = "连接失败，请修复后重试（0x5009）";
            break;
        case 7:
            format = "多次尝试重连失败，请修复后重新连接（0x5001:%d）";
            break;
        case 9:
            format = "网络差连接已断开，请检查网络质量以及服务是否可用.";
            break;
        case 17:
            format = "鼠标设备初始化失败. ";
            break;
        default:
            return std::nullopt;
    }
    std::string text = format;
    const size_t slot = text.find("%d");
    if (slot != std::string::npos) text.replace(slot, 2, std::to_string(static_cast<int>(detail)));
    return text;
}

// Checked in order, so with Ctrl, Alt and Shift all held, Enter toggles the arrow lock rather than
// closing.
KeyAction KeyDownAction(int virtualKey, bool control, bool alt, bool shift) {
    if (virtualKey == platform::kKeyEnter && control && alt) return KeyAction::kToggleArrowLock;
    if (virtualKey == platform::kKeyEnter && control && shift) return KeyAction::kCloseWithoutBox;
    if (virtualKey == platform::kKeyEscape && shift) return KeyAction::kShowPanel;
    return KeyAction::kNone;
}

// A move has kind 2 with lparam as its value. Buttons have kind 1, value 1, 2 or 4 for left, right
// and middle, and flag 1 for down, 0 for up. The wheel sends the signed high word of wparam:
// 0xFF880000 gives -120.
std::optional<MouseInput> MouseInputFor(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
        case platform::kMessageMouseMove:
            return MouseInput{2, lparam, 0};
        case platform::kMessageLeftButtonDown:
            return MouseInput{1, 1, 1};
        case platform::kMessageLeftButtonUp:
            return MouseInput{1, 1, 0};
        case platform::kMessageRightButtonDown:
            return MouseInput{1, 2, 1};
        case platform::kMessageRightButtonUp:
            return MouseInput{1, 2, 0};
        case platform::kMessageMiddleButtonDown:
            return MouseInput{1, 4, 1};
        case platform::kMessageMiddleButtonUp:
            return MouseInput{1, 4, 0};
        case platform::kMessageMouseWheel:
            return MouseInput{1, 0xFFFF, static_cast<int16_t>(wparam >> 16)};
        default:
            return std::nullopt;
    }
}

// Always 1; the module is not used.
int RegisterPlayerClass(void* /*module*/) { return 1; }

// Screen-sized, borderless when fullScreen is set, with main as the procedure's context; returns 1
// once shown, 0 when creation fails.
int CreatePlayerWindow(MainWindow* main) {
    const PlayerParams& params = *main->params;
    platform::PlayerWindowOptions options;
    options.title = kWindowTitle;
    options.className = kWindowClass;
    options.width = params.screenWidth;
    options.height = params.screenHeight;
    options.borderless = params.fullScreen != 0;
    options.procedure = PlayerWndProc;
    options.context = main;
    main->window = platform::CreatePlayerWindow(options);
    if (!main->window) return 0;
    platform::ShowPlayerWindow(main->window);
    return 1;
}

intptr_t PlayerWndProc(platform::PlayerWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                       void* context) {
    MainWindow* main = MainOf(context);
    switch (message) {
        case platform::kMessageCreate:
            platform::GrabKeyboard(window, true);
            return 0;
        case platform::kMessageSetFocus:
            SetInputFocus(true);
            break;
        case platform::kMessageKillFocus:
            SetInputFocus(false);  // keys released elsewhere must not stay held remotely
            break;
        case platform::kMessageDestroy:
            platform::PostQuitMessage(window, 0);
            return 0;
        case platform::kMessagePaint:
            return PaintSplash(main, window, message, wparam, lparam);
        case platform::kMessageClose:
            Close(main, window, wparam, lparam);
            break;
        case platform::kMessageKeyDown:
            // Local shortcuts run only for keys the hook lets through; key-ups go only to the
            // hook, and its decision is not used.
            if (!HookSwallowsKey(main, message, wparam)) HandleKey(main, window, static_cast<int>(wparam));
            break;
        case platform::kMessageKeyUp:
            HookSwallowsKey(main, message, wparam);
            break;
        case platform::kMessageMouseMove:
            // While the arrow lock is on, each move keeps the pointer confined; the move is then
            // sent like the button events.
            platform::ConfinePointer(window, main->params->arrowLock != 0);
            [[fallthrough]];
        case platform::kMessageLeftButtonDown:
        case platform::kMessageLeftButtonUp:
        case platform::kMessageRightButtonDown:
        case platform::kMessageRightButtonUp:
        case platform::kMessageMiddleButtonDown:
        case platform::kMessageMiddleButtonUp:
        case platform::kMessageMouseWheel:
            if (PlayerSession* session = main->session) {
                // Every message reaching here is one MouseInputFor maps, so the optional always
                // holds a value.
                const MouseInput input = *MouseInputFor(message, wparam, lparam);
                session->operations->input(session, input.kind, input.value, input.flag);
            }
            break;
        default:
            // Remote cursor messages are consumed and not passed to the default procedure.
            if (HandleRemoteCursorMessage(message, &main->remoteCursor)) return 0;
            break;
    }
    return platform::DefaultWindowProcedure(window, message, wparam, lparam);
}

// The screen size is needed before parsing, the window before CompleteParams, and the session
// starts only after both.
int PlayerMain(std::string_view commandLine) {
    platform::InstallCrashDump(kCrashDumpFile);
    OpenPlayerLog();
    PLOG_INFO("===============================================");
    PLOG_INFO("===========StreamPlayerStart. ===================");
    PLOG_INFO("===============================================");

    // One block for the life of the process: the session's threads hold pointers into it.
    static PlayerParams params{};
    int screenWidth = 0, screenHeight = 0;
    platform::PrimaryScreenSize(&screenWidth, &screenHeight);
    // Stored as short; ReadPlayerCommandLine copies them into width and height.
    params.screenWidth = static_cast<short>(screenWidth);
    params.screenHeight = static_cast<short>(screenHeight);

    if (const StartupBox* box = ReadPlayerCommandLine(commandLine, &params))
        return ShowStartupBox(nullptr, *box);
    // CoreLink made the pipes in a folder of its own and named it in our environment.
    const char* pipeFolder = std::getenv(protocol::kPipeFolderVariable);
    // A refused folder is only logged, and startup goes on.
    if (pipeFolder && !platform::UsePipeFolder(pipeFolder))
        PLOG_ERROR("pipe folder %s refused: not a private folder of ours. ", pipeFolder);
    ApplyRememberedResolution(&params);
    if (const StartupBox* box = CheckScreenSize(params)) return ShowStartupBox(nullptr, *box);

    // The module value is the address of PlayerMain; CompleteParams stores it in params.
    void* module = reinterpret_cast<void*>(&PlayerMain);
    // Static like params, since params holds pointers into it for the remote cursor.
    static MainWindow mainWindow;
    mainWindow.params = &params;
    params.cursorHandle = &mainWindow.remoteCursor;
    params.cursorState = &mainWindow.cursorState;
    RegisterPlayerClass(module);
    if (!CreatePlayerWindow(&mainWindow)) {
        ClosePlayerLog();
        return 0;
    }
    CompleteParams(&params, mainWindow.window, module);

    PlayerSession* session = nullptr;
    // The window exists by now, so it owns the box; PlayerMain then returns 0.
    if (CreateSession(&session) != 0) return ShowStartupBox(mainWindow.window, kMemoryErrorBox);
    mainWindow.session = session;
    session->operations->start(session, &params);

    const int exitValue = platform::RunMessageLoop(mainWindow.window);
    // Cleared first so the window procedure, which checks it, sends nothing to the session being
    // destroyed.
    mainWindow.session = nullptr;
    DestroySession(session);  // joins every thread that could still post to the window
    ReleaseRemoteCursor(&mainWindow.remoteCursor);
    platform::ReleasePlayerWindow(mainWindow.window);
    ClosePlayerLog();
    return exitValue;
}
