// ClientShell's holder of the CoreLink session token, and the CoreLink calls that come with
// something more: an analytics event, a fixed argument, a second export called first, a
// debug trace. Each operation blocks its caller's thread as the export does.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <string>

#include "core/GlobalContext.h"
#include "corelink.h"

// What a worker hands to the GUI thread: a copy of CoreLink's text, its length and the
// export's result.
struct WorkerResult {
    std::string text;
    unsigned int length = 0;
    int result = 0;
};

// The streaming settings every connect request passes to SetConnectParam.
struct ConnectSettings {
    int protocol = 1;  // 1 "UDP", or 4
    int frameRate = 0;
    int bitrateMode = 0;
    int hwDecode = 0;
};

class APIWrapper {
  public:
    // The process-wide wrapper, made on first use and never destroyed.
    static std::shared_ptr<APIWrapper> instance();

    // Deployment values; a test may make wrappers of its own.
    APIWrapper();

    // The session token: empty until init() succeeded, then never changed.
    std::string token() const { return token_.get(); }
    uint64_t initClock() const { return initClock_; }
    const std::string& appKey() const { return appKey_; }
    const std::string& partnerCode() const { return partnerCode_; }
    // Written by the start-up worker before CoreLink starts.
    const std::string& channel() const { return channel_; }
    // CoreLink's last-error message when init() failed.
    const std::string& initError() const { return initError_; }

    // Reads the channel, starts analytics and initialises CoreLink; true when it handed out a
    // token.
    bool init();
    // Takes the channel text from the decoder library beside the program, when it yields one.
    void loadChannel();
    void startAnalytics();

    int LoginApp(const std::string& account, const std::string& password, WorkerResult* record);
    void WechatQQLogin(const std::string& unionId, const QByteArray& accountData, const std::string& first,
                       const std::string& second, WorkerResult* record);
    void ClientForgotPasswordGetKey(const std::string& mobile, const std::string& code, WorkerResult* record);
    int ClientForgotPasswordResetPasswd(const std::string& mobile, const std::string& password,
                                        const std::string& repeated, const std::string& key);
    int ConnectServer(const std::string& productCode, ConnectCallback callback, const std::string& text,
                      int flag);
    int ChangeBitrate(int quality);
    int LogoutServer2(const std::string& productCode, const std::string& position);
    int RepairRemoteServer(const std::string& productCode);
    int ResetTimeslotServer2(const std::string& productCode);
    int RestartServer(const std::string& productCode, const std::string& position);
    int SetLogoutTime(int kind, int value);
    int SetQueueAssist(bool on);
    // Records the end of the run and closes CoreLink once every runDetached job has finished.
    // It waits for those jobs, which may wait for the user's answer on a prompt: never call it
    // on the GUI thread (quitClient runs it on a thread of its own).
    void CloseCoreLink();

    void setDecoderLibraryForTesting(const std::string& path) { decoderLibrary_ = path; }

  private:
    PublishedText token_;
    uint64_t initClock_ = 0;
    const std::string appKey_;
    const std::string partnerCode_;
    std::string channel_;
    std::string initError_;
    std::string decoderLibrary_;
};

// A connection on the caller's thread: SetConnectParam with `settings`, then ConnectServer for
// the product with connCallback; a refusal is reported as "connecting_error" when asked to.
void connectWith(const std::string& productCode, const ConnectSettings& settings, bool reportFailure);

// The thread bodies that reconnect a session: after the return-to-session button, and after
// the user took a free resource offered while queued.
void reconnectThread(const std::string& productCode, const ConnectSettings& settings);
void freeResConnectThread(const std::string& productCode, const ConnectSettings& settings);

// A token as the logs may show it.
std::string maskedToken(const std::string& token);
