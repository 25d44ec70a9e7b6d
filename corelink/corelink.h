/*
 * corelink.h - the service-access library of the desktop client.
 *
 * CoreLink is the front end's only road to the service: it hands out a session token,
 * signs and sends every web request, and reports failures through one last-error record.
 *
 * Conventions that hold for every function below:
 *  - C calling convention; no exception crosses this boundary.
 *  - Every text is a NUL-terminated narrow text (UTF-8 on this platform) and must not be
 *    null; a null session token is taken as the empty text.
 *  - The first argument of every function but OVGetLastError and InitCoreLink(2) is the
 *    session token that InitCoreLink handed out. A wrong or empty token fails with -1 and
 *    the last error (CORELINK_CAT_TOKEN, CORELINK_ERR_TOKEN).
 *  - Results: 0 success; -1 token refused (or InitCoreLink's argument check); other
 *    negative values name the failing step of each function (as a rule -2 a transport
 *    failure, category 2, and -3 a refusal by the service, category 1).
 *  - A text handed out through (const char** text, unsigned int* length) lives in a static
 *    buffer of CoreLink and stays valid until the next call that shares that buffer; copy
 *    it. A text longer than its buffer is not handed out: the length is still written, the
 *    last error is (CORELINK_CAT_LOCAL, CORELINK_ERR_BUFFER) and the function fails.
 *
 * Deployment: the service's base addresses, keys, the CA file and the time-outs are read at
 * InitCoreLink from a JSON file named by the environment variable OV_DEPLOYMENT, or
 * "deployment.json" beside this library (docs/deployment.md).
 *
 * Ordinals of the Windows build, kept as documentation (the front end imported them by
 * ordinal; ordinals not listed were not used):
 *   1 InitCoreLink           2 CloseCoreLink          3 LoginApp              4 LogoutApp
 *   5 CodeString             6 OVGetLastError         7 GetServiceList        8 GetProductList
 *   9 GetProductDetails     10 GetProductStatus      11 GetBannerList        12 GetIDCList
 *  13 SetDefaultIdc         14 IdcSpeedTest          15 SwitchIntelliIdc     16 GetUserSpeedMode
 *  17 ConnectServer         18 GetCurrentUsed        19 GetUserUseTime       20 GetConnectStatus
 *  21 DeQueue               22 GotoUrl               23 CloseServer          24 LogoutServer
 *  25 RestartServer         26 SetLogoutTime         27 DeleteOftenUse       28 SwitchTimeslotMode
 *  29 ChangeBitrate         30 ChargeMoney           31 SetUsrInfo           32 ChargeMoney2
 *  33 CheckCharge           34 ResetTimeslotServer   35 CheckUpdate          36 SdkOpenVip
 *  37 GetRechargeStall      38 ChangeGameMode        39 GetUserInfo          40 CheckGift
 *  41 SetConnectParam       42 GetLogoutTime         43 GetUserServiceStatus 45 RepairRemoteServer
 *  46 GetMobileLoginVCode   47 MobileLogin           48 LogoutServer2        49 ResetTimeslotServer2
 *  50 GetDefaultSettings    51 SetQueueAssist        52 GetIDCList2          53 IdcSpeedTest2
 *  54 SetDefaultIdc2        55 ChargeMoney3          56 InitCoreLink2        57 GetLastConnection
 *  58 ChangeDisplayMode     59 WechatQQLogin         60 GetWssKey            61 ClientQuestionAndFeedback
 *  62 ClientForgotPasswordGetKey  63 ClientForgotPasswordResetPasswd  64 GetProductInUseService
 *  65 ChangeToUsingFreeResource   66 RepairServer
 */
#ifndef CORELINK_H
#define CORELINK_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CORELINK_BUILDING)
#define CORELINK_API __attribute__((visibility("default")))
#else
#define CORELINK_API
#endif

/* The interface version the caller must pass to InitCoreLink. */
#define CORELINK_VERSION 634

/* Last-error categories. */
#define CORELINK_CAT_SERVICE 1   /* the service refused; code and message are the service's */
#define CORELINK_CAT_TRANSPORT 2 /* the web request failed in transport; code is libcurl's */
#define CORELINK_CAT_PLAYER 3    /* the player could not be started, or a file error */
#define CORELINK_CAT_TOKEN 4     /* the session token was refused */
#define CORELINK_CAT_LOCAL 5     /* a local failure: state, argument, buffer, time-out */

/* Library-wide last-error codes. */
#define CORELINK_ERR_TOKEN 4097        /* session token refused */
#define CORELINK_ERR_SIGNED_IN 4098    /* a user is already signed in (or sign-in refused) */
#define CORELINK_ERR_BUFFER 4100       /* a result does not fit its buffer */
#define CORELINK_ERR_SPEED_TIMEOUT 4113 /* the speed test timed out */
#define CORELINK_ERR_BAD_DATA 4114     /* the service's data is unusable */
#define CORELINK_ERR_STATE 4128        /* already initialised, an illegal argument, or no deployment */

/*
 * Raised on CoreLink's own threads (and inside some exports on the caller's thread). For a
 * prompt, 0 means go ahead. data is valid only during the call.
 */
typedef int (*EventCallback)(int code, const void* data, int length, int value1, int value2);

/* Receives a signed web page address to open; url is valid only during the call. */
typedef void (*OpenUrlCallback)(const char* url);

/*
 * Starts the library: reads the deployment file, opens the log, selects the service
 * addresses of the environment (3 test, 2 pre-release, other production), checks the
 * partner when mode is not 1, and hands out the session token (32 lower-case hex digits).
 * Starts the start-up statistics request on a thread of its own.
 * Returns 0; -1 wrong version, null callback or unreadable deployment file; -2 the partner
 * check failed (last error as the check set it); -3 already initialised.
 */
CORELINK_API int InitCoreLink(const char* channelCode, int interfaceVersion, const char* partner,
                              const char* appKey, int environment, int mode, const char* trunk,
                              const char** tokenText, unsigned int* tokenLength, EventCallback eventCallback,
                              OpenUrlCallback openUrlCallback);

/*
 * InitCoreLink for embedding hosts: production environment, partner mode 2, trunk "SDK",
 * and no URL callback.
 */
CORELINK_API int InitCoreLink2(const char* channelCode, int interfaceVersion, const char* partner,
                               const char* appKey, const char** tokenText, unsigned int* tokenLength,
                               EventCallback eventCallback);

/*
 * Stops the library: signs the user out when signed in, stops and joins every thread
 * CoreLink started and clears the session; the token is refused afterwards.
 * Returns 0, or -1 for a wrong token.
 */
CORELINK_API int CloseCoreLink(const char* sessionToken);

/*
 * Copies the last error: its category and code, and the message into buffer, always
 * NUL-terminated within bufferLength bytes (a longer message is cut). Does not clear the
 * record. Takes no session token.
 */
CORELINK_API void OVGetLastError(int* category, int* code, char* buffer, int bufferLength);

/*
 * Scrambles text the way the sign-in expects its password. Returns 0; -1 wrong token;
 * -2 the result does not fit its 1024-byte buffer.
 */
CORELINK_API int CodeString(const char* sessionToken, const char* text, const char** resultText,
                            unsigned int* resultLength);

#ifdef __cplusplus
}
#endif

#endif /* CORELINK_H */
