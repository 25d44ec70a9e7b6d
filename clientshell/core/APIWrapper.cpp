/*
 * Wraps CoreLink's exports around one session token. instance() makes a single shared wrapper, and
 * init() must run before anything else: it loads the channel from a library beside the program,
 * starts analytics and calls InitCoreLink, then publishes the returned token to both the wrapper
 * and GlobalContext. Every later operation reads that token, calls its export, and some also send
 * an analytics event or a log line. The free functions at the end connect on the caller's thread
 * through the shared instance. CloseCoreLink takes GlobalContext's worker lock exclusively before
 * closing.
 */
#include "core/APIWrapper.h"

#include <dlfcn.h>

#include <QDebug>
#include <QJsonObject>
#include <cstring>
#include <mutex>
#include <thread>

#include "ciphers/AesCipher.h"
#include "core/Analytics.h"
#include "core/CoreLinkApi.h"
#include "core/CoreLinkCallbacks.h"
#include "core/Deployment.h"
#include "platform/Clock.h"
#include "platform/Process.h"

namespace {

constexpr int kInterfaceVersion = CORELINK_VERSION;  // 634
constexpr int kProductionEnvironment = 1;
constexpr int kOwnAppMode = 1;

// A null C string becomes an empty string, so no std::string is ever built from null.
std::string text(const char* value) { return value ? std::string(value) : std::string(); }

}  // namespace

// Logs only the length: a 32-character token shows as "(32 characters)", and an empty one as
// "(none)".
std::string maskedToken(const std::string& token) {
    return token.empty() ? "(none)" : "(" + std::to_string(token.size()) + " characters)";
}

// The mutex serialises the first creation so two threads cannot each make a wrapper. The static
// shared_ptr keeps that wrapper alive, and every caller gets a copy of it.
std::shared_ptr<APIWrapper> APIWrapper::instance() {
    static std::mutex creation;
    static std::shared_ptr<APIWrapper> wrapper;
    std::lock_guard<std::mutex> guard(creation);
    if (!wrapper) wrapper = std::make_shared<APIWrapper>();
    return wrapper;
}

// The decoder library's path comes from platform::ProgramBeside, given an address inside this
// program and the library's file name.
APIWrapper::APIWrapper()
    : appKey_(Deployment::current().appKey),
      partnerCode_(Deployment::current().partnerCode),
      decoderLibrary_(platform::ProgramBeside(reinterpret_cast<const void*>(&APIWrapper::instance),
                                              "libovpc_xdsn.so")) {}

// The clock is read first, so CloseCoreLink's duration counts from here. The channel must be
// loaded before startAnalytics records it and before InitCoreLink receives it.
bool APIWrapper::init() {
    initClock_ = platform::MonotonicMs();
    loadChannel();
    startAnalytics();

    const char* token = nullptr;
    unsigned int length = 0;
    const int result = coreLink().InitCoreLink(channel_.c_str(), kInterfaceVersion, partnerCode_.c_str(),
                                               appKey_.c_str(), kProductionEnvironment, kOwnAppMode, "", &token,
                                               &length, msgCallback, openUrlCallback);
    // Success needs both a zero result and a token. The token is copied into one string, and that
    // copy is published to both holders.
    if (result == 0 && token != nullptr) {
        const std::string handedOut(token);
        token_.publish(handedOut);
        GlobalContext::instance().token.publish(handedOut);
        qDebug("***************************token: %s", maskedToken(handedOut).c_str());
        return true;
    }
    // One byte short of the buffer, so the message ends in a NUL whatever CoreLink writes.
    char message[1024] = {};
    int category = 0, code = 0;
    coreLink().OVGetLastError(&category, &code, message, sizeof message - 1);
    // Kept for initError(). On this path the token stays empty.
    initError_ = message;
    qDebug("slotGetLastError %d %d %s", category, code, message);
    return false;
}

