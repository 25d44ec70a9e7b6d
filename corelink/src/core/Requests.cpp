/*
 * Builds and posts two requests to the service. HttpReqLoginLog posts an unsigned statistics body,
 * which starts with a digest of the statistics key and carries this machine's hardware address; it
 * returns only the transport code. HttpReqCheckPartners posts a signed body that carries the
 * session's request token. CheckPartners turns that reply into the last error and its result.
 */
#include "core/Requests.h"

#include "core/Deployment.h"
#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/LogService.h"
#include "core/Md5.h"
#include "core/SessionState.h"
#include "core/Signing.h"

namespace corelink {

int HttpReqLoginLog(const LoginLogFields& f) {
    // The statistics server takes the digest of its own key alone, as the first field.
    std::string body = "auth=" + Md5Hex(Deployment().keys.statistics) + "&";
    // FormBody keeps the order in which the fields are added and percent-encodes each value, so
    // the ":" separators of the hardware address travel as "%3A".
    body += FormBody()
                .Add("channelcode", f.channelCode)
                .Add("mark", "16")
                .Add("nstatus", "2")
                .Add("partner", f.partner)
                .Add("sign", GetMacAddress())
                .Add("type", f.type)
                .Add("uname", f.userName)
                .Add("version", kStatisticsClientVersion)
                .Body();
    std::string reply;
    // The reply is never parsed. PostLogged logs the outcome under the given name and returns the
    // transport code.
    return PostLogged("HttpReqLoginLog", BuildStatUrl(kStatLoginLog), body, reply);
}

int HttpReqCheckPartners(std::string& reply) {
    const std::string body = FormBody()
                                 .Add("pkg", "")
                                 .Add("token", Session().requestToken)
                                 .Add("version", "6")
                                 .SignedBody();
    return HttpClient().Post(BuildOpenUrl(kOpenCheckPartners), body, reply);
}

int CheckPartners() {
    std::string replyText;
    const int code = HttpReqCheckPartners(replyText);
    CommonResult reply;
    // A transport failure gives -1. A refusal gives -2 and is filed under the reply's status when
    // CommonResult has one, or under 0 when it does not.
    return ReadReply(code, replyText, reply, ReplyFailure{kTextCheckPartners, -1, -2});
}

}  // namespace corelink
