/*
 * Sends the data-centre requests: listing data centres, setting a default one and switching or
 * reading the speed mode. Each builds a signed form body from session fields (the user name, and
 * the trunk for the lists), posts it to an indexed API path, and leaves the service's reply in the
 * caller's string. Each returns the client's code, where 0 is success. All but the second list
 * request log through PostLogged.
 */
#include "IdcRequests.h"

#include <cstdio>

#include "Endpoints.h"
#include "HttpClient.h"
#include "LogService.h"
#include "SessionState.h"
#include "Signing.h"

namespace corelink {
namespace {

// Indices into the API path table behind BuildApiUrl; an index past that table would post to the
// bare API base.
constexpr unsigned kApiIdcList = 2;
constexpr unsigned kApiSetIdc = 8;
constexpr unsigned kApiSetSpeedMode = 21;
constexpr unsigned kApiUserSpeedMode = 23;
constexpr unsigned kApiIdcList2 = 35;
constexpr unsigned kApiSetIdc2 = 36;

// Posts and logs the outcome under the request's name, returning the client's code unchanged.
int PostLogged(const char* name, unsigned apiPath, const std::string& body, std::string& reply) {
    const int code = HttpClient().Post(BuildApiUrl(apiPath), body, reply);
    if (code == 0) {
        LOG_INFO("%s success ", name);
    } else {
        LOG_ERROR("%s failed[%d] ", name, code);
    }
    return code;
}

}  // namespace

int HttpReqGetIdcList(std::string& reply) {
    const SessionState& s = Session();
    const std::string body = FormBody().Add("trunk", s.trunk).Add("uname", s.userName).SignedBody();
    return PostLogged("HttpReqGetIdcList", kApiIdcList, body, reply);
}

int HttpReqGetIdcList2(const std::string& productCode, std::string& reply) {
    const SessionState& s = Session();
    const std::string url = BuildApiUrl(kApiIdcList2);
    const std::string body = FormBody()
                                 .Add("productcode", productCode)
                                 .Add("trunk", s.trunk)
                                 .Add("uname", s.userName)
                                 .SignedBody();
    // Where the reply stood before the post, so the failure log below prints only text from that
    // offset on.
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
    return PostLogged("HttpReqSetDefaultIdc", kApiSetIdc, body, reply);
}

int HttpReqSetDefaultIdc2(int selectIdc, int resid, std::string& reply) {
    char selection[128];
    // Both numbers go as quoted strings inside a JSON object, e.g. resid 7 and selectIdc 3 give
    // {"resid":"7","select_idc":"3"}; two ints of at most 11 characters each fit well within 128
    // bytes.
    std::snprintf(selection, sizeof selection, "{\"resid\":\"%d\",\"select_idc\":\"%d\"}", resid, selectIdc);
    const std::string body =
        FormBody().Add("select_idc", selection).Add("uname", Session().userName).SignedBody();
    return PostLogged("HttpReqSetDefaultIdc2", kApiSetIdc2, body, reply);
}

int HttpReqSwitchIntelliIdc(bool on, std::string& reply) {
    // on sends speed_mode 2, off sends 1.
    const std::string body =
        FormBody().Add("speed_mode", on ? "2" : "1").Add("uname", Session().userName).SignedBody();
    return PostLogged("HttpReqSwitchIntelliIdc", kApiSetSpeedMode, body, reply);
}

int HttpReqUserSpeedMode(std::string& reply) {
    const std::string body = FormBody().Add("uname", Session().userName).SignedBody();
    return PostLogged("HttpReqUserSpeedMode", kApiUserSpeedMode, body, reply);
}

}  // namespace corelink