// Each step that fails returns early and leaves channel_ empty: the key is refused, the library
// does not load, "get" is missing or returns null, or the blob does not decipher.
void APIWrapper::loadChannel() {
    AesCipher cipher;
    if (!cipher.setKey(Deployment::current().channelKey)) return;
    // By absolute path only: a library found on the search path could be anybody's.
    void* library = decoderLibrary_.empty() ? nullptr : dlopen(decoderLibrary_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qDebug("decoder library not loaded: the channel stays empty");
        return;
    }
    // Kept loaded: the blob lives in the library.
    using Get = const unsigned char* (*)();
    // dlsym gives null for a missing symbol, and the check below keeps it from being called.
    const auto get = reinterpret_cast<Get>(dlsym(library, "get"));
    const unsigned char* blob = get ? get() : nullptr;
    if (!blob) {
        qDebug("decoder library has no blob: the channel stays empty");
        return;
    }
    // The blob starts with a 4-byte length in host byte order, followed by that many enciphered
    // bytes. On a little-endian host, the bytes 10 00 00 00 give 16. memcpy reads the length
    // without assuming alignment.
    uint32_t length = 0;
    std::memcpy(&length, blob, sizeof length);
    const uint8_t* plain = nullptr;
    const int64_t plainLength = cipher.decrypt(blob + sizeof length, length, &plain);
    // A result of zero or below counts as failure.
    if (plainLength > 0) {
        // The copy goes by length, so bytes after a NUL are kept.
        channel_.assign(reinterpret_cast<const char*>(plain), static_cast<size_t>(plainLength));
    } else {
        qDebug("decoder library's blob does not decipher: the channel stays empty");
    }
}

void APIWrapper::startAnalytics() {
    Analytics& reporter = analytics();
    // The pipe is started before the start record and the "$startup" event are handed to the
    // reporter.
    reporter.startPipe();
    const GlobalContext& context = GlobalContext::instance();
    reporter.setStartRecord(appKey_, partnerCode_, channel_, context.isFirstStart, context.isFirstDay);
    reporter.uploadEvent("$startup", std::string(), std::string());
}

// The password is coded with the session token before LoginApp is called. A zero result without a
// coded pointer becomes -1, so callers see a failure. Every path that has a record stores the
// result in it.
int APIWrapper::LoginApp(const std::string& account, const std::string& password, WorkerResult* record) {
    const std::string token = token_.get();
    const char* coded = nullptr;
    unsigned int codedLength = 0;
    int result = coreLink().CodeString(token.c_str(), password.c_str(), &coded, &codedLength);
    // Without its coded form the password must not go out at all.
    if (result == 0 && coded != nullptr) {
        const std::string codedPassword(coded, codedLength);
        const char* reply = nullptr;
        unsigned int replyLength = 0;
        result = coreLink().LoginApp(token.c_str(), account.c_str(), codedPassword.c_str(), "", "", "", &reply,
                                     &replyLength);
        if (record) {
            // Text is copied only when the call succeeded and gave a reply. The length is copied
            // even on failure.
            record->text = result == 0 && reply ? std::string(reply, replyLength) : std::string();
            record->length = replyLength;
        }
    } else if (result == 0) {
        result = -1;
    }
    if (record) record->result = result;
    return result;
}

// The third argument to the export is always 4. The record is filled the same way as in LoginApp.
void APIWrapper::WechatQQLogin(const std::string& unionId, const QByteArray& accountData, const std::string& first,
                               const std::string& second, WorkerResult* record) {
    // The open account's id names a person: the log says only whether one was given.
    qDebug("unid: %s", unionId.empty() ? "(none)" : "(given)");
    const std::string token = token_.get();
    const char* reply = nullptr;
    unsigned int length = 0;
    const int result = coreLink().WechatQQLogin(token.c_str(), unionId.c_str(), 4, first.c_str(), second.c_str(),
                                                accountData.constData(), &reply, &length);
    qDebug("token: %s", maskedToken(token).c_str());
    if (record) {
        record->text = result == 0 && reply ? std::string(reply, length) : std::string();
        record->length = length;
        record->result = result;
    }
}

