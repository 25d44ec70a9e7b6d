/*
 * Turns the deployment's host table into the base addresses of one environment and builds request
 * URLs by appending entries of fixed path tables. SelectServerEnvironment runs SelectBases over
 * Deployment() and stores the result in a global, so it must follow SetDeployment. The Build*Url
 * functions and GetPushServerUrl then read that global without locking. Each table's order must
 * match its index enum in the header, since requests name paths only by position.
 */
#include "core/Endpoints.h"

#include <iterator>

namespace corelink {
namespace {

const char* const kSitePaths[] = {
    "/member.php?mod=register",
    "/member.php?mod=logging&action=login",
    "/indexs.php?mod=about&sl=5",
    "/indexs.php?recharge",
    "/api/dealControl.php",
    "/api/dealControl.php",
    "/api/tech/self_login.php/api/feedback/report.php",
};

// Indexed by ApiPath in the same order; inserting a path anywhere but at the end shifts every
// later request onto another address unless the enum changes to match.
const char* const kApiPaths[] = {
    "/api/index.php/user/login_app",
    "/api/index.php/user/login_out",
    "/api/index.php/user/list_idc/",
    "/api/index.php/service/connect_service_choice",
    "/api/index.php/service/cancel_use_status",
    "/api/index.php/queue/insert",
    "/api/index.php/queue/delete",
    "/api/index.php/service/connect_service_by_anliang",
    "/api/index.php/user/set_idc",
    "/api/index.php/serverMange/exit_server_txt",
    "/api/index.php/serverMange/exit_server",
    "/api/index.php/serverMange/use_info",
    "/api/index.php/serverMange/restart",
    "/api/index.php/user/set_user_off_time",
    "/api/index.php/service/list_often_service",
    "/api/index.php/service/delete_often_service",
    "/api/index.php/service/anliang_confirm",
    "/app.mutualt.php",
    "/api/index.php/service/connect_service_by_confirm",
    "/api/index.php/service/connect_service_by_queue",
    "/api/index.php/client/client_getIP",
    "/api/index.php/user/set_speed_mode",
    "/api/index.php/user/idc_list_check",
    "/api/index.php/user/user_speed_mode",
    "/api/index.php/service/connect_service_by_timeInterval",
    "/api/index.php/service/switchStatus",
    "/api/index.php/serverMange/switchSystemText",
    "/api/index.php/serverMange/switchSystem",
    "/api/index.php/user/getUserUseTime",
    "/api/index.php/service/connect_status",
    "/api/index.php/user/list_user_off_time",
    "/api/index.php/serverMange/user_service_status",
    "/api/index.php/user/user_settings",
    "/api/index.php/user/set_queue_assist",
    "/api/index.php/service/conncet_service_by_assist",
    "/api/index.php/user/list_detail_idc",
    "/api/index.php/user/list_idc_set",
    "/api/index.php/user/list_detail_idc_submit",
    "/api/index.php/serverMange/repair_server_connect",
    "/api/index.php/service/list_inuse_service",
};

const char* const kStatPaths[] = {"/api/v1/delaylog", "/api/v1/installlog", "/api/v1/pcloginlog"};

// Indexed by GatewayPath, whose values are spelled out because several positions carry the same
// path; a new entry goes at the end with an explicit enum value.
const char* const kGatewayPaths[] = {
    "/api/apk/get_allList.php",
    "/api/apk/get_allList.php",
    "/api/apk/get_allList.php",
    "/api/apk/get_allList.php",
    "/api/tech/userdetail.php",
    "/api/pc/get_pcList.php",
    "/api/partners/PartnerMobileCheck.php",
    "/api/apk/userMealInfo.php",
    "/api/dealControl.php",
    "/api/tech/app_logout.php",
    "/api/partners/PartnerLoginApi.php",
    "/api/partners/PartnerDetailInfoApi.php",
    "/api/partners/PartnerConsumeApi.php",
    "/api/partners/PartnerConsumeConfirmApi.php",
    "/api/partners/PartnerOpenVipStatusApi.php",
    "/api/apk/get_allList.php",
    "/api/apk/get_recharge_stall.php",
    "/api/WxpayAPI/example/qrcode.php?data=",
    "/api/apk/get_allList.php",
    "/api/WxpayAPI/example/qrcode_box.php?data=",
    "/api/userLoginController.php",
    "/api/smsCtrl.php",
    "/api/yzm/getCode.php",
    "/api/apk/client_login.php",
    "/api/userControl.php",
    "/api/feedback/report.php",
};

const char* const kOpenPaths[] = {"/api/v1/checkPartners", "/api/v2/client/update"};

const char* const kServicesPaths[] = {
    "/v1/ovsite/services/submit_idc_list_delay",
    "/v1/ovsite/services/enter_by_idc_push",
};

// The API table must have exactly kApiPathCount entries, so adding a path without its enum entry,
// or the reverse, fails to compile; the other counts are written out and must be changed by hand.
static_assert(std::size(kSitePaths) == 7 && std::size(kApiPaths) == kApiPathCount && std::size(kStatPaths) == 3 &&
                  std::size(kGatewayPaths) == 26 && std::size(kOpenPaths) == 2 && std::size(kServicesPaths) == 2,
              "path tables");

// Every base starts empty, so before SelectServerEnvironment runs, BuildApiUrl(kApiLoginApp) gives
// just "/api/index.php/user/login_app" and GetPushServerUrl gives an empty string.
BaseAddresses g_bases;

// An index at or past N gives the base alone, as BuildStatUrl(3) does with three statistics paths;
// a negative int passed in converts to a huge unsigned value and lands in the same case.
template <size_t N>
std::string Build(const std::string& base, const char* const (&table)[N], unsigned index) {
    return index < N ? base + table[index] : base;
}

}  // namespace

BaseAddresses SelectBases(const DeploymentSettings& d, int environment, int mode) {
    BaseAddresses b;
    // The test environment takes every base from the test hosts and ignores mode, with the gateway
    // sharing the testWap host.
    if (environment == 3) {
        b.site = d.Host("testWap");
        b.api = d.Host("testApi");
        b.statistics = d.Host("testStatistics");
        b.open = d.Host("testOpen");
        b.gateway = d.Host("testWap");
        b.push = d.Host("testPush");
        b.services = d.Host("testServices");
    } else if (environment == 2) {
        b.site = d.Host("site");
        b.api = d.Host("prereleaseApi");
        b.statistics = d.Host("productionStatistics");
        b.open = d.Host("prereleaseOpen");
        b.gateway = d.Host(mode == 1 ? "prereleaseWap" : "prereleaseGateway");
        b.push = d.Host("prereleasePush");
        b.services = d.Host("prereleaseServices");
    } else {
        b.site = d.Host("site");
        b.api = d.Host("productionApi");
        b.statistics = d.Host("productionStatistics");
        b.open = d.Host("productionOpen");
        b.gateway = d.Host(mode == 1 ? "productionWap" : "productionGateway");
        b.push = d.Host("productionPush");
        b.services = d.Host("productionServices");
    }
    return b;
}

// Reads the current deployment, so calling it before SetDeployment leaves all bases empty; the
// whole struct is replaced at once.
void SelectServerEnvironment(int environment, int mode) { g_bases = SelectBases(Deployment(), environment, mode); }

const BaseAddresses& CurrentBases() { return g_bases; }

std::string BuildSiteUrl(unsigned index) { return Build(g_bases.site, kSitePaths, index); }
std::string BuildApiUrl(unsigned index) { return Build(g_bases.api, kApiPaths, index); }
std::string BuildStatUrl(unsigned index) { return Build(g_bases.statistics, kStatPaths, index); }
std::string BuildGatewayUrl(unsigned index) { return Build(g_bases.gateway, kGatewayPaths, index); }
std::string BuildOpenUrl(unsigned index) { return Build(g_bases.open, kOpenPaths, index); }
std::string BuildServicesUrl(unsigned index) { return Build(g_bases.services, kServicesPaths, index); }
// The push base is returned as it is, with no path table behind it.
std::string GetPushServerUrl() { return g_bases.push; }

}  // namespace corelink
