/*
 * Binds the CoreLinkApi interface to the linked library, and on each coreLink() call picks either
 * that binding or an object a test installed. LinkedCoreLink holds no state: each override hands
 * its arguments, in the same order, to the global export of the same name and returns its result,
 * so out-pointers and callbacks reach the library untouched. One LinkedCoreLink lives for the
 * whole program. The installed pointer is an atomic that starts null and is read on every
 * coreLink() call, so a store from setCoreLinkForTesting is seen by later calls on any thread.
 * Nothing here owns or frees the installed object.
 */
#include "core/CoreLinkApi.h"

#include <atomic>

namespace {

// The library linked as the Windows program links the DLL: each call goes straight through.
class LinkedCoreLink final : public CoreLinkApi {
  public:
    // Every override below has this shape: no wrapper copies an argument, checks it for null or
    // converts it, so whatever the library does with a null or stale pointer happens unchanged
    // through this class.
    int InitCoreLink(const char* channelCode, int interfaceVersion, const char* partner, const char* appKey,
                     int environment, int mode, const char* trunk, const char** tokenText,
                     unsigned int* tokenLength, EventCallback eventCallback,
                     OpenUrlCallback openUrlCallback) override {
        // The :: qualifier is required because, without it, the name would find this member first
        // and the call would recurse into itself until the stack overflows; the same holds for
        // every forwarding call below.
        return ::InitCoreLink(channelCode, interfaceVersion, partner, appKey, environment, mode, trunk,
                              tokenText, tokenLength, eventCallback, openUrlCallback);
    }
    int CloseCoreLink(const char* token) override { return ::CloseCoreLink(token); }
    // The only void export returns its result solely through the three out-parameters, and
    // bufferLength goes through unchanged, so the caller's buffer size is the only bound the
    // library receives.
    void OVGetLastError(int* category, int* code, char* buffer, int bufferLength) override {
        ::OVGetLastError(category, code, buffer, bufferLength);
    }
    int CodeString(const char* token, const char* text, const char** resultText,
                   unsigned int* resultLength) override {
        return ::CodeString(token, text, resultText, resultLength);
    }
    int SetConnectParam(const char* token, int protocol, int frameRateCode, int bitrateMode, int hwDecode,
                        int extraValue, int spareValue, int displayMode) override {
        return ::SetConnectParam(token, protocol, frameRateCode, bitrateMode, hwDecode, extraValue,
                                 spareValue, displayMode);
    }
    // The callback reaches the library as the caller's own function pointer, so it is the library,
    // not this wrapper, that calls it back.
    int ConnectServer(const char* token, const char* productCode, ConnectCallback callback,
                      const char* unused, int timeSlot) override {
        return ::ConnectServer(token, productCode, callback, unused, timeSlot);
    }
    int DeQueue(const char* token) override { return ::DeQueue(token); }
    int ChangeToUsingFreeResource(const char* token, const char** resultText,
                                  unsigned int* resultLength) override {
        return ::ChangeToUsingFreeResource(token, resultText, resultLength);
    }
    int CloseServer(const char* token) override { return ::CloseServer(token); }
    int LogoutServer2(const char* token, const char* productCode) override {
        return ::LogoutServer2(token, productCode);
    }
    int RestartServer(const char* token, const char* productCode) override {
        return ::RestartServer(token, productCode);
    }
    int ResetTimeslotServer2(const char* token, const char* productCode) override {
        return ::ResetTimeslotServer2(token, productCode);
    }
    int RepairRemoteServer(const char* token, const char* productCode) override {
        return ::RepairRemoteServer(token, productCode);
    }
    // The one export whose text comes back as the return value; the pointer is returned unchanged,
    // null included.
    const char* RepairServer(const char* token, const char* productCode, int timeSlot) override {
        return ::RepairServer(token, productCode, timeSlot);
    }
    int SetLogoutTime(const char* token, int kind, int value) override {
        return ::SetLogoutTime(token, kind, value);
    }
    // Unlike its neighbours it has no length out-parameter, so the caller gets only the text
    // pointer to work from.
    int GetLogoutTime(const char* token, const char** resultText) override {
        return ::GetLogoutTime(token, resultText);
    }
    int SwitchTimeslotMode(const char* token, int switchType) override {
        return ::SwitchTimeslotMode(token, switchType);
    }
    int ChangeBitrate(const char* token, int bitrateMode) override {
        return ::ChangeBitrate(token, bitrateMode);
    }
    int ChangeDisplayMode(const char* token, int displayMode) override {
        return ::ChangeDisplayMode(token, displayMode);
    }
    int GetCurrentUsed(const char* token, const char** resultText, unsigned int* resultLength) override {
        return ::GetCurrentUsed(token, resultText, resultLength);
    }
    int GetProductInUseService(const char* token, const char** resultText,
                               unsigned int* resultLength) override {
        return ::GetProductInUseService(token, resultText, resultLength);
    }
    int GotoUrl(const char* token, const char* target) override { return ::GotoUrl(token, target); }
    int GetIDCList2(const char* token, const char** resultText, unsigned int* resultLength,
                    const char* productCode) override {
        return ::GetIDCList2(token, resultText, resultLength, productCode);
    }
    int IdcSpeedTest2(const char* token, const char** resultText, unsigned int* resultLength) override {
        return ::IdcSpeedTest2(token, resultText, resultLength);
    }
    int SetDefaultIdc2(const char* token, int selectIdc, int resid) override {
        return ::SetDefaultIdc2(token, selectIdc, resid);
    }
    int LoginApp(const char* token, const char* userName, const char* password, const char* unused1,
                 const char* unused2, const char* signToken, const char** resultText,
                 unsigned int* resultLength) override {
        return ::LoginApp(token, userName, password, unused1, unused2, signToken, resultText, resultLength);
    }
    int LogoutApp(const char* token) override { return ::LogoutApp(token); }
    int GetMobileLoginVCode(const char* token, const char* mobile, int purpose, int proceed,
                            const char* smsType) override {
        return ::GetMobileLoginVCode(token, mobile, purpose, proceed, smsType);
    }
    // The password buffer is forwarded as a plain writable pointer with no size, so its capacity
    // is whatever the caller allocated.
    int MobileLogin(const char* token, const char* mobile, const char* code, const char** resultText,
                    unsigned int* resultLength, char* password) override {
        return ::MobileLogin(token, mobile, code, resultText, resultLength, password);
    }
    int WechatQQLogin(const char* token, const char* unionId, int kind, const char* unused1,
                      const char* unused2, const char* accountData, const char** resultText,
                      unsigned int* resultLength) override {
        return ::WechatQQLogin(token, unionId, kind, unused1, unused2, accountData, resultText, resultLength);
    }
    int GetUserInfo(const char* token, const char** resultText, unsigned int* resultLength) override {
        return ::GetUserInfo(token, resultText, resultLength);
    }
    int GetDefaultSettings(const char* token, int* speedMode, int* queueAssist) override {
        return ::GetDefaultSettings(token, speedMode, queueAssist);
    }
    int SetQueueAssist(const char* token, int isOpen) override { return ::SetQueueAssist(token, isOpen); }
    int GetLastConnection(const char* token, const char* productCode, const char** resultText,
                          unsigned int* resultLength, int* resultFlag) override {
        return ::GetLastConnection(token, productCode, resultText, resultLength, resultFlag);
    }
    int ClientForgotPasswordGetKey(const char* token, const char* mobile, const char* code,
                                   const char** resultText, unsigned int* resultLength) override {
        return ::ClientForgotPasswordGetKey(token, mobile, code, resultText, resultLength);
    }
    int ClientForgotPasswordResetPasswd(const char* token, const char* mobile, const char* password,
                                        const char* repeated, const char* key) override {
        return ::ClientForgotPasswordResetPasswd(token, mobile, password, repeated, key);
    }
    // imageCount and the three arrays go through separately; nothing here checks that each array
    // holds imageCount entries.
    int ClientQuestionAndFeedback(const char* token, int questionType, const char* contact,
                                  const char* description, int imageCount, const char** fileNames,
                                  const unsigned char** images, const int* imageSizes,
                                  const char* friendAuth) override {
        return ::ClientQuestionAndFeedback(token, questionType, contact, description, imageCount, fileNames,
                                           images, imageSizes, friendAuth);
    }
    int GetBannerList(const char* token, const char* unused, int position, const char** resultText,
                      unsigned int* resultLength) override {
        return ::GetBannerList(token, unused, position, resultText, resultLength);
    }
    int GetUserServiceStatus(const char* token, const char* productCode, const char** resultText,
                             unsigned int* resultLength) override {
        return ::GetUserServiceStatus(token, productCode, resultText, resultLength);
    }
    int GetRechargeStall(const char* token, const char** resultText, unsigned int* resultLength) override {
        return ::GetRechargeStall(token, resultText, resultLength);
    }
    // amount stays unsigned int from end to end, so a negative int that a caller converts arrives
    // as a large amount.
    int ChargeMoney2(const char* token, unsigned int amount, int type, int activityMode,
                     const char** resultText, unsigned int* resultLength) override {
        return ::ChargeMoney2(token, amount, type, activityMode, resultText, resultLength);
    }
    int CheckCharge(const char* token, const char* payCode) override { return ::CheckCharge(token, payCode); }
    int CheckGift(const char* token, const char** resultText, unsigned int* resultLength) override {
        return ::CheckGift(token, resultText, resultLength);
    }
    int GetProductList(const char* token, const char* serviceCode, const char* lastModifyTime,
                       const char** resultText, unsigned int* resultLength) override {
        return ::GetProductList(token, serviceCode, lastModifyTime, resultText, resultLength);
    }
    int GetProductStatus(const char* token, const char** resultText, unsigned int* resultLength) override {
        return ::GetProductStatus(token, resultText, resultLength);
    }
    int GetProductDetails(const char* token, const char* productCode, const char** resultText,
                          unsigned int* resultLength) override {
        return ::GetProductDetails(token, productCode, resultText, resultLength);
    }
};

// It has namespace scope and static storage, so it outlives every caller and coreLink() can hand
// out a reference to it; it has no data members, so sharing it across threads needs no lock in the
// wrapper itself.
LinkedCoreLink linked;
// Not owned: whoever stores a pointer here keeps that object alive until null or another pointer
// is stored and no thread still holds the reference coreLink() returned. It is atomic so that a
// test's store and the workers' loads do not race.
std::atomic<CoreLinkApi*> installed{nullptr};

}  // namespace

CoreLinkApi& coreLink() {
    // Loaded once into a local so the null check and the returned reference use the same value;
    // two loads could test one pointer and return another if a test swapped it in between.
    CoreLinkApi* api = installed.load();
    // Example: after setCoreLinkForTesting(&fake) this returns fake, and after
    // setCoreLinkForTesting(nullptr) it returns linked again.
    return api ? *api : linked;
}

// A reference already returned keeps pointing at the object it named, so a swap redirects only
// later coreLink() calls, not calls in progress or references held.
void setCoreLinkForTesting(CoreLinkApi* api) { installed.store(api); }
