// A scriptable CoreLink for the front end's tests: it keeps CoreLink's token check and
// last-error record, answers each export with a scripted result and text, records every call,
// raises EventCallback from threads of its own and, inside LogoutServer2, RestartServer and
// ResetTimeslotServer2, on the caller's thread, and plays ConnectCallback scripts inside
// ConnectServer. Install it with FakeCoreLink::Installed for the scope of a test.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreLinkApi.h"

class FakeCoreLink : public CoreLinkApi {
  public:
    struct Call {
        std::string name;
        std::vector<std::string> arguments;  // every argument after the token, as text
        std::string token;
        std::thread::id thread;
    };

    // One ConnectCallback call of ConnectServer. A declined question (non-zero answer) ends
    // ConnectServer with 0, as CoreLink ends a flow the user declined.
    struct ConnectStep {
        int code = 0;
        std::optional<std::string> text;  // nullopt: a null text
        bool question = false;
        std::optional<int> length;  // default: the text's length (0 without one)
    };

    // Makes `fake` the CoreLink of every component until the end of the scope.
    class Installed {
      public:
        explicit Installed(FakeCoreLink& fake) { setCoreLinkForTesting(&fake); }
        ~Installed() { setCoreLinkForTesting(nullptr); }
    };

    static constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

    FakeCoreLink();
    ~FakeCoreLink() override;

    // ---- Scripting
    // The token InitCoreLink hands out; nullopt hands out a null token with result 0.
    void setToken(std::optional<std::string> token);
    // The result of an export, by its name; unscripted exports succeed (LogoutServer2 with 1).
    void setResult(const std::string& name, int result);
    // The text an export hands out (also RepairServer's reply and CodeString's coded form;
    // for GetDefaultSettings the speed mode and the queue assist, "2 1").
    void setText(const std::string& name, std::string text);
    void setLastError(int category, int code, std::string message);
    // The question raised on the caller's thread inside LogoutServer2 (11), RestartServer (10)
    // and ResetTimeslotServer2 (13).
    void setPromptText(const std::string& name, std::string text);
    void setConnectScript(std::vector<ConnectStep> steps);
    // Runs inside the export named, after the call is recorded and before it answers.
    void onCall(const std::string& name, std::function<void()> hook);
    // Makes InitCoreLink forget the session, as CloseCoreLink does, without a call recorded.
    void reset();

    // ---- Raising callbacks
    // EventCallback from a thread of the fake's own; the future holds the answer.
    std::future<int> raiseEvent(int code, std::optional<std::string> data, int value1 = 0, int value2 = 0);
    std::future<int> raiseEventBytes(int code, std::vector<unsigned char> data, int value1 = 0, int value2 = 0);

    // ---- Inspection
    std::vector<Call> calls() const;
    std::vector<std::string> callNames() const;
    int count(const std::string& name) const;
    // The answers the callbacks gave inside an export (prompts, connection steps), in order.
    std::vector<int> answers(const std::string& name) const;
    bool initialised() const;
    // Waits (without serving any event loop) until the export was called `times` times.
    bool waitForCalls(const std::string& name, int times, int timeoutMs = 5000) const;