// On success the key text is copied out by length. On failure it stays empty, but the length and
// result are still recorded.
void APIWrapper::ClientForgotPasswordGetKey(const std::string& mobile, const std::string& code,
                                            WorkerResult* record) {
    const std::string token = token_.get();
    const char* key = nullptr;
    unsigned int length = 0;
    const int result = coreLink().ClientForgotPasswordGetKey(token.c_str(), mobile.c_str(), code.c_str(), &key, &length);
    qDebug("********************ret...... %d", result);
    if (record) {
        record->text = result == 0 && key ? std::string(key, length) : std::string();
        record->length = length;
        record->result = result;
    }
}

int APIWrapper::ClientForgotPasswordResetPasswd(const std::string& mobile, const std::string& password,
                                                const std::string& repeated, const std::string& key) {
    const std::string token = token_.get();
    const int result = coreLink().ClientForgotPasswordResetPasswd(token.c_str(), mobile.c_str(), password.c_str(),
                                                                  repeated.c_str(), key.c_str());
    qDebug("********************ret...... %d", result);
    return result;
}

// Logs the product code and the text in full, then passes every argument through unchanged.
int APIWrapper::ConnectServer(const std::string& productCode, ConnectCallback callback, const std::string& text,
                              int flag) {
    qDebug("pppppp60 %s %s", productCode.c_str(), text.c_str());
    const std::string token = token_.get();
    return coreLink().ConnectServer(token.c_str(), productCode.c_str(), callback, text.c_str(), flag);
}

int APIWrapper::ChangeBitrate(int quality) {
    const std::string token = token_.get();
    const int result = coreLink().ChangeBitrate(token.c_str(), quality);
    // The event reports 4 - quality, so quality 1 reports "3". It is sent whatever the export
    // returned.
    analytics().uploadEvent("PC_control_panel_quality", "control_panel_quality_result", std::to_string(4 - quality));
    return result;
}

int APIWrapper::LogoutServer2(const std::string& productCode, const std::string& position) {
    qDebug("*********11001");
    const std::string token = token_.get();
    const int result = coreLink().LogoutServer2(token.c_str(), productCode.c_str());
    qDebug("*********11001.1  %d", result);
    // The event is sent after the export, whether or not the export succeeded.
    analytics().uploadEvent("service_logout",
                            QJsonObject{{"product_code", QString::fromStdString(productCode)},
                                        {"service_logout_event_position", QString::fromStdString(position)}});
    qDebug("*********11002");
    return result;
}

int APIWrapper::RepairRemoteServer(const std::string& productCode) {
    const std::string token = token_.get();
    const int result = coreLink().RepairRemoteServer(token.c_str(), productCode.c_str());
    // The event reports "-1" for any negative result and "0" otherwise, including positive
    // results.
    analytics().uploadEvent("repair", QJsonObject{{"product_code", QString::fromStdString(productCode)},
                                                  {"serverIp", "0"},
                                                  {"idc", "0"},
                                                  {"result", result < 0 ? "-1" : "0"}});
    return result;
}

int APIWrapper::ResetTimeslotServer2(const std::string& productCode) {
    const std::string token = token_.get();
    const int result = coreLink().ResetTimeslotServer2(token.c_str(), productCode.c_str());
    analytics().uploadEvent("reset", "product_code", productCode);
    return result;
}

