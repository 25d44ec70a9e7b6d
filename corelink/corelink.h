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

#ifndef __cplusplus
#include <stdbool.h>
#endif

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
#define CORELINK_ERR_ANLIANG_REFUSED 4115 /* ConnectServer: pay-by-usage refused */
#define CORELINK_ERR_CONFIRM_REFUSED 4116 /* ConnectServer: the confirmed connection refused */
#define CORELINK_ERR_CONNECT_ROUNDS 4140  /* ConnectServer: still a speed test wanted after the last round */

/*
 * The three callbacks. Every pointer they receive is valid only during the call: a receiver
 * that keeps the data, or hands it to another thread, copies it first.
 *
 * ConnectCallback: given to each ConnectServer call, used only during it and only on its
 * thread. code is a ConnectCode; text and length (bytes without the NUL) are as its comment
 * says. For a question, 0 goes ahead and any other value declines.
 *
 * EventCallback: given once to InitCoreLink and kept for the process. Raised on many of
 * CoreLink's threads at once (pipe dispatcher, push and queue threads) and, for the
 * confirmations, on the caller's own thread inside the export: it must be safe for
 * concurrent calls. code is an EventCode; data and length are a NUL-terminated text, a
 * binary record, or null and 0; value1 and value2 are plain integers. Answers as above; a
 * receiver that does not know a code should decline (return non-zero).
 *
 * OpenUrlCallback: given to InitCoreLink; called only by GotoUrl, on its thread, with the
 * signed web address to open.
 */
typedef int (*ConnectCallback)(int code, const char* text, int length);
typedef int (*EventCallback)(int code, const void* data, int length, int value1, int value2);
typedef void (*OpenUrlCallback)(const char* url);

/*
 * What a ConnectCallback call means: when it comes, and its text. "msg" is the service's
 * message for the step. A code with an "Answer" is a question, where 0 goes ahead; the
 * result of the others is not read. Codes 14, 15, 16 and 21 are not raised.
 */
enum ConnectCode {
    /* The account may not connect now. text: msg. */
    CONNECT_CODE_ACCOUNT_REFUSED = 1,
    /* A session of this user still runs. text: the question. Answer: reconnect to the running
       machine. */
    CONNECT_CODE_RESUME_SESSION = 2,
    /* The user already waits in a queue. text: QueueData JSON {"order":place,"time":wait}. */
    CONNECT_CODE_ALREADY_QUEUED = 3,
    /* The service turned the connection or the multi-open down. text: msg. */
    CONNECT_CODE_NOT_ALLOWED = 4,
    /* The flow ends (or a partner step was refused). text: msg. */
    CONNECT_CODE_FAILED = 5,
    /* No machine is free. text: msg. Answer: join the queue. */
    CONNECT_CODE_NO_FREE_MACHINE = 6,
    /* The user joined the queue. text: {"order":place, "time": wait}. */
    CONNECT_CODE_QUEUE_JOINED = 7,
    /* The user still waits in another queue. text: msg. Answer: leave it and join again. */
    CONNECT_CODE_IN_OTHER_QUEUE = 8,
    /* The other queue was left. text: a notice. */
    CONNECT_CODE_QUEUE_LEFT = 9,
    /* Use paid by usage is offered. text: msg (own app) or the offer as the service sent it, UTF-8.
       Answer: accept. */
    CONNECT_CODE_PAY_BY_USAGE = 10,
    /* A connection to be confirmed. text: msg. Answer: accept. */
    CONNECT_CODE_CONFIRM_CONNECTION = 11,
    /* The service wants a data-centre speed test. text: msg. Answer: run the test. */
    CONNECT_CODE_SPEED_TEST_WANTED = 12,
    /* A notice of the service. text: msg. */
    CONNECT_CODE_SERVICE_NOTICE = 13,
    /* Another machine of the user is in use. text: msg. Answer: accept a further one. */
    CONNECT_CODE_MULTI_OPEN = 17,
    /* Connect on a time-slot package. text: msg. Answer: accept. */
    CONNECT_CODE_TIME_SLOT_CONNECT = 18,
    /* Switch the running session to the time-slot package. text: msg. Answer: accept. */
    CONNECT_CODE_TIME_SLOT_SWITCH = 19,
    /* The player was started. text: null, length 0. */
    CONNECT_CODE_PLAYER_STARTED = 20,
    /* The speed test chose a data centre. text: IdcSpeed JSON, UTF-8. Answer: ask the service again
       with it. */
    CONNECT_CODE_IDC_CHOSEN = 22,
    /* The speed test finished. text: null; length 0, or -1 when the service offered no data centre
       to test. */
    CONNECT_CODE_SPEED_TEST_DONE = 23
};

/*
 * What an EventCallback call means: when it comes, and its data (null and length 0 unless
 * named), value1 and value2 (0 unless named). Texts are NUL-terminated. A code with an
 * "Answer" is a question, where 0 goes ahead. Codes 2, 3, 7 and 14 are not raised; 4, 5, 15
 * and 17 map pipe messages the player does not send.
 */
