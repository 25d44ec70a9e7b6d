// The process-wide last-error record and the fixed texts that name each failing step.
#pragma once

#include <string>
#include <string_view>

namespace corelink {

enum ErrorCategory : int {
    kCategoryNone = 0,
    kCategoryService = 1,    // the service refused; code and message are the service's
    kCategoryTransport = 2,  // the web request failed in transport; code is libcurl's
    kCategoryPlayer = 3,     // the player could not be started, or a file error
    kCategoryToken = 4,      // the session token was refused
    kCategoryLocal = 5,      // state, argument, buffer, time-out, the link to the player
};

enum ErrorCode : int {
    kErrToken = 4097,
    kErrSignedIn = 4098,
    kErrBuffer = 4100,
    kErrSpeedTimeout = 4113,
    kErrBadData = 4114,
    kErrState = 4128,
    // Refusals filed under the export's own code rather than the service's status.
    kErrUserSpeedModeRefused = 4104,
    kErrIdcListRefused = 4105,
    kErrSwitchIntelliIdcRefused = 4112,
    kErrProductDetailRefused = 4102,
    kErrBannerListRefused = 4103,  // filed under the transport category, as the front end expects
    // The connection flow's own codes.
    kErrAnliangRefused = 4115,  // pay-by-usage refused
    kErrConfirmRefused = 4116,  // the confirmed connection refused
    kErrConnectRounds = 4140,   // the service still wanted a speed test after the last allowed round
    // Usage figures and the shut-down schedule.
    kErrCurrentUsedRefused = 4117,  // filed under the transport category, as the front end expects
    kErrSetLogoutTimeRefused = 4118,
    // The session commands' own codes.
    kErrNoOffer = 4126,  // no free-resource offer is kept to take
    // Log-out of the remote machine.
    kErrLogoutRefused = 4120,  // the service refused the confirmed log-out
    // SMS codes.
    kErrSmsRefused = 4129,  // the service refused to send the SMS
    // Charging: a refused order is filed under this code whatever the service's status.
    kErrChargeRefused = 101,
    // Partner hosts.
    kErrSetUsrInfoRefused = 4121,  // the partner's user details refused
};

// Indexes into ErrorMessageTable that the frame itself uses.
enum ErrorText : int {
    kTextToken = 0,
    kTextMemory = 3,
    kTextServiceList = 4,
    kTextProductList = 5,
    kTextProductDetail = 7,
    kTextProductStatus = 8,
    kTextBannerList = 9,
    kTextUserSpeedMode = 10,
    kTextIdcList = 11,
    kTextSetDefaultIdc = 12,
    kTextCheckPartners = 13,
    kTextFile = 20,
    kTextIllegalArgument = 49,
    kTextSpeedTestFailed = 50,
    // Sign-in and sign-out.
    kTextLogin = 1,
    kTextAlreadySignedIn = 34,
    kTextLogout = 43,
    kTextUserInfo = 58,
    kTextWebsocket = 68,
    // The connection flow and the push events that complete it.
    kTextJudgeAstrict = 15,
    kTextSpeedTimeout = 16,
    kTextConnectService = 19,
    kTextServiceData = 21,
    kTextInQueue = 22,
    kTextOutQueue = 23,
    kTextAnliang = 24,
    kTextConfirm = 25,
    kTextSetIdc = 26,
    kTextMultiOpen = 27,
    kTextMultiInQueue = 28,
    kTextMultiOutQueue = 29,
    kTextTimeSlot = 30,
    kTextTimeSlotSwitch = 31,
    kTextConnectByQueue = 33,
    // Web login, update check, usage figures, schedule, often-used services, recharge tiers.
    kTextCurrentUsed = 35,
    kTextSetLogoutTime = 36,
    kTextDeleteOften = 39,
    kTextCheckUpdate = 54,
    kTextRechargeStall = 57,
    kTextUserServiceStatus = 63,
    kTextUserServiceStatusData = 64,
    // The session commands.
    kTextServicesInUse = 8,
    kTextModuleLink = 51,
    kTextRepairServer = 65,
    // Log-out, restart and reset of the remote machine.
    kTextRestart = 40,
    kTextLogoutApply = 42,
    kTextResetSystem = 53,
    // SMS-code and WeChat/QQ sign-in.
    kTextGetCode = 60,
    kTextSmsCtrl = 61,
    kTextMobileLogin = 62,
    kTextWechatQQLogin = 69,
    // User settings, charging and the gift check.
    kTextDefaultSettings = 66,
    kTextQueueAssist = 67,
    kTextChargeMoney = 52,
    kTextCheckCharge = 55,
    kTextCheckGift = 59,
    // Partner sign-in, the partner steps of the connection flow and the partner exports.
    kTextUserUseTime = 37,
    kTextConnectStatus = 38,
    kTextSetUsrInfo = 44,
    kTextPartnerLogin = 45,
    kTextPartnerMobileCheck = 46,
    kTextPartnerConsume = 47,
    kTextPartnerConfirm = 48,
    kTextOpenVip = 56,
};

// The message of kErrNoOffer; the fixed table has no text for it.
inline constexpr char kNoOfferMessage[] = "没有可接受的免费资源";

// Transport failures of the problem report and the password reset; the fixed table has no
// text for them.
inline constexpr char kFeedbackTransportMessage[] = "问题反馈HTTP请求失败";
inline constexpr char kPasswordResetTransportMessage[] = "找回密码HTTP请求失败";

constexpr int kErrorMessageCount = 70;

// The fixed message of a table index; the empty text for an index outside the table.
const char* ErrorMessage(int index);

struct LastErrorRecord {
    int category = kCategoryNone;
    int code = 0;
    std::string message;
};

// Overwrites the record. Any thread may fail at any time, so the record is guarded.
void SaveLastError(int category, int code, std::string_view message);
void SaveLastErrorText(int category, int code, int tableIndex);
LastErrorRecord ReadLastError();

// Resets the record to its state at load; for tests.
void ResetLastErrorForTesting();

}  // namespace corelink