// The server address is looked up only when position is "2" and GetLastConnection succeeds.
// Otherwise it reports "0", and a null address also becomes an empty string through text().
int APIWrapper::RestartServer(const std::string& productCode, const std::string& position) {
    const std::string token = token_.get();
    const int result = coreLink().RestartServer(token.c_str(), productCode.c_str());
    std::string serverIp = "0";
    if (position == "2") {
        const char* address = nullptr;
        unsigned int length = 0;
        int flag = 0;
        if (coreLink().GetLastConnection(token.c_str(), productCode.c_str(), &address, &length, &flag) == 0) {
            serverIp = text(address);
        }
    }
    analytics().uploadEvent("restart", QJsonObject{{"restart_event_position", QString::fromStdString(position)},
                                                   {"product_code", QString::fromStdString(productCode)},
                                                   {"serverIp", QString::fromStdString(serverIp)},
                                                   {"idc", "0"}});
    return result;
}

int APIWrapper::SetLogoutTime(int kind, int value) {
    const std::string token = token_.get();
    const int result = coreLink().SetLogoutTime(token.c_str(), kind, value);
    // The event reports kind + 1, so kind 0 reports "1". The value itself is not reported.
    analytics().uploadEvent("PC_timed_shutdown_result", "timed_shutdown_result", std::to_string(kind + 1));
    return result;
}

int APIWrapper::SetQueueAssist(bool on) {
    // The event is sent before the export, so it is recorded even if the export fails.
    analytics().uploadEvent("PC_setting_queue_assist_action", "setting_queue_assist_action", on ? "1" : "0");
    const std::string token = token_.get();
    return coreLink().SetQueueAssist(token.c_str(), on ? 1 : 0);
}

void APIWrapper::CloseCoreLink() {
    // The exclusive lock waits until every holder of the shared lock has released it, and no new
    // holder gets in until this function returns.
    std::unique_lock<std::shared_mutex> exclusive(GlobalContext::instance().workerLock);
    // If init() never ran, initClock_ is 0 and the duration is the raw monotonic reading.
    const int64_t duration = static_cast<int64_t>(platform::MonotonicMs() - initClock_);
    analytics().uploadEvent("$end", "$duration", duration);
    const std::string token = token_.get();
    // The lambda captures token by reference, which stays valid because join waits before token
    // leaves scope.
    std::thread closing([&token] { coreLink().CloseCoreLink(token.c_str()); });
    closing.join();
}

void connectWith(const std::string& productCode, const ConnectSettings& settings, bool reportFailure) {
    const std::shared_ptr<APIWrapper> wrapper = APIWrapper::instance();
    const std::string token = wrapper->token();
    // The parameters have to be set before ConnectServer. The last three arguments are always 0, 0
    // and 2.
    coreLink().SetConnectParam(token.c_str(), settings.protocol, settings.frameRate, settings.bitrateMode,
                               settings.hwDecode, 0, 0, 2);
    const int result = wrapper->ConnectServer(productCode, connCallback, "", 0);
    if (result < 0 && reportFailure) {
        int category = 0, code = 0;
        // Only the code is needed, so no message buffer is given.
        coreLink().OVGetLastError(&category, &code, nullptr, 0);
        analytics().uploadEvent("connecting_error", QJsonObject{{"errorCode", QString::number(code)},
                                                                {"product_code", QString::fromStdString(productCode)},
                                                                {"serverIp", "0"},
                                                                {"idc", "0"}});
    }
}

void reconnectThread(const std::string& productCode, const ConnectSettings& settings) {
    // The "connect" event comes before the attempt, and a failed attempt is reported.
    analytics().uploadEvent("connect", std::string(), std::string());
    qDebug("reconnect %s", productCode.c_str());
    connectWith(productCode, settings, true);
}

void freeResConnectThread(const std::string& productCode, const ConnectSettings& settings) {
    const std::string token = APIWrapper::instance()->token();
    const char* text = nullptr;
    unsigned int length = 0;
    // Switches to the free resource first and ignores its text output. A failed connection after
    // this is not reported.
    coreLink().ChangeToUsingFreeResource(token.c_str(), &text, &length);
    connectWith(productCode, settings, false);
}
