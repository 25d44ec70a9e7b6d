// GotoUrl and CheckUpdate.
#include "session/WebLogin.h"

#include <algorithm>
#include <cctype>

#include "core/Callbacks.h"
#include "core/CodeString.h"
#include "core/Deployment.h"
#include "core/Endpoints.h"
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/Md5.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "core/UrlEncode.h"
#include "corelink.h"
#include "platform/Clock.h"

namespace corelink {
namespace {

// Holds the update check's reply for CheckUpdate's hand-out. Being at namespace scope, it outlives
// each call.
ResultBuffer<kListBufferSize> g_updateBuffer;

// Each byte is passed to toupper as unsigned char, so bytes above 127 never reach it as negative
// values. The argument is taken by value and changed in place: "3fa9" comes back as "3FA9".
std::string UpperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

}  // namespace

// The sign text and the address are built in one pass over the fields. The key field is userName,
// password and the web-login suffix run together, and it is both signed and sent.
std::string WebLoginAddress(const std::string& target) {
    const SessionState& s = Session();
    const std::string key = s.userName + s.password + Deployment().keys.webLoginSuffix;
    // Already in byte-wise name order, as the site signs them.
    const std::pair<const char*, std::string> fields[] = {
        {"channel_code", CodeStringTransform(s.channelCode)},
        {"key", key},
        {"pwd", s.password},
        {"toUrl", target},
        {"token", CodeStringTransform(s.appKey + "," + s.partner)},
        {"uname", s.userName},
    };
    // The sign text joins pairs with nothing between them, while the address puts '?' before the
    // first pair and '&' before the rest. The first two fields give sign text
    // "channel_code=Xkey=Y" and address "...?channel_code=X&key=Y".
    std::string signText;
    std::string address = BuildSiteUrl(kSiteWebLogin);
    char separator = '?';
    for (const auto& [name, value] : fields) {
        signText.append(name).append("=").append(value);
        address.append(1, separator).append(name).append("=").append(UrlEncode(value));
        separator = '&';
    }
    // The signing key is appended after the last pair and never sent. auth goes last, so it is not
    // itself part of what it signs.
    signText += Deployment().keys.signing;
    return address + "&auth=" + Md5Hex(signText);
}

// The names are run together in the same order the update body lists them. Reordering them, or the
// secret's two positions, changes the hash.
std::string UpdateSign(const std::string& appKey, const std::string& channelCode, const std::string& nonce,
                       const std::string& partner, const std::string& version) {
    const std::string& secret = Deployment().keys.updateSecret;
    return UpperCase(Md5Hex(secret + "appkey" + appKey + "channel_code" + channelCode + "nonce" + nonce +
                            "partner_code" + partner + "version" + version + secret));
}

int HttpReqGetLatestVersion2(const std::string& version, std::string& reply) {
    const SessionState& s = Session();
    // The nonce is the tick count in milliseconds, so two checks in the same millisecond send the
    // same nonce.
    const std::string nonce = std::to_string(platform::TickCountMs());
    const std::string body = FormBody()
                                 .Add("appkey", s.appKey)
                                 .Add("channel_code", s.channelCode)
                                 .Add("nonce", nonce)
                                 .Add("partner_code", s.partner)
                                 .Add("version", version)
                                 .Add("sign", UpdateSign(s.appKey, s.channelCode, nonce, s.partner, version))
                                 .Body();
    // Cleared first so reply holds only this answer.
    reply.clear();
    return PostLogged("HttpReqGetLatestVersion2", BuildOpenUrl(kOpenClientUpdate), body, reply);
}

}  // namespace corelink

using namespace corelink;

// Returns -1 on a bad token and 0 otherwise, even when no openUrl callback is registered and the
// address goes nowhere.
extern "C" CORELINK_API int GotoUrl(const char* sessionToken, const char* target) {
    LOG_INFO("gotoUrl");
    if (!CheckSessionToken(sessionToken)) return -1;
    const std::string address = WebLoginAddress(Text(target));
    if (const OpenUrlCallback open = Callbacks().openUrl) open(address.c_str());
    return 0;
}

// Returns -1 on a bad token, or -2 on a transport failure with the last error saved. Otherwise it
// returns HandOut's result, which is -3 if the reply cannot be handed out.
extern "C" CORELINK_API int CheckUpdate(const char* sessionToken, const char* version,
                                        const char** resultText, unsigned int* resultLength) {
    LOG_ERROR("version check");
    if (!CheckSessionToken(sessionToken)) return -1;
    std::string reply;
    if (const int code = HttpReqGetLatestVersion2(Text(version), reply); code != 0) {
        SaveLastErrorText(kCategoryTransport, code, kTextCheckUpdate);
        return -2;
    }
    // Handed on as the service wrote it: the front end reads the answer's own fields.
    return g_updateBuffer.HandOut(reply, resultText, resultLength, -3);
}
