/*
 * Builds and sends the four sign-in and sign-out POSTs. Each one assembles a form body from the
 * session and fixed values, posts it and returns the client's code. The sign-in and client-login
 * requests also log their bodies and replies with the secrets masked. Because the caller's reply
 * is appended to, those two note where it ended before posting, so the log shows only their own
 * answer.
 */
#include "signin/SignInRequests.h"

#include "core/Deployment.h"
#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/Md5.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "signin/SignInRecords.h"

namespace corelink {
namespace {

// The client kind the sign-in and sign-out requests announce.
constexpr const char* kMark = "16";

// The part of the caller's text that one request appended.
std::string MaskedTail(const std::string& reply, size_t start) {
    // substr throws std::out_of_range if start exceeds the reply's length; both callers pass the
    // size taken before the post appended to it.
    return MaskedReply(std::string_view(reply).substr(start));
}

}  // namespace

int HttpReqLogin(const std::string& userName, const std::string& password, const std::string& channelId,
                 const std::string& registrationId, int platform, std::string& reply) {
    const std::string url = BuildApiUrl(kApiLoginApp);
    const std::string body = FormBody()
                                 .Add("channelId", channelId)
                                 .Add("mac", GetMacAddress())
                                 .Add("mark", kMark)
                                 .Add("platform", std::to_string(platform))
                                 .Add("registrationId", registrationId)
                                 .Add("trunk", Session().trunk)
                                 .Add("uname", userName)
                                 .Add("upasswd", password)
                                 .Add("versioncode", kSignInVersion)
                                 .SignedBody();
    LOG_ERROR("%s", url.c_str());
    LOG_ERROR("%s %s", "HttpReqLogin", MaskedFormBody(body).c_str());
    // Example: if the caller hands in 40 characters already, start is 40 and MaskedTail logs only
    // what this post appended.
    const size_t start = reply.size();
    const int code = HttpClient().Post(url, body, reply);
    LOG_ERROR("httpreqlogin ret:%d,str:%s", code, MaskedTail(reply, start).c_str());
    return code;
}

int HttpReqUserDetail(std::string& reply) {
    const SessionState& s = Session();
    // The name and password come from the session, so they must already be stored before this
    // request is made; empty fields are sent as they are.
    const std::string body = FormBody().Add("pwd", s.password).Add("uname", s.userName).SignedBody();
    return HttpClient().Post(BuildGatewayUrl(kGatewayUserDetail), body, reply);
}

int httpReqClientLogin(std::string& reply) {
    const SessionState& s = Session();
    ClientLogin record;
    record.app_vision = kSignInVersion;
    record.uname = s.userName;
    record.pwd = s.password;
    record.platform = "pcApp";
    // auth is the MD5 hex of the other four fields, added in name order and signed with the
    // deployment's signing key. The JSON itself keeps the record's field order.
    record.auth = Md5Hex(FormBody()
                             .Add("app_vision", record.app_vision)
                             .Add("platform", record.platform)
                             .Add("pwd", record.pwd)
                             .Add("uname", record.uname)
                             .SignText(Deployment().keys.signing));
    // The record travels as it is, neither enciphered nor signed as a form: its own auth
    // is what the service checks.
    const std::string json = RapidJsonHelper::ToJsonText(record);
    const std::string url = BuildGatewayUrl(kGatewayClientLogin);
    // Unlike the other requests, the body is built with Body(), not SignedBody(), and en_w goes
    // out empty.
    const std::string body = FormBody().Add("en_w", "").Add("data", json).Body();
    const size_t start = reply.size();
    const int code = HttpClient().Post(url, body, reply);
    LOG_ERROR("%s", url.c_str());
    LOG_ERROR("en_w=&data=%s", MaskedReply(json).c_str());
    LOG_ERROR("httpReqClientLogin res");
    LOG_ERROR("%s", MaskedTail(reply, start).c_str());
    return code;
}

int HttpReqLogoutApp(std::string& reply) {
    const SessionState& s = Session();
    // A skipped sign-out returns 0, the same code a successful post gives, and leaves reply
    // unchanged.
    if (!s.signedIn) {
        LOG_INFO("no user login ");
        return 0;
    }
    // The service checks this signature without the key.
    const std::string body =
        FormBody().Add("mark", kMark).Add("token", s.userToken).Add("uname", s.userName).SignedBody("");
    return HttpClient().Post(BuildApiUrl(kApiLoginOut), body, reply);
}

}  // namespace corelink
