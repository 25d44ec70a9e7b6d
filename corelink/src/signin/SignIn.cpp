// The sign-in exports: signing in and out, the user's details again, and the push channel's
// token.
#include "signin/SignIn.h"

#include <string>

#include "core/LastError.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "core/Workers.h"
#include "corelink.h"
#include "push/PushChannel.h"
#include "push/PushEvents.h"
#include "signin/PartnerSignIn.h"
#include "signin/SignInRecords.h"
#include "signin/SignInRequests.h"

namespace corelink {
namespace {

// LoginApp and GetUserInfo hand out through the same buffer.
ResultBuffer<kListBufferSize> g_userBuffer;

// A client-login status that is not wholly a decimal number names no code of the service.
int ClientLoginStatus(const std::string& status) {
    // An optional leading '-' is skipped before the digit check, and at least one digit must
    // follow it. "-12" and "7" go to StatusNumber, while "", "-" and "12a" give 0.
    const size_t first = !status.empty() && status[0] == '-' ? 1 : 0;
    const bool decimal =
        status.size() > first && status.find_first_not_of("0123456789", first) == std::string::npos;
    return decimal ? StatusNumber(status) : 0;
}

// A sign-in that failed half-way must not count as one: the next LoginApp would be refused
// with nobody able to use the session.
// Nobody is signed in after a failed attempt, but the partner account it named stays until a
// sign-out or the close.
int FailSignIn(int result) {
    // The push channel is closed before the fields are cleared. The partner account is saved and
    // put back, so only it survives the clear; result is returned unchanged.
    ClosePushChannel();
    const std::string partnerAccount = Session().partnerAccount;
    ClearSignIn();
    Session().partnerAccount = partnerAccount;
    return result;
}

}  // namespace

// Runs the sign-in, the details request and the client login in that order. Returns -2/-3 sign-in
// transport/refused, -4/-5 details transport/refused, -12 client-login transport, or -3
// client-login refused. signedIn is already true when the client login runs, so its failures rely
// on LoginApp's FailSignIn to undo it.
int LoginOwnApp(const std::string& userName, const std::string& password, std::string& details) {
    SessionState& s = Session();
    s.userName = userName;
    s.password = password;

    std::string loginText;
    int code = HttpReqLogin(userName, password, "", "", 0, loginText);
    if (code != 0) {
        LOG_ERROR("HttpReqLogin fail");
        LOG_ERROR("%s", MaskedReply(loginText).c_str());
    }
    LoginResult login;
    if (const int result = ReadReply(code, loginText, login, ReplyFailure{kTextLogin, -2, -3, kErrSignedIn});
        result != 0) {
        return result;
    }
    // The session keeps the name the service returns, not the one given. The sign-in log worker
    // later reports that name.
    s.userName = login.data.uname;

    std::string detailText;
    code = HttpReqUserDetail(detailText);
    if (code != 0) LOG_ERROR("HttpReqLogin fail");
    UserDetail detail;
    if (const int result = ReadReply(code, detailText, detail, ReplyFailure{kTextUserInfo, -4, -5});
        result != 0) {
        return result;
    }
    s.userToken = login.data.token;
    s.vipGrade = detail.data.vipGrade;
    s.signedIn = true;
    details = RapidJsonHelper::ToJsonText(detail.data);

    std::string clientText;
    code = httpReqClientLogin(clientText);
    if (code != 0) {
        LOG_ERROR("HttpReqLogin fail");
        SaveLastErrorText(kCategoryTransport, code, kTextLogin);
        return -12;
    }
    CleanJsonNull(clientText);
    ClientLoginResultRes client;
    RapidJsonHelper::FromJsonText(client, clientText);
    if (!client.data.success) {
        // A non-numeric status is saved as code 0 with the service's message.
        SaveRefusal(ClientLoginStatus(client.data.status), client.data.msg);
        return -3;
    }
    LOG_ERROR("wss token: %s", Masked(client.data.data.wss_token).c_str());
    s.wssToken = client.data.data.wss_token;
    return 0;
}

// Runs on a worker thread with its own copy of the fields.
void LoginAppLogProc(const LoginLogFields& fields) { HttpReqLoginLog(fields); }

// Clears the sign-in fields and the free-resource offer; channel code, request token and mode
// stay. It does not close the push channel: FailSignIn and LogoutApp do that before calling it.
void ClearSignIn() {
    SessionState& s = Session();
    s.signedIn = false;
    s.userToken.clear();
    s.userName.clear();
    s.password.clear();
    s.signToken.clear();
    s.partnerAccount.clear();
    s.wssToken.clear();
    ClearFreeResourceOffer();
}

}  // namespace corelink

using namespace corelink;

