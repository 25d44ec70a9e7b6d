// The front end's one road to CoreLink: every export ClientShell calls, as one interface, so
// screens and handlers can be tested against a scripted stand-in while the program uses the
// library itself. The functions keep corelink.h's names, arguments and conventions (texts
// handed out stay CoreLink's until the next call of that export: copy them).
#pragma once

#include "corelink.h"

class CoreLinkApi {
  public:
    virtual ~CoreLinkApi() = default;

    // The library frame.
    virtual int InitCoreLink(const char* channelCode, int interfaceVersion, const char* partner,
                             const char* appKey, int environment, int mode, const char* trunk,
                             const char** tokenText, unsigned int* tokenLength, EventCallback eventCallback,
                             OpenUrlCallback openUrlCallback) = 0;
    virtual int CloseCoreLink(const char* token) = 0;
    virtual void OVGetLastError(int* category, int* code, char* buffer, int bufferLength) = 0;
    virtual int CodeString(const char* token, const char* text, const char** resultText,
                           unsigned int* resultLength) = 0;

    // Session and connection.
    virtual int SetConnectParam(const char* token, int protocol, int frameRateCode, int bitrateMode,
                                int hwDecode, int extraValue, int spareValue, int displayMode) = 0;
    virtual int ConnectServer(const char* token, const char* productCode, ConnectCallback callback,
                              const char* unused, int timeSlot) = 0;
    virtual int DeQueue(const char* token) = 0;
    virtual int ChangeToUsingFreeResource(const char* token, const char** resultText,
                                          unsigned int* resultLength) = 0;
    virtual int CloseServer(const char* token) = 0;
    // LogoutServer2, RestartServer, ResetTimeslotServer2 and RepairRemoteServer share one shape, a
    // token and a product code giving a status, so one scripted handler can serve all four.
    virtual int LogoutServer2(const char* token, const char* productCode) = 0;
    virtual int RestartServer(const char* token, const char* productCode) = 0;
    virtual int ResetTimeslotServer2(const char* token, const char* productCode) = 0;
    virtual int RepairRemoteServer(const char* token, const char* productCode) = 0;
    virtual const char* RepairServer(const char* token, const char* productCode, int timeSlot) = 0;
    virtual int SetLogoutTime(const char* token, int kind, int value) = 0;
    // Unlike the other text results it has no length out-parameter, so only the pointer reaches
    // the caller.
    virtual int GetLogoutTime(const char* token, const char** resultText) = 0;
    virtual int SwitchTimeslotMode(const char* token, int switchType) = 0;
    virtual int ChangeBitrate(const char* token, int bitrateMode) = 0;
    virtual int ChangeDisplayMode(const char* token, int displayMode) = 0;
    virtual int GetCurrentUsed(const char* token, const char** resultText, unsigned int* resultLength) = 0;
    virtual int GetProductInUseService(const char* token, const char** resultText,
                                       unsigned int* resultLength) = 0;
    virtual int GotoUrl(const char* token, const char* target) = 0;
    virtual int GetIDCList2(const char* token, const char** resultText, unsigned int* resultLength,
                            const char* productCode) = 0;
    virtual int IdcSpeedTest2(const char* token, const char** resultText, unsigned int* resultLength) = 0;
    virtual int SetDefaultIdc2(const char* token, int selectIdc, int resid) = 0;

    // Account and catalogue.
    virtual int LoginApp(const char* token, const char* userName, const char* password, const char* unused1,
                         const char* unused2, const char* signToken, const char** resultText,
                         unsigned int* resultLength) = 0;
    virtual int LogoutApp(const char* token) = 0;
    virtual int GetMobileLoginVCode(const char* token, const char* mobile, int purpose, int proceed,
                                    const char* smsType) = 0;
    // The password is a writable char* with no size beside it, while every other text input here
    // is const.
    virtual int MobileLogin(const char* token, const char* mobile, const char* code, const char** resultText,
                            unsigned int* resultLength, char* password) = 0;
    virtual int WechatQQLogin(const char* token, const char* unionId, int kind, const char* unused1,
                              const char* unused2, const char* accountData, const char** resultText,
                              unsigned int* resultLength) = 0;
    virtual int GetUserInfo(const char* token, const char** resultText, unsigned int* resultLength) = 0;
    // Answers through two int out-pointers and gives no text.
    virtual int GetDefaultSettings(const char* token, int* speedMode, int* queueAssist) = 0;
    virtual int SetQueueAssist(const char* token, int isOpen) = 0;
    // Adds an int flag out-parameter to the usual text and length.
    virtual int GetLastConnection(const char* token, const char* productCode, const char** resultText,
                                  unsigned int* resultLength, int* resultFlag) = 0;
    virtual int ClientForgotPasswordGetKey(const char* token, const char* mobile, const char* code,
                                           const char** resultText, unsigned int* resultLength) = 0;
    virtual int ClientForgotPasswordResetPasswd(const char* token, const char* mobile, const char* password,
                                                const char* repeated, const char* key) = 0;
    // Images come as three parallel arrays counted by imageCount: the names, the byte pointers and
    // their sizes as int.
    virtual int ClientQuestionAndFeedback(const char* token, int questionType, const char* contact,
                                          const char* description, int imageCount, const char** fileNames,
                                          const unsigned char** images, const int* imageSizes,
                                          const char* friendAuth) = 0;
    virtual int GetBannerList(const char* token, const char* unused, int position, const char** resultText,
                              unsigned int* resultLength) = 0;
    virtual int GetUserServiceStatus(const char* token, const char* productCode, const char** resultText,
                                     unsigned int* resultLength) = 0;
    virtual int GetRechargeStall(const char* token, const char** resultText, unsigned int* resultLength) = 0;
    // amount is unsigned, the only unsigned input among these functions.
    virtual int ChargeMoney2(const char* token, unsigned int amount, int type, int activityMode,
                             const char** resultText, unsigned int* resultLength) = 0;
    virtual int CheckCharge(const char* token, const char* payCode) = 0;
    virtual int CheckGift(const char* token, const char** resultText, unsigned int* resultLength) = 0;
    virtual int GetProductList(const char* token, const char* serviceCode, const char* lastModifyTime,
                               const char** resultText, unsigned int* resultLength) = 0;
    virtual int GetProductStatus(const char* token, const char** resultText, unsigned int* resultLength) = 0;
    virtual int GetProductDetails(const char* token, const char* productCode, const char** resultText,
                                  unsigned int* resultLength) = 0;
};

// The CoreLink every component calls: the library itself unless a test installed another.
CoreLinkApi& coreLink();

// Installs `api` for every later coreLink() call; null restores the library. For tests, before
// the threads that call CoreLink start.
void setCoreLinkForTesting(CoreLinkApi* api);
