/*
 * Builds each data-centre request as a form body of session fields and arguments, signs it with
 * SignedBody, and posts it to an API URL from BuildApiUrl, returning the post's code. Most
 * requests hand their logging to PostLogged. The detailed list logs for itself, so that it can
 * show only the text this call appended. Session() supplies the trunk and user name, so the
 * session must be filled before any of these runs.
 */
#include "datacentres/IdcRequests.h"

#include <cstdio>

#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/LogService.h"
#include "core/SessionState.h"
#include "core/Signing.h"

namespace corelink {
namespace {


}  // namespace

int HttpReqGetIdcList(std::string& reply) {
    const SessionState& s = Session();
    const std::string body = FormBody().Add("trunk", s.trunk).Add("uname", s.userName).SignedBody();
    return PostLogged("HttpReqGetIdcList", BuildApiUrl(kApiListIdc), body, reply);
}

int HttpReqGetIdcList2(const std::string& productCode, std::string& reply) {
    const SessionState& s = Session();
    const std::string url = BuildApiUrl(kApiListDetailIdc);
    const std::string body = FormBody()
                                 .Add("productcode", productCode)
                                 .Add("trunk", s.trunk)
                                 .Add("uname", s.userName)
                                 .SignedBody();
    // reply may already hold text from earlier calls. Logging from this offset shows only what
    // this post appended: a reply of 40 bytes before the call is logged from byte 40.
    const size_t start = reply.size();
    const int code = HttpClient().Post(url, body, reply);
    if (code == 0) {
        LOG_INFO("HttpReqGetIdcList2 success ");
    } else {
        LOG_ERROR("HttpReqGetIdcList2 failed[%d] ", code);
        LOG_ERROR("%s", url.c_str());
        LOG_ERROR("%s", body.c_str());
        LOG_ERROR("%s", reply.c_str() + start);
    }
    return code;
}

int HttpReqSetDefaultIdc(int id, std::string& reply) {
    const std::string body =
        FormBody().Add("idc_id", std::to_string(id)).Add("uname", Session().userName).SignedBody();
    return PostLogged("HttpReqSetDefaultIdc", BuildApiUrl(kApiSetIdc), body, reply);
}

int HttpReqSetDefaultIdc2(int selectIdc, int resid, std::string& reply) {
    char selection[128];
    // Both numbers go as quoted strings inside a JSON object. Two ints need at most 22 characters,
    // so 128 bytes hold the whole text.
    std::snprintf(selection, sizeof selection, "{\"resid\":\"%d\",\"select_idc\":\"%d\"}", resid, selectIdc);
    const std::string body =
        FormBody().Add("select_idc", selection).Add("uname", Session().userName).SignedBody();
    return PostLogged("HttpReqSetDefaultIdc2", BuildApiUrl(kApiListIdcSet), body, reply);
}

int HttpReqSwitchIntelliIdc(bool on, std::string& reply) {
    // "2" selects intelligent mode and "1" manual; IdcSpeedSubmmit reads a stored speedMode of 2
    // the same way.
    const std::string body =
        FormBody().Add("speed_mode", on ? "2" : "1").Add("uname", Session().userName).SignedBody();
    return PostLogged("HttpReqSwitchIntelliIdc", BuildApiUrl(kApiSetSpeedMode), body, reply);
}

int HttpReqUserSpeedMode(std::string& reply) {
    const std::string body = FormBody().Add("uname", Session().userName).SignedBody();
    return PostLogged("HttpReqUserSpeedMode", BuildApiUrl(kApiUserSpeedMode), body, reply);
}

}  // namespace corelink