// Checks run in order: token, non-empty name, not already signed in. Then the sign token is
// stored, the path runs, details are handed out, the push channel and queue-order thread start,
// the speed mode is read, and the log worker starts. Every failure after the sign-in starts goes
// through FailSignIn, so signedIn ends false.
extern "C" CORELINK_API int LoginApp(const char* sessionToken, const char* userName, const char* password,
                                     const char* /*unused1*/, const char* /*unused2*/, const char* signToken,
                                     const char** resultText, unsigned int* resultLength) {
    LOG_ERROR("login app ");
    if (!CheckSessionToken(sessionToken)) return -1;
    const std::string name = Text(userName);
    if (name.empty()) {
        SaveLastErrorText(kCategoryToken, kErrToken, kTextToken);
        LOG_ERROR("check sdktoken failed ");
        return -1;
    }
    SessionState& s = Session();
    if (s.signedIn) {
        SaveLastErrorText(kCategoryLocal, kErrSignedIn, kTextAlreadySignedIn);
        LOG_ERROR("already login and need to logout ");
        return -2;
    }
    s.signToken = Text(signToken);

    std::string details;
    // Only mode 1 takes the own-app path; any other value, 0 included, takes the partner path.
    // There, name is the partner account.
    const bool partner = s.mode != 1;
    const int result = partner ? LoginThirdApp(name, details) : LoginOwnApp(name, Text(password), details);
    LOG_ERROR("%s", partner ? "login thirdapp " : "login orvikapp");
    // The path's own code is replaced by -3, but the last error it saved stays.
    if (result != 0) {
        LOG_ERROR("login login failed  [%d] ", result);
        return FailSignIn(-3);
    }
    if (g_userBuffer.HandOut(details, resultText, resultLength, -4) != 0) return FailSignIn(-4);

    const int channel = ConnectWebppServer("token=" + s.wssToken);
    // Both are started before either result is checked, so the queue-order thread is started even
    // when the channel failed.
    const bool queueOrder = StartQueueOrderThread();
    if (channel != 0 || !queueOrder) {
        SaveLastErrorText(kCategoryLocal, -1, kTextWebsocket);
        LOG_ERROR("connect webpp failed:%d", channel);
        return FailSignIn(-5);
    }
    // Only an answer of 2 means intelligent selection; a failed question leaves its last
    // error behind, but the sign-in stands.
    s.speedMode = GetUserSpeedMode(sessionToken) == 2 ? 2 : 1;
    // The fields are copied into the lambda when it is made, so a later ClearSignIn does not
    // change what the worker sends.
    Workers::Instance().Start(
        "LoginAppLogProc",
        [fields = LoginLogFields{s.channelCode, s.partner, "2", s.userName}] { LoginAppLogProc(fields); });
    return 0;
}

// The sign-out request is sent even when nobody is signed in; only the local clearing depends on
// signedIn. ReadReply maps a transport failure to -3 and a refusal to -2.
extern "C" CORELINK_API int LogoutApp(const char* sessionToken) {
    if (!CheckSessionToken(sessionToken)) return -1;
    const bool signedIn = Session().signedIn;
    std::string replyText;
    const int code = HttpReqLogoutApp(replyText);
    LOG_INFO("logout app %s", MaskedReply(replyText).c_str());
    // Whatever the service answers, the user is gone here: a session kept after a refused
    // sign-out would refuse every later sign-in.
    if (signedIn) {
        ClosePushChannel();
        ClearSignIn();
    }
    CommonResult reply;
    return ReadReply(code, replyText, reply, ReplyFailure{kTextLogout, -3, -2});
}

// The reply is logged, masked, only when a reply arrived. What is handed out is the parsed profile
// written back as JSON, through the buffer LoginApp also uses.
extern "C" CORELINK_API int GetUserInfo(const char* sessionToken, const char** resultText,
                                        unsigned int* resultLength) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string replyText;
    const int code = HttpReqUserDetail(replyText);
    UserDetail reply;
    const int result = ReadReply(code, replyText, reply, ReplyFailure{kTextUserInfo, -2, -3});
    if (code == 0) {
        LOG_ERROR("Get user information");
        LOG_ERROR("%s", MaskedReply(replyText).c_str());
    }
    if (result != 0) return result;
    return g_userBuffer.HandOut(RapidJsonHelper::ToJsonText(reply.data), resultText, resultLength, -4);
}

extern "C" CORELINK_API int GetWssKey(const char* sessionToken, char* buffer, int bufferLength) {
    LOG_ERROR("get wss token");
    if (!CheckSessionToken(sessionToken)) return -1;
    const std::string& token = Session().wssToken;
    // A null buffer or a length of zero or less returns -4 before the length is cast. A negative
    // length therefore never wraps to a huge size_t.
    if (!buffer || bufferLength <= 0) {
        SaveLastErrorText(kCategoryLocal, kErrBuffer, kTextMemory);
        LOG_ERROR("memory allocate failed ");
        return -4;
    }
    return HandOutText(buffer, static_cast<size_t>(bufferLength), token, nullptr, nullptr, -4);
}