    // ---- CoreLinkApi
    int InitCoreLink(const char* channelCode, int interfaceVersion, const char* partner, const char* appKey,
                     int environment, int mode, const char* trunk, const char** tokenText,
                     unsigned int* tokenLength, EventCallback eventCallback,
                     OpenUrlCallback openUrlCallback) override;
    int CloseCoreLink(const char* token) override;
    void OVGetLastError(int* category, int* code, char* buffer, int bufferLength) override;
    int CodeString(const char* token, const char* text, const char** resultText, unsigned int* resultLength) override;
    int SetConnectParam(const char* token, int protocol, int frameRateCode, int bitrateMode, int hwDecode,
                        int extraValue, int spareValue, int displayMode) override;
    int ConnectServer(const char* token, const char* productCode, ConnectCallback callback, const char* unused,
                      int timeSlot) override;
    int DeQueue(const char* token) override;
    int ChangeToUsingFreeResource(const char* token, const char** resultText, unsigned int* resultLength) override;
    int CloseServer(const char* token) override;
    int LogoutServer2(const char* token, const char* productCode) override;
    int RestartServer(const char* token, const char* productCode) override;
    int ResetTimeslotServer2(const char* token, const char* productCode) override;
    int RepairRemoteServer(const char* token, const char* productCode) override;
    const char* RepairServer(const char* token, const char* productCode, int timeSlot) override;
    int SetLogoutTime(const char* token, int kind, int value) override;
    int GetLogoutTime(const char* token, const char** resultText) override;
    int SwitchTimeslotMode(const char* token, int switchType) override;
    int ChangeBitrate(const char* token, int bitrateMode) override;
    int ChangeDisplayMode(const char* token, int displayMode) override;
    int GetCurrentUsed(const char* token, const char** resultText, unsigned int* resultLength) override;
    int GetProductInUseService(const char* token, const char** resultText, unsigned int* resultLength) override;
    int GotoUrl(const char* token, const char* target) override;
    int GetIDCList2(const char* token, const char** resultText, unsigned int* resultLength,
                    const char* productCode) override;
    int IdcSpeedTest2(const char* token, const char** resultText, unsigned int* resultLength) override;
    int SetDefaultIdc2(const char* token, int selectIdc, int resid) override;
    int LoginApp(const char* token, const char* userName, const char* password, const char* unused1,
                 const char* unused2, const char* signToken, const char** resultText,
                 unsigned int* resultLength) override;
    int LogoutApp(const char* token) override;
    int GetMobileLoginVCode(const char* token, const char* mobile, int purpose, int proceed,
                            const char* smsType) override;
    int MobileLogin(const char* token, const char* mobile, const char* code, const char** resultText,
                    unsigned int* resultLength, char* password) override;
    int WechatQQLogin(const char* token, const char* unionId, int kind, const char* unused1, const char* unused2,
                      const char* accountData, const char** resultText, unsigned int* resultLength) override;
    int GetUserInfo(const char* token, const char** resultText, unsigned int* resultLength) override;
    int GetDefaultSettings(const char* token, int* speedMode, int* queueAssist) override;
    int SetQueueAssist(const char* token, int isOpen) override;
    int GetLastConnection(const char* token, const char* productCode, const char** resultText,
                          unsigned int* resultLength, int* resultFlag) override;
    int ClientForgotPasswordGetKey(const char* token, const char* mobile, const char* code, const char** resultText,
                                   unsigned int* resultLength) override;
    int ClientForgotPasswordResetPasswd(const char* token, const char* mobile, const char* password,
                                        const char* repeated, const char* key) override;
    int ClientQuestionAndFeedback(const char* token, int questionType, const char* contact,
                                  const char* description, int imageCount, const char** fileNames,
                                  const unsigned char** images, const int* imageSizes,
                                  const char* friendAuth) override;
    int GetBannerList(const char* token, const char* unused, int position, const char** resultText,
                      unsigned int* resultLength) override;
    int GetUserServiceStatus(const char* token, const char* productCode, const char** resultText,
                             unsigned int* resultLength) override;
    int GetRechargeStall(const char* token, const char** resultText, unsigned int* resultLength) override;
    int ChargeMoney2(const char* token, unsigned int amount, int type, int activityMode, const char** resultText,
                     unsigned int* resultLength) override;
    int CheckCharge(const char* token, const char* payCode) override;
    int CheckGift(const char* token, const char** resultText, unsigned int* resultLength) override;
    int GetProductList(const char* token, const char* serviceCode, const char* lastModifyTime,
                       const char** resultText, unsigned int* resultLength) override;
    int GetProductStatus(const char* token, const char** resultText, unsigned int* resultLength) override;
    int GetProductDetails(const char* token, const char* productCode, const char** resultText,
                          unsigned int* resultLength) override;

  private:
    // Records the call, checks the token, runs the hook; the scripted result, or -1 with the
    // token error. `defaultResult` is the result when none was scripted.
    int enter(const char* name, const char* token, std::vector<std::string> arguments, int defaultResult = 0);
    // Hands out the export's text when the result is 0 (the length without a NUL).
    void handOut(const std::string& name, int result, const char** text, unsigned int* length);
    // Raises the export's question on this thread; true when it was accepted.
    bool ask(const std::string& name, int code);
    std::future<int> raise(int code, std::vector<unsigned char> data, bool null, int value1, int value2);

    mutable std::mutex lock_;
    std::optional<std::string> token_{kToken};
    bool initialised_ = false;
    EventCallback events_ = nullptr;
    OpenUrlCallback openUrl_ = nullptr;
    std::map<std::string, int> results_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, std::string> handedOut_;
    std::map<std::string, std::string> prompts_;
    std::map<std::string, std::function<void()>> hooks_;
    std::map<std::string, std::vector<int>> answers_;
    std::vector<ConnectStep> connectScript_;
    int errorCategory_ = 0, errorCode_ = 0;
    std::string errorMessage_;
    std::vector<Call> calls_;
    std::vector<std::thread> threads_;
};
