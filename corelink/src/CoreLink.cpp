// The library's start and stop, and the small export CodeString.
#include <atomic>
#include <cstdio>
#include <string>

#include "connection/PlayerLaunch.h"
#include "core/Callbacks.h"
#include "core/CodeString.h"
#include "core/Deployment.h"
#include "core/Endpoints.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/Md5.h"
#include "core/Requests.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "core/Workers.h"
#include "corelink.h"
#include "datacentres/SpeedTest.h"
#include "platform/Clock.h"
#include "push/PushChannel.h"

namespace corelink {
namespace {

std::atomic<bool> g_initialised{false};
ResultBuffer<kSmallBufferSize> g_tokenBuffer;
ResultBuffer<kSmallBufferSize> g_codeStringBuffer;

void IgnoreUrl(const char*) {}

// Differs from start to start: the tick count is part of what is hashed.
std::string MakeSessionToken(const SessionState& s) {
    return Md5Hex(s.channelCode + s.partner + s.appKey + std::to_string(platform::TickCountMs()) +
                  Deployment().keys.signing);
}

bool LoadDeployment() {
    DeploymentSettings settings;
    std::string error;
    const std::string path = DeploymentFilePath();
    if (!LoadDeploymentFile(path, settings, error)) {
        LOG_ERROR("deployment settings unusable: %s ", error.c_str());
        return false;
    }
    SetDeployment(std::move(settings));
    return true;
}

}  // namespace

StoredCallbacks& Callbacks() {
    static StoredCallbacks callbacks;
    return callbacks;
}

}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int InitCoreLink(const char* channelCode, int interfaceVersion, const char* partner,
                                         const char* appKey, int environment, int mode, const char* trunk,
                                         const char** tokenText, unsigned int* tokenLength,
                                         EventCallback eventCallback, OpenUrlCallback openUrlCallback) {
    if (g_initialised.load()) {
        std::fputs("sdk already inited \n", stderr);
        SaveLastError(kCategoryLocal, kErrState, "SDK已经初始化");
        return -3;
    }
    SessionState& s = Session();
    s.ownApp = mode == 1;
    LogService::Instance().Init();

    if (!LoadDeployment()) {
        SaveLastErrorText(kCategoryLocal, kErrState, kTextFile);
        return -1;
    }
    SelectServerEnvironment(environment, mode);

    if (interfaceVersion != CORELINK_VERSION || !eventCallback || !openUrlCallback) {
        LOG_ERROR("iVersion != CORELINK_VERSION || !cmCallback ");
        SaveLastErrorText(kCategoryLocal, kErrState, kTextIllegalArgument);
        return -1;
    }
    Callbacks().event = eventCallback;
    Callbacks().openUrl = openUrlCallback;

    s.requestToken = CodeStringTransform(Text(appKey) + "," + Text(partner));
    s.partner = Text(partner);
    s.channelCode = Text(channelCode);
    s.appKey = Text(appKey);
    s.mode = mode;
    s.interfaceVersion = CORELINK_VERSION;
    s.environment = environment;
    s.trunk = Text(trunk);

    if (mode != 1) {
        if (const int result = CheckPartners(); result != 0) {
            LOG_ERROR("login failed [%d] ", result);
            return -2;
        }
    }

    s.sessionToken = MakeSessionToken(s);
    if (g_tokenBuffer.HandOut(s.sessionToken, tokenText, tokenLength, -3) != 0) return -3;

    Workers::Instance().Start("SpeedonStartProc", [] {
        LOG_INFO("SpeedonStartProc start");
        SpeedOnStart2();
        LOG_INFO("SpeedonStartProc return 0");
    });
    Workers::Instance().Start("LoginLogProc", [fields = LoginLogFields{s.channelCode, s.partner, "1", ""}] {
        HttpReqLoginLog(fields);
    });
    EndPlayersLeftBehind();
    LOG_INFO("InitCoreLink success");
    g_initialised.store(true);
    s.machineId = Md5Hex(GetMacAddress());
    return 0;
}

extern "C" CORELINK_API int InitCoreLink2(const char* channelCode, int interfaceVersion, const char* partner,
                                          const char* appKey, const char** tokenText, unsigned int* tokenLength,
                                          EventCallback eventCallback) {
    return InitCoreLink(channelCode, interfaceVersion, partner, appKey, 1, 2, "SDK", tokenText, tokenLength,
                        eventCallback, IgnoreUrl);
}

extern "C" CORELINK_API int CloseCoreLink(const char* sessionToken) {
    if (!CheckSessionToken(sessionToken)) return -1;
    // First, before a sign-out of any length: the close the caller asked just before missed a
    // player that had not taken the pipes yet, which may have taken them since, and once the
    // pipes are gone no close can reach it.
    ClosePlayerPipes();
    // The service ends the user's session too; the close goes on whatever it answers.
    if (Session().signedIn) LogoutApp(sessionToken);
    ClosePushChannel();
    Workers::Instance().StopAndJoinAll();
    // After the workers: a launch on a push thread may have started a player's link.
    ShutdownPlayerLaunch();
    ResetSessionState();
    ResetSpeedTestState();
    g_initialised.store(false);
    LOG_INFO("close CoreLink success ");
    LogService::Instance().Flush();
    return 0;
}

extern "C" CORELINK_API int CodeString(const char* sessionToken, const char* text, const char** resultText,
                                       unsigned int* resultLength) {
    if (!CheckSessionToken(sessionToken)) return -1;
    const std::string scrambled = CodeStringTransform(Text(text));
    // A byte 0xFE scrambles to NUL: the caller could pass on only the text before it, and the
    // service would check a password the user never typed.
    if (scrambled.find('\0') != std::string::npos) {
        if (resultLength) *resultLength = static_cast<unsigned int>(scrambled.size());
        SaveLastErrorText(kCategoryLocal, kErrState, kTextIllegalArgument);
        return -2;
    }
    return g_codeStringBuffer.HandOut(scrambled, resultText, resultLength, -2);
}