enum EventCode {
    /* The remote machine's bitrate notice. value1: its value. */
    EVENT_CODE_BITRATE_NOTICE = 1,
    /* Pipe message type 1. value1: its value. */
    EVENT_CODE_PIPE_TYPE_1 = 4,
    /* Pipe message type 2. value1: its value. */
    EVENT_CODE_PIPE_TYPE_2 = 5,
    /* Time nearly used up or expired, or the result of a billing-mode switch. data: the notice. */
    EVENT_CODE_USAGE_NOTICE = 6,
    /* A new place in the queue. value1: the place, value2: the expected wait. */
    EVENT_CODE_QUEUE_PLACE = 8,
    /* A queued machine is ready. data: the prompt, value1: 60. Answer: connect. */
    EVENT_CODE_QUEUE_READY = 9,
    /* RestartServer asks first. data: the question. Answer: restart. */
    EVENT_CODE_CONFIRM_RESTART = 10,
    /* LogoutServer and LogoutServer2 ask first. data: the question. Answer: log out. */
    EVENT_CODE_CONFIRM_LOGOUT = 11,
    /* The service starts (value1 1) or ends (value1 0) a time slot. data: msg. Answer: switch the
       billing mode. */
    EVENT_CODE_TIME_SLOT = 12,
    /* ResetTimeslotServer and ResetTimeslotServer2 ask first. data: the service's text. Answer: go
       on. */
    EVENT_CODE_CONFIRM_RESET = 13,
    /* Pipe message type 16. value1, value2: its values. */
    EVENT_CODE_PIPE_TYPE_16 = 15,
    /* The user pressed Shift+Esc in the player. */
    EVENT_CODE_SHOW_PANEL = 16,
    /* Pipe message type 20. */
    EVENT_CODE_PIPE_TYPE_20 = 17,
    /* A charge failed. data: the notice. */
    EVENT_CODE_DEDUCT_FAILED = 18,
    /* The machine is no longer valid. data: the notice. */
    EVENT_CODE_MACHINE_INVALID = 19,
    /* The assigned machine is ready. data: the prompt. Answer: connect. */
    EVENT_CODE_MACHINE_READY = 20,
    /* The player could not be started for a ready machine, or the service took back the machine a
       queue offered. data: "文件错误". */
    EVENT_CODE_PLAYER_START_FAILED = 21,
    /* The push channel ended other than by a sign-out or CloseCoreLink: closed by the server or
       the network, or it could not be opened at all. It stays closed until the next sign-in. */
    EVENT_CODE_PUSH_CLOSED = 22,
    /* A statistics sample. data: the 20-byte PsTrackData record, not a text; length 20. */
    EVENT_CODE_STATISTICS = 23,
    /* The player's resolution report. value1: 1 when the remote desktop size differs from the local
       screen, else 0. */
    EVENT_CODE_RESOLUTION = 24,
    /* Low balance, ten minutes left. data: the notice, value1: its value. */
    EVENT_CODE_LOW_BALANCE = 25,
    /* The player stepped its bitrate. value1: 1 up, -1 down, -2 already at the lowest; value2: the
       new kbit/s (0 with -2). */
    EVENT_CODE_AUTO_BITRATE = 26,
    /* A free machine in another data centre is offered. data: the offer. */
    EVENT_CODE_FREE_RESOURCE_OFFER = 27,
    /* The restart finished. data: the notice. Answer: connect. */
    EVENT_CODE_RESTART_FINISHED = 28,
    /* The service's cancellation notice. data: the notice. */
    EVENT_CODE_CANCELLATION_NOTICE = 29
};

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
 * Stops the library. First it ends the player of its latest launch, since the pipes go with the
 * library and no close could reach that player afterwards: a player that has taken its pipes
 * and was not told to close yet (by CloseServer, say) is sent the close through them, the write
 * waiting at most 1 s for room on the pipe; a player told to close gets up to 5 s to end, the
 * pipes still open; one still running then, one that has not taken its pipes, or one the close
 * could not be written to, is ended by its process (SIGTERM, as closing its window does), and
 * killed (SIGKILL) when it still runs 5 s later. Then it signs the user out when signed in (one
 * request), closes the push channel, stops and joins every thread CoreLink started (a player a
 * push event was starting meanwhile is ended as above) and clears the session; the token is
 * refused afterwards.
 * The call blocks until all this is done: with the default time-outs, a service that does not
 * answer and a player that ends on nothing, up to about 25 s (11 s for the player, the
 * deployment's transfer time-out of 5 s for the sign-out, up to 7 s for the push channel, about
 * a second for the threads), and up to 11 s more when a push event was starting a player. A
 * question the library is asking through the event callback on one of its threads holds the
 * call until the callback has returned.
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
 * The data centres of the plain list as the JSON {"success","msg","data":[{"id","title",
 * "use_status","is_default","queue_num","expqueue_num","feequeue_num","mark"}],"extra":{...}}
 * (the probe addresses are not handed out), in the data-centre list buffer (131072 bytes,
 * shared with GetIDCList2). Works without a signed-in user (anonymous listing).
 * Returns 0; -1 token; -2 transport (2, libcurl code); -3 refused (1, 4105, the service's
 * message); -4 the text does not fit (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int GetIDCList(const char* sessionToken, const char** resultText, unsigned int* resultLength);

/*
 * The resource modules and their data centres as the JSON {"success","msg","data":[{"resid",
 * "name","resource_code","config_desc","idc_list":[{"id","title","is_default","queue_num",
 * "expqueue_num","feequeue_num","delay","level","netFluctuate"}]}],"extra":{...}}, in the
 * buffer shared with GetIDCList. An empty product code lists every module.
 * Returns as GetIDCList.
 */
CORELINK_API int GetIDCList2(const char* sessionToken, const char** resultText, unsigned int* resultLength,
                             const char* productCode);

/*
 * Makes data centre id the user's default. Returns 0; -1 token; -2 transport (2, libcurl
 * code); -3 refused (1, the service's status and message).
 */
CORELINK_API int SetDefaultIdc(const char* sessionToken, int id);

/* Makes data centre selectIdc the user's default for module resid. Returns as SetDefaultIdc. */
CORELINK_API int SetDefaultIdc2(const char* sessionToken, int selectIdc, int resid);

/*
 * Switches the user to intelligent (on) or manual data-centre selection and remembers the
 * mode for the speed-test submissions. Returns 0; -1 token; -2 transport (2, libcurl code);
 * -3 refused (1, 4112), the mode unchanged.
 */
CORELINK_API int SwitchIntelliIdc(const char* sessionToken, bool on);

/*
 * The user's selection mode as the service sends it: 1 manual, 2 intelligent (0 when it
 * sends none). -1 token; -2 transport (2, libcurl code); -3 refused (1, 4104, the service's
 * message). Callers treat only 2 as intelligent.
 */
CORELINK_API int GetUserSpeedMode(const char* sessionToken);

/*
 * Measures every data centre of the detailed list now (56 delay probes each, on a pool of
 * worker threads; an unreachable centre is given up after five unanswered seconds) and
 * hands out the results as a JSON array of {"id","delay","netFluctuate","level","title",
 * "resid","port"} in the order the probes finished, "[]" when none answered; then submits
 * them to the service. The buffer (131072 bytes) is shared with IdcSpeedTest.
 * Returns 0; -1 token; -2 the test failed (5, its result: -1 another test kept running,
 * -2 transport, -3 refused; "测速失败"); -3 the text does not fit (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int IdcSpeedTest2(const char* sessionToken, const char** resultText, unsigned int* resultLength);

/* IdcSpeedTest2 over the plain data-centre list, submitting nothing. Returns as IdcSpeedTest2. */
CORELINK_API int IdcSpeedTest(const char* sessionToken, const char** resultText, unsigned int* resultLength);

/* ---- Sign-in ---------------------------------------------------------------------- */

/*
 * Signs a user in with name and password (the password as CodeString made it), hands out
 * the user's details as JSON in the 131072-byte buffer shared with GetUserInfo, opens the
 * push channel and reads the user's data-centre selection mode. unused1 and unused2 are
 * not read; signToken (may be null or empty) is a partner host's sign token.
 * Returns 0; -1 token refused or empty user name (4, 4097); -2 a user is signed in already
 * (5, 4098); -3 a sign-in request failed or was refused (last error of that step); -4 the
 * details do not fit (5, CORELINK_ERR_BUFFER); -5 the push channel could not be started
 * (5, -1). After any failure no user is signed in. A library started in partner mode (any
 * mode but 1) takes userName as the user's account at the partner, which the service
 * exchanges for a service account (password is not read); that path sets no push token, so
 * the push channel is opened with an empty one.
 */
CORELINK_API int LoginApp(const char* sessionToken, const char* userName, const char* password,
                          const char* unused1, const char* unused2, const char* signToken,
                          const char** resultText, unsigned int* resultLength);

/*
 * Signs the user out and closes the push channel. The local session is cleared whatever
 * the service answers. Returns 0; -1 token; -2 the service refused or no user was signed in
 * (1, status, message); -3 the request failed in transport (2, libcurl code).
 */
CORELINK_API int LogoutApp(const char* sessionToken);

/*
 * Reads the signed-in user's details again, as JSON in the buffer shared with LoginApp.
 * Returns 0; -1 token; -2 transport (2, libcurl code); -3 refused (1, status, message);
 * -4 the text does not fit (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int GetUserInfo(const char* sessionToken, const char** resultText, unsigned int* resultLength);

/*
 * Copies the push channel's token with its NUL into buffer, which holds bufferLength bytes
 * (the empty text before any sign-in). Returns 0; -1 token; -4 the token does not fit
 * (5, CORELINK_ERR_BUFFER), nothing written.
 */
CORELINK_API int GetWssKey(const char* sessionToken, char* buffer, int bufferLength);

/* ---- Catalogue --------------------------------------------------------------------- */

/*
 * The service modules as the JSON {"last_modify_time","serviceList":[{"service_id",
 * "service_name","service_code","pic_tag","desc","service_type"}]}. lastModifyTime is the
 * stamp of an earlier list, or empty. Returns 0; -1 token; -2 transport (2, libcurl code);
 * -3 refused (1, status, message); -4 the text does not fit (5, CORELINK_ERR_BUFFER).
 * Each catalogue export has a 131072-byte buffer of its own; a failing call leaves the
 * previous text in it. None of them needs a signed-in user but GetProductStatus.
 */
CORELINK_API int GetServiceList(const char* sessionToken, const char* lastModifyTime, const char** resultText,
                                unsigned int* resultLength);

/*
 * The products of a service module (an empty code: every module's) as the JSON
 * {"last_modify_time","products":[{"productid","name","productcode","service_code",
 * "list_tag","intro","pic_service_list","pic_service_main"}]}. Returns as GetServiceList.
 */
CORELINK_API int GetProductList(const char* sessionToken, const char* serviceCode, const char* lastModifyTime,
                                const char** resultText, unsigned int* resultLength);

/*
 * The full description of one product as the JSON {"productId","name","productcode",
 * "service_code","intro","desc","pic_service_main","pic_service_info":[texts],
 * "productFunc":[{"id","title","pic_url","click_type","click_url","pc_path","btn_text",
 * "update_time"}],"extra_configure":{"title_color","server_background_pic"}}; how the
 * application is started on the remote machine, and its game account, are not handed out.
 * Returns as GetServiceList, a refusal filed as (1, 4102, message).
 */
CORELINK_API int GetProductDetails(const char* sessionToken, const char* productCode, const char** resultText,
                                   unsigned int* resultLength);

/*
 * The signed-in user's often-used products as the JSON {"status":[{"productcode","use"}],
 * "detail":[{the eight product keys of GetProductList}]}, both lists in the service's order
 * and empty when the user has none. Returns 0; -1 token; -2 transport of the first request
 * (2, libcurl code); -3 the first request refused (1, status, message), as it is without a
 * sign-in; -4 the text does not fit (5, CORELINK_ERR_BUFFER); -6 transport of the second
 * request; -7 the second request refused (1, status, message).
 */
CORELINK_API int GetProductStatus(const char* sessionToken, const char** resultText, unsigned int* resultLength);

/*
 * The banners of the home page (position 1) or the recharge page (2) as the JSON
 * {"last_modify_time":"","banners":[{"title","click_url","ad_image"}]}; another position
 * names no page. unused is not read. Returns as GetServiceList, a refusal filed as
 * (2, 4103, message).
 */
CORELINK_API int GetBannerList(const char* sessionToken, const char* unused, int position, const char** resultText,
                               unsigned int* resultLength);

/* ---- Connection ------------------------------------------------------------------- */

/*
 * Stores the user's streaming settings for the next player starts: transport protocol (1 UDP,
 * 4 the other transport), frame-rate level, bitrate, hardware decoding (0/1), an extra
 * value, a spare value that nothing reads, and the display mode. Every later player start
 * copies them; before the first call they are 0, and CloseCoreLink resets protocol, frame
 * rate, bitrate and hardware decoding to 1, 3, 6000000 and 1 but keeps the other three.
 * Returns 0, or -1 for a wrong token (nothing stored).
 */
CORELINK_API int SetConnectParam(const char* sessionToken, int protocol, int frameRateCode, int bitrateMode,
                                 int hwDecode, int extraValue, int spareValue, int displayMode);

/*
 * Asks the service for a remote machine for the product and follows its answer, asking the
 * caller through callback (a ConnectCode; each text is the call's own, valid during the call,
 * at most 16383 bytes, cut at a character) at every step. Blocks until the player was started
 * with the settings of SetConnectParam, the user joined a queue (the push channel completes
 * the connection: EventCodes 8 and 9), the user declined a question, or a step failed.
 * unused is not read; timeSlot non-zero connects on a time-slot package. In intelligent
 * selection the data-centre results of the start-up test are submitted first (the test is run
 * when there are none). The service may ask for a speed test of the data centres it offers and
 * be asked again, five connect requests at most. A library started in mode 3 has the partner
 * approve the consumption and the user's mobile number before the account check, and confirms
 * the consumption with the partner once the user accepted pay by usage, a confirmed connection,
 * multi-open or a time-slot connection (a refusal there is told with code 5 and returns 0).
 * Returns (last error as set):
 *    0  the player started (code 20, none after code 11), the user joined a queue (code 7),
 *       declined, or was told why not (codes 1, 3, 4, 13)
 *   -1  token refused or null callback (4, 4097)
 *   -2  account check: transport (2, libcurl code)       -3  account refused (1, status, message)
 *   -4  connect request: transport (2, libcurl code)
 *   -5  player start for the running session (3, start code)
 *   -6  the running session without machine data (1, 0), or refused after code 5 (1, status, message)
 *   -7 / -8  joining the queue: transport (2) / refused (1, status, message)
 *   -9 / -10  leaving the other queue: transport (2) / refused (1, status, message)
 *   -12 / -13 / -14  pay by usage: transport (2) / refused (1, CORELINK_ERR_ANLIANG_REFUSED,
 *       message) / player start (3)
 *   -15 / -16 / -17  confirmed connection: transport (2) / refused (1, CORELINK_ERR_CONFIRM_REFUSED,
 *       message) / player start (3)
 *   -18  no data centre offered for the speed test (5, CORELINK_ERR_SPEED_TIMEOUT)
 *   -19 / -20  setting the tested data centre: transport (2) / refused (1, status, message)
 *   -21  multi-open: transport (2); -22 / -23 its queue join / queue leave: transport (2);
 *   -24 / -25  its queue leave / join refused (1, status, message); -26 its player start (3)
 *   -27 / -28 / -29  time-slot connection: transport (2) / refused (1, status, message) / player start (3)
 *   -30 / -31 / -32  time-slot switch: transport (2) / refused (1, status, message) / player start (3)
 *   -33  time-slot switch without machine data (1, CORELINK_ERR_BAD_DATA)
 *   -34  an answer this library does not know: a status outside 100-115, 111, an unreadable reply,
 *        an unknown multi-open answer (1, the status, the service's message or "服务数据异常")
 *   -35  still a speed test wanted after the fifth connect request (5, CORELINK_ERR_CONNECT_ROUNDS)
 *   -100 intelligent selection: the speed test stayed busy for 20 s or gave no result
 *        (5, CORELINK_ERR_SPEED_TIMEOUT)
 *   -200 / -201  mode 3, the partner's consumption: transport (2, libcurl code, "sdk连接服务HTTP请求失败")
 *        / refused (1, status, message)
 *   -202 / -203  mode 3, the partner's mobile check: transport (2, libcurl code, "sdk检查手机HTTP请求失败")
 *        / refused (1, status, message)
 *   -204 / -205 / -206 / -207  mode 3, confirming the consumption with the partner after pay by usage /
 *        a confirmed connection / multi-open / a time-slot connection: transport (2, libcurl code,
 *        "sdk确认连接服务HTTP请求失败")
 * Transport failures carry a fixed text of the step; player starts "文件错误".
 */
CORELINK_API int ConnectServer(const char* sessionToken, const char* productCode, ConnectCallback callback,
                               const char* unused, int timeSlot);

/*
 * Scrambles text the way the sign-in expects its password. Returns 0; -1 wrong token;
 * -2 the result does not fit its 1024-byte buffer, or it would hold a NUL (a byte 0xFE in
 * text), which no caller could pass on (5, CORELINK_ERR_STATE, "非法参数").
 */
CORELINK_API int CodeString(const char* sessionToken, const char* text, const char** resultText,
                            unsigned int* resultLength);

/* ---- Commands to the running player, queue leave, free-resource offer, services in use, repair ---- */

#define CORELINK_ERR_NO_OFFER 4126 /* ChangeToUsingFreeResource: no free-resource offer kept */

/*
 * The player commands: each writes one 18-byte message to the player of the running session
 * and waits for no answer. ChangeBitrate sends the bitrate mode unchanged (0 automatic; 1 to
 * 4 fixed steps); ChangeDisplayMode the display mode; CloseServer ends the session (the
 * player closes without a message box).
 * Returns 0 the message was written; -1 token; -2 it did not reach the player (5, 1 no player
 * is connected, or -1 the write failed; "模块通信失败").
 */
CORELINK_API int ChangeBitrate(const char* sessionToken, int bitrateMode);
CORELINK_API int ChangeDisplayMode(const char* sessionToken, int displayMode);
CORELINK_API int CloseServer(const char* sessionToken);

/*
 * Sends game mode 2 or 3 to the player. Returns as ChangeBitrate; -3 any other mode, nothing
 * sent (5, CORELINK_ERR_BUFFER, "内存申请失败", as callers have always been told).
 */
CORELINK_API int ChangeGameMode(const char* sessionToken, int gameMode);

/*
 * Leaves the queue ConnectServer put the user in. Returns 0; -1 token; -2 transport
 * (2, libcurl code, "退出队列HTTP请求失败"); -3 refused (2, the service's status and message).
 */
CORELINK_API int DeQueue(const char* sessionToken);

/*
 * The user's services in use: the service's reply text exactly as received (its own success
 * and status tell whether it refused), in the 131072-byte buffer shared with
 * ChangeToUsingFreeResource. Returns 0; -1 token; -2 transport (2, libcurl code,
 * "获取服务使用状态HTTP请求失败"); -4 the text does not fit (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int GetProductInUseService(const char* sessionToken, const char** resultText,
                                        unsigned int* resultLength);

/*
 * Takes the latest free-resource offer of the push channel (EventCode 27): sends its resid and
 * data centre to the service and, when accepted, hands out the offer as JSON {"type","resid",
 * "idc_id","idc_name","productcode","current_idc_id","current_idc_name","time_slot_in",
 * "is_rent_account","msg"} in the buffer shared with GetProductInUseService; the caller then
 * connects again. The offer stays kept until the next one or the sign-out.
 * Returns 0 accepted; -1 token; -4 the offer does not fit (5, CORELINK_ERR_BUFFER); 1 not
 * taken: no offer kept, nothing sent (5, CORELINK_ERR_NO_OFFER), transport (2, libcurl code,
 * "获取服务使用状态HTTP请求失败"), or refused (1, the service's code and message).
 */
CORELINK_API int ChangeToUsingFreeResource(const char* sessionToken, const char** resultText,
                                           unsigned int* resultLength);

/*
 * The service's connect answer for the product, with the running machine's address and ports
 * that the repair agent is reached at: the JSON {"status":100,"msg","data":{"ser_data":[...],
 * ...}} with every JSON null made an empty text, in a 16384-byte buffer of its own, valid until the
 * next call. timeSlot is passed to the connect request (the front end passes 0).
 * Returns a text, never null; the empty text on failure with the last error set: token (4,
 * 4097), transport (2, libcurl code, "连接服务HTTP请求超时"), a status other than 100 (1, the
 * status and message), or an answer longer than 16383 bytes (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API const char* RepairServer(const char* sessionToken, const char* productCode, int timeSlot);

/*
 * Has the service repair the connection of the user's running machine for the product.
 * Returns 0 repaired; -1 token; -2 / -3 account check: transport (2, libcurl code) / refused
 * (1, status, message); -4 connect request: transport (2, libcurl code); -7 no machine running
 * (1, the connect status and message); -6 the answer names no machine (5, CORELINK_ERR_BAD_DATA);
 * -8 / -9 the repair: transport (2, libcurl code, "修复服务器失败") / refused (1, status, message).
 */
CORELINK_API int RepairRemoteServer(const char* sessionToken, const char* productCode);

/* ---- Log-out and restart of the remote machine, billing mode, system reset ---- */

#define CORELINK_ERR_LOGOUT_REFUSED 4120 /* LogoutServer(2): the service refused the confirmed log-out */

/*
 * Gives the user's remote machine for the product back. The machine is the one the account
 * check and the connect request name (connect status 100 or 104). The service's account of
 * the log-out is put to the user as EventCode 11 (own app: the service's text; partner hosts:
 * the JSON {"type","leftTime","refundMoney"}; cut at a character to 16383 bytes); on 0 the log-out
 * is sent, and once the service accepted it the player is told to close (ended by its process
 * when the close cannot reach it, before it has taken the pipes) and the exit statistics are
 * sent on a thread of CoreLink's. Declining sends nothing further.
 * Returns 1 logged out; 0 the user declined; -1 token; -2 / -3 account check: transport
 * (2, libcurl code) / refused (2, status, message); -4 connect request: transport (2, libcurl
 * code); -5 a connect status other than 100 and 104 (1, status, message); -6 no machine in the
 * answer (5, CORELINK_ERR_BAD_DATA); -7 / -8 the log-out text: transport (2, libcurl code,
 * "注销申请HTTP请求失败") / refused (2, status, message); -9 / -10 the log-out: transport
 * (2, libcurl code, "注销HTTP请求失败") / refused (2, CORELINK_ERR_LOGOUT_REFUSED, message).
 */
CORELINK_API int LogoutServer(const char* sessionToken, const char* productCode);

/*
 * LogoutServer for the machine of the user's service status (GetUserServiceStatus; own app
 * only), always showing the service's text.
 * Returns 1 logged out; 0 the user declined; -1 token; -2 the service status failed (its last
 * error; a partner host (4, 4097)); -3 / -4 the log-out text: transport (2, libcurl code) /
 * refused (1, status, message); -5 / -6 the log-out: transport (2, libcurl code) / refused
 * (1, CORELINK_ERR_LOGOUT_REFUSED, message).
 */
CORELINK_API int LogoutServer2(const char* sessionToken, const char* productCode);

/*
 * Restarts the user's remote machine for the product (found as LogoutServer finds it, connect
 * status 100 only) after asking EventCode 10 "确认重启？重启服务将需要1~2分钟左右。"; once the
 * service accepted, the player is told to close, or ended by its process as LogoutServer does.
 * Returns 0 restarted or declined; -1 token; -2 / -3 account check: transport (2, libcurl
 * code) / refused (1, status, message); -4 connect request: transport (2, libcurl code); -5 a
 * connect status other than 100 (1, status, message); -6 no machine in the answer (5,
 * CORELINK_ERR_BAD_DATA); -7 / -8 the restart: transport (2, libcurl code, "重启服务HTTP请求失败")
 * / refused (2, 0, message).
 */
CORELINK_API int RestartServer(const char* sessionToken, const char* productCode);

/*
 * Switches the running machine (the one the player was last started for) to the time-slot
 * package (switchType 1) or to paying by usage (0); the value is passed on unchecked. The
 * pipe dispatcher calls it too when the user accepts a time-slot start or end (EventCode 12).
 * Before the first player start the request names no machine (an empty cid) and the service's
 * answer decides. Returns 0; -1 token; -2 transport (2, libcurl code, "包时段切换HTTP请求失败");
 * -3 refused (1, status, message).
 */
CORELINK_API int SwitchTimeslotMode(const char* sessionToken, int switchType);

/*
 * Resets the system of the user's remote machine for the product (found as RestartServer
 * finds it) after putting the service's text to the user as EventCode 13 (exactly as sent, cut
 * at a character to 1023 bytes). Sends nothing to the player.
 * Returns 0 reset or declined; -1 token; -2 to -6 as RestartServer; -7 / -9 the reset text:
 * transport (2, libcurl code, "重置服务HTTP请求失败") / refused (1, status, message); -8 / -9 the
 * reset: transport (2, libcurl code, "重置服务HTTP请求失败") / refused (1, status, message).
 */
CORELINK_API int ResetTimeslotServer(const char* sessionToken, const char* productCode);

/*
 * ResetTimeslotServer for the machine of the user's service status (as LogoutServer2), the
 * text cut to 16383 bytes.
 * Returns 0 reset or declined; -1 token; -2 the service status failed (its last error); -3 / -4
 * the reset text: transport (2, libcurl code) / refused (1, status, message); -5 / -6 the reset:
 * transport (2, libcurl code) / refused (1, status, message).
 */
CORELINK_API int ResetTimeslotServer2(const char* sessionToken, const char* productCode);

/* ---- Web login, update check, usage figures, shut-down schedule, often-used services, recharge tiers ---- */

#define CORELINK_ERR_CURRENT_USED_REFUSED 4117 /* GetCurrentUsed: refused (category 2) */
#define CORELINK_ERR_LOGOUT_TIME_REFUSED 4118  /* SetLogoutTime: refused */

/*
 * Hands OpenUrlCallback, on the caller's thread, the signed address of the site's web login
 * that signs the current user in (works without a user too) and forwards to target, a page
 * of the site that may carry its own query. The address holds the user's password: it is
 * for the browser only and is never logged. Returns 0; -1 token.
 */
CORELINK_API int GotoUrl(const char* sessionToken, const char* target);

/*
 * Asks the open platform about the latest client version for the given version and hands
 * out its answer exactly as received (failures reported inside included) in a 131072-byte
 * buffer of its own. Returns 0; -1 token; -2 transport (2, libcurl code, "检查更新HTTP请求失败");
 * -3 the answer does not fit (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int CheckUpdate(const char* sessionToken, const char* version, const char** resultText,
                             unsigned int* resultLength);

/*
 * The running machine's usage figures as the JSON {"time_slot_status","time_slot_msg",
 * "onlinetime":{"title","value","time_slot_in","delay_show"},"used_money","used_integral",
 * "is_show_used_money","xingbei_amount"}; time_slot_status is 0 when time_slot_msg is empty.
 * The running machine is that of the last player start; before the first one the request names
 * no machine (an empty cid) and the service's answer decides. Returns 0; -1 token; -2 transport
 * (2, libcurl code); -3 refused (2, CORELINK_ERR_CURRENT_USED_REFUSED, message); -4 the text
 * does not fit (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int GetCurrentUsed(const char* sessionToken, const char** resultText, unsigned int* resultLength);

/*
 * Schedules the running machine's shut-down: kind and value as the service defines them.
 * Before the first player start the request names no machine (an empty cid), as GetCurrentUsed.
 * Returns 0; -1 token; -2 transport (2, libcurl code); -3 refused, or an answer without a
 * JSON true success (1, CORELINK_ERR_LOGOUT_TIME_REFUSED, message).
 */
CORELINK_API int SetLogoutTime(const char* sessionToken, int kind, int value);

/*
 * The user's scheduled shut-downs, the service's answer exactly as received (its own fields
 * tell a failure), NUL-terminated in a 131072-byte buffer of its own. Returns 0; -1 token;
 * -2 transport (2, libcurl code, "设定定时关机时间HTTP请求失败"); -3 the answer does not fit
 * (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int GetLogoutTime(const char* sessionToken, const char** resultText);

/*
 * Removes a product from the user's often-used services. Returns 0; -1 token; -2 transport
 * (2, libcurl code); -3 refused (2, the service's status, message).
 */
CORELINK_API int DeleteOftenUse(const char* sessionToken, const char* productCode);

/*
 * The recharge tiers as the JSON {"data":[{"recharge_num","pay_money","desc","gift_desc",
 * "corner_icon","be_vip"}]}, in a 131072-byte buffer of its own. Request and reply travel
 * enciphered. Only a library started for the front end's own app (mode 1) serves it.
 * Returns 0; -1 token, or partner mode (4, 4097); -2 transport (2, libcurl code); -3 refused
 * or an answer that cannot be deciphered (1, status, message); -4 the text does not fit
 * (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int GetRechargeStall(const char* sessionToken, const char** resultText, unsigned int* resultLength);

/*
 * The user's service status for a product as the JSON {"productCode","mode","status",
 * "c_type","cid","time_slot_status"} (the first entry the service lists), in a 131072-byte
 * buffer of its own. Enciphered, own app only, as GetRechargeStall. Returns 0; -1 token, or
 * partner mode (4, 4097); -2 transport (2, libcurl code); -3 refused (1, status, message);
 * -4 no entry (1, 0, "获取用户服务状态数据错误"); -5 the text does not fit (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int GetUserServiceStatus(const char* sessionToken, const char* productCode, const char** resultText,
                                      unsigned int* resultLength);

/* ---- Partner hosts ---------------------------------------------------------------- */

#define CORELINK_ERR_SET_USR_INFO_REFUSED 4121 /* SetUsrInfo: the partner's user details refused */

/*
 * The signed-in user's usage time, the service's answer after null clean-up, NUL-terminated
 * in a 131072-byte buffer of its own. Returns 0; -1 token; -2 transport (2, libcurl code,
 * "获取使用时长HTTP请求失败"); -3 the answer does not fit (5, CORELINK_ERR_BUFFER); -4 the
 * answer is a refusal or no answer at all (1, status, message); the text is handed out as well.
 */
CORELINK_API int GetUserUseTime(const char* sessionToken, const char** resultText, unsigned int* resultLength);

/*
 * Whether the signed-in user may use the product now; unused is not read. Only the answer's
 * status counts: 0 for 100; 1 for 102 (last error unchanged); -1 token; -2 transport
 * (2, libcurl code, "获取使用状态HTTP请求失败"); -3 any other status (1, status, message).
 */
CORELINK_API int GetConnectStatus(const char* sessionToken, const char* unused, const char* productCode);

/*
 * Hands the partner's user details to the service; null texts are sent empty. Partner hosts
 * only. Returns 0; -1 token, or a library started for the own app (4, 4097); -2 transport
 * (2, libcurl code, "设置用户信息HTTP请求失败"); -3 refused (1, CORELINK_ERR_SET_USR_INFO_REFUSED,
 * message).
 */
CORELINK_API int SetUsrInfo(const char* sessionToken, const char* account, int userVip, const char* email,
                            const char* mobile, const char* userName, const char* nickname,
                            const char* userAvatar);

/*
 * Has the partner open the VIP status of the signed-in partner account. Returns 0; -1 token;
 * -2 transport (2, libcurl code, "sdk开通vip HTTP请求失败"); -3 refused (1, status, message).
 */
CORELINK_API int SdkOpenVip(const char* sessionToken);

/* ---- User settings and last connection, charging and payment, gift check ---- */

#define CORELINK_ERR_CHARGE_REFUSED 101 /* ChargeMoney2: the order was refused, whatever the service's status */

/*
 * The user's stored settings at the service: the data-centre selection mode and the queue-assist
 * setting. Returns 0 with both written; -1 token; -2 transport (2, libcurl code,
 * "获取默认设置HTTP请求失败"); -3 refused, or an answer that is not JSON (1, 0, message). On a
 * failure the two ints are left as they were.
 */
CORELINK_API int GetDefaultSettings(const char* sessionToken, int* speedMode, int* queueAssist);

/*
 * Switches queue assist on (1) or off (0) at the service. Returns 0; -1 token; -2 transport
 * (2, libcurl code, "设置排队辅助HTTP请求失败"); -3 refused, or an answer that is not JSON
 * (1, status, message).
 */
CORELINK_API int SetQueueAssist(const char* sessionToken, int isOpen);

/*
 * The address of the machine of the user's last connection ("" before the first), in a
 * 128-byte buffer of its own; productCode is not used. The service supplies the address: one
 * that does not fit the buffer with its NUL is never cut, it is handed out as "" with the last
 * error (5, CORELINK_ERR_BUFFER). *resultFlag is always 0. Returns 0; -1 token.
 */
CORELINK_API int GetLastConnection(const char* sessionToken, const char* productCode, const char** resultText,
                                   unsigned int* resultLength, int* resultFlag);

/*
 * Opens the site's recharge page with the user signed in, as GotoUrl does. Returns 0; -1 token.
 */
CORELINK_API int ChargeMoney(const char* sessionToken);

/*
 * Places a recharge order of amount (0 to 9999) paid by type 1 (Alipay QR code) or 2 (WeChat
 * scan) and hands out the JSON {"paycode","qrcodeUrl"} (written by the JSON writer, so without
 * blanks) in a 131072-byte buffer of its own; qrcodeUrl is the QR-code image address with the
 * payment data percent-encoded. Returns 0; -1 token; -2 illegal argument or a null out pointer
 * (4, CORELINK_ERR_STATE, "非法参数"), nothing sent; -3 transport (2, libcurl code,
 * "充值HTTP请求失败"); -4 refused (1, CORELINK_ERR_CHARGE_REFUSED, message); -5 the text does not
 * fit (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int ChargeMoney2(const char* sessionToken, unsigned int amount, int type, int activityMode,
                              const char** resultText, unsigned int* resultLength);

/* ChargeMoney2 with activity mode 0. */
CORELINK_API int ChargeMoney3(const char* sessionToken, unsigned int amount, int type, const char** resultText,
                              unsigned int* resultLength);

/*
 * Whether the order of payCode has been paid; may be called again and again. Returns 0 only
 * for a reply that says paid; -1 token; -2 transport (2, libcurl code,
 * "检查支付状态HTTP请求失败"); -3 not paid: an unpaid order, a refusal or an answer that is not
 * JSON (1, the service's status, message).
 */
CORELINK_API int CheckCharge(const char* sessionToken, const char* payCode);

/*
 * Whether the user qualifies for a gift with a top-up: hands out the JSON
 * {"click_url","pic_url"} (UTF-8) in a 131072-byte buffer of its own and returns the service's
 * status. -1 token; -2 transport (2, libcurl code, "检查赠送礼物HTTP请求失败"); -3 refused
 * (1, status, message); -4 the text does not fit (5, CORELINK_ERR_BUFFER).
 */
CORELINK_API int CheckGift(const char* sessionToken, const char** resultText, unsigned int* resultLength);

/* ---- SMS-code and WeChat/QQ sign-in, feedback, password reset ---- */

#define CORELINK_ERR_SMS_REFUSED 4129     /* GetMobileLoginVCode: the SMS request refused */
#define CORELINK_PASSWORD_BUFFER_SIZE 128 /* MobileLogin: the password buffer's size */

/*
 * Has the service send an SMS code to mobile: purpose 1 for sign-in, 2 for a password reset;
 * smsType ("yzm_login", "yzm_pwd", "yzm_mobile_check") is sent as given. A code request
 * answered with status 10001 (a code was sent lately) stops unless proceed is non-zero.
 * Returns 0; -1 token (4, 4097); -2 / -4 transport of the code / SMS request (2, libcurl
 * code, "获取验证码CodeHTTP请求失败" / "获取验证码HTTP请求失败"); -3 code request refused (1,
 * status, message); -5 SMS refused (1, CORELINK_ERR_SMS_REFUSED, message); -6 status 10001
 * and proceed 0 (1, 10001, ""); -7 another purpose, nothing sent, last error unchanged.
 */
CORELINK_API int GetMobileLoginVCode(const char* sessionToken, const char* mobile, int purpose, int proceed,
                                     const char* smsType);

/*
 * Exchanges mobile and its SMS code for the account and signs it in with LoginApp, whose
 * result text (the user details) the out-parameters receive. password, when not null, is a
 * buffer of CORELINK_PASSWORD_BUFFER_SIZE bytes that receives the account's password as
 * LoginApp sends it; a password that does not fit leaves it empty. Returns 0; -1 token (4,
 * 4097); -2 transport (2, libcurl code, "短信登录HTTP请求失败"); -3 refused, or an answer that
 * is not JSON (1, code, message); -4 LoginApp failed (its last error; the user is signed out
 * unless one was signed in before).
 */
CORELINK_API int MobileLogin(const char* sessionToken, const char* mobile, const char* code,
                             const char** resultText, unsigned int* resultLength, char* password);

/*
 * Exchanges the front end's WeChat/QQ account data (a JSON text, sent as given) for the account
 * and signs it in as MobileLogin does. unionId, kind and the two texts are accepted and not
 * sent. Only an answer with success and code 10000 signs in. Returns 0; -1 token; -2 transport
 * (2, libcurl code, "QQ微信登陆HTTP请求失败"); -3 refused (1, code, message); -4 LoginApp failed.
 */
CORELINK_API int WechatQQLogin(const char* sessionToken, const char* unionId, int kind, const char* unused1,
                               const char* unused2, const char* accountData, const char** resultText,
                               unsigned int* resultLength);

/*
 * Sends a problem report as one multipart form: contact, description (desc), friendAuth
 * (friend_auth), platform "4", questionType (question_type) and the user's name, signed,
 * followed by imageCount image parts "images[0]", "images[1]", ... taken from the three arrays
 * (file name, bytes, size; sent as any image type). The user's password is not sent. Null
 * arrays send no image. Returns 0; -1 token (4, 4097); -2 transport (2, libcurl code,
 * "问题反馈HTTP请求失败"); -3 refused, or an answer that is not JSON (1, status, message).
 */
CORELINK_API int ClientQuestionAndFeedback(const char* sessionToken, int questionType, const char* contact,
                                           const char* description, int imageCount, const char** fileNames,
                                           const unsigned char** images, const int* imageSizes,
                                           const char* friendAuth);

/*
 * Exchanges mobile and the SMS code of GetMobileLoginVCode purpose 2 for a reset key, handed
 * out in a 1024-byte buffer of its own valid until the next call. Needs no signed-in user.
 * Returns 0; -1 token; -2 transport (2, libcurl code, "找回密码HTTP请求失败"); -3 refused (1,
 * status, message); -5 the key does not fit (5, CORELINK_ERR_BUFFER; the length is written).
 */
CORELINK_API int ClientForgotPasswordGetKey(const char* sessionToken, const char* mobile, const char* code,
                                            const char** resultText, unsigned int* resultLength);

/*
 * Sets a new password with the reset key; both passwords are sent and the service compares
 * them. Returns 0; -1 token; -2 transport (2, libcurl code, "找回密码HTTP请求失败"); -3 refused
 * (1, status, message).
 */
CORELINK_API int ClientForgotPasswordResetPasswd(const char* sessionToken, const char* mobile,
                                                 const char* password, const char* repeated, const char* key);

#ifdef __cplusplus
}
#endif

#endif /* CORELINK_H */
