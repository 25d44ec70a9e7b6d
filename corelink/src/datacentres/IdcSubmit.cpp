/*
 * Posts speed-test outcomes in two ways. The module list goes signed to the web API with the
 * selection mode. The queue-time delay map goes to the services gateway as an unsigned body, and
 * the token names its sender.
 */
#include "datacentres/IdcSubmit.h"

#include <vector>

#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/SessionState.h"
#include "core/Signing.h"

namespace corelink {
namespace {


}  // namespace

int IdcSpeedSubmmit(const std::string& moduleListJson, std::string& reply) {
    const SessionState& s = Session();
    const std::string body = FormBody()
                                 .Add("idc_data", moduleListJson)
                                 .Add("is_auto", s.speedMode == 2 ? "1" : "0")
                                 .Add("tourists", "0")
                                 .Add("uname", s.userName)
                                 .SignedBody();
    return PostLogged("IdcSpeedSubmmit", BuildApiUrl(kApiListDetailIdcSubmit), body, reply);
}

int HttpReqSubmitIdcListDelay(const std::string& token, const std::string& listText, std::string& reply) {
    LOG_INFO("HttpReqSubmitIdcListDelay");
    const std::string url = BuildServicesUrl(kServicesSubmitIdcListDelay);
    const std::string body = FormBody().Add("list", listText).Body();
    return PostWithTokenLogged(url, body, token, reply);
}

}  // namespace corelink
