// The service's base addresses per environment and the fixed path tables behind them.
// A URL is a base address followed by a table entry.
#pragma once

#include <string>

#include "core/Deployment.h"

namespace corelink {

struct BaseAddresses {
    std::string site, api, statistics, open, gateway, push, services;
};

// Environment 3 test, 2 pre-release, anything else production; the gateway also follows
// the mode (1 is the front end's own app).
BaseAddresses SelectBases(const DeploymentSettings& deployment, int environment, int mode);

// Selects the bases of the current deployment for the library start.
void SelectServerEnvironment(int environment, int mode);
const BaseAddresses& CurrentBases();

// Each builder gives its base followed by the indexed path; an index past the table gives
// the base alone.
std::string BuildSiteUrl(unsigned index);
std::string BuildApiUrl(unsigned index);
std::string BuildStatUrl(unsigned index);
std::string BuildGatewayUrl(unsigned index);
std::string BuildOpenUrl(unsigned index);
std::string BuildServicesUrl(unsigned index);
std::string GetPushServerUrl();

// The path tables' indexes, named by what stands behind them.
enum ApiPath : unsigned {
    kApiLoginApp,              // user/login_app
    kApiLoginOut,              // user/login_out
    kApiListIdc,               // user/list_idc/
    kApiConnectServiceChoice,  // service/connect_service_choice
    kApiCancelUseStatus,       // service/cancel_use_status
    kApiQueueInsert,           // queue/insert
    kApiQueueDelete,           // queue/delete
    kApiConnectByAnliang,      // service/connect_service_by_anliang
    kApiSetIdc,                // user/set_idc
    kApiExitServerText,        // serverMange/exit_server_txt
    kApiExitServer,            // serverMange/exit_server
    kApiUseInfo,               // serverMange/use_info
    kApiRestart,               // serverMange/restart
    kApiSetUserOffTime,        // user/set_user_off_time
    kApiListOftenService,      // service/list_often_service
    kApiDeleteOftenService,    // service/delete_often_service
    kApiAnliangConfirm,        // service/anliang_confirm
    kApiMutual,                // /app.mutualt.php
    kApiConnectByConfirm,      // service/connect_service_by_confirm
    kApiConnectByQueue,        // service/connect_service_by_queue
    kApiClientGetIp,           // client/client_getIP
    kApiSetSpeedMode,          // user/set_speed_mode
    kApiIdcListCheck,          // user/idc_list_check
    kApiUserSpeedMode,         // user/user_speed_mode
    kApiConnectByTimeInterval, // service/connect_service_by_timeInterval
    kApiSwitchStatus,          // service/switchStatus
    kApiSwitchSystemText,      // serverMange/switchSystemText
    kApiSwitchSystem,          // serverMange/switchSystem
    kApiGetUserUseTime,        // user/getUserUseTime
    kApiConnectStatus,         // service/connect_status
    kApiListUserOffTime,       // user/list_user_off_time
    kApiUserServiceStatus,     // serverMange/user_service_status
    kApiUserSettings,          // user/user_settings
    kApiSetQueueAssist,        // user/set_queue_assist
    kApiConnectByAssist,       // service/conncet_service_by_assist
    kApiListDetailIdc,         // user/list_detail_idc
    kApiListIdcSet,            // user/list_idc_set
    kApiListDetailIdcSubmit,   // user/list_detail_idc_submit
    kApiRepairServerConnect,   // serverMange/repair_server_connect
    kApiListInuseService,      // service/list_inuse_service
    kApiPathCount
};

// Entries 0 to 3, 15 and 18 are all "/api/apk/get_allList.php"; each request keeps its own.
enum GatewayPath : unsigned {
    kGatewayServiceList = 0,
    kGatewayProductList = 1,
    kGatewayProductDetail = 2,
    kGatewayProductOftenDetail = 15,
    kGatewayBanners = 18,
    kGatewayJudgeAstrict = 3,
    kGatewayUserDetail = 4,
    kGatewayPcList = 5,
    kGatewayPartnerMobileCheck = 6,
    kGatewayUserMealInfo = 7,
    kGatewayDealControl = 8,
    kGatewayAppLogout = 9,
    kGatewayPartnerLogin = 10,
    kGatewayPartnerDetailInfo = 11,
    kGatewayPartnerConsume = 12,
    kGatewayPartnerConsumeConfirm = 13,
    kGatewayPartnerOpenVipStatus = 14,
    kGatewayRechargeStall = 16,
    kGatewayQrCode = 17,
    kGatewayQrCodeBox = 19,
    kGatewayUserLogin = 20,
    kGatewaySms = 21,
    kGatewayCaptcha = 22,
    kGatewayClientLogin = 23,
    kGatewayUserControl = 24,
    kGatewayFeedbackReport = 25,
};

enum SitePath : unsigned {
    kSiteRegister,
    kSiteLogin,
    kSiteAbout,
    kSiteRecharge,
    kSiteDealControl,
    kSiteDealControl2,
    kSiteWebLogin,  // the signed web login that forwards to a page of the site
};

enum StatPath : unsigned { kStatDelayLog = 0, kStatInstallLog = 1, kStatLoginLog = 2 };
enum OpenPath : unsigned { kOpenCheckPartners = 0, kOpenClientUpdate = 1 };
enum ServicesPath : unsigned { kServicesSubmitIdcListDelay = 0, kServicesEnterByIdcPush = 1 };

}  // namespace corelink
