/*
 * Stands in for CoreLink in the front end's tests: every export goes through enter, which records
 * the call, runs the test's hook, checks the session token and picks the scripted or default
 * result, and exports with a reply then pass their text through handOut. All scripting, records
 * and session state sit behind one mutex, which is released around every hook and callback so that
 * they may call back into the fake. Callbacks reach the front end in three ways: raise from
 * threads the fake owns and joins on destruction, ask on the caller's thread, and ConnectServer's
 * scripted steps. InitCoreLink must succeed first, or every other export fails with the token
 * error.
 */
#include "FakeCoreLink.h"

#include <chrono>
#include <cstring>
#include <sstream>

namespace {

// Records a null C string as "(null)", so a call's arguments show a null pointer apart from an
// empty string.
std::string Text(const char* value) { return value ? std::string(value) : std::string("(null)"); }

}  // namespace

FakeCoreLink::FakeCoreLink() = default;

FakeCoreLink::~FakeCoreLink() {
    // The threads are taken out under the lock and joined outside it: a raised event's callback
    // may call an export, whose enter takes the same lock, and joining while holding it would
    // deadlock.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(lock_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
}

void FakeCoreLink::setToken(std::optional<std::string> token) {
    std::lock_guard<std::mutex> guard(lock_);
    // Takes effect for the next InitCoreLink and for every later token check in enter; nullopt
    // makes each later export fail the check, since enter needs token_ set.
    token_ = std::move(token);
}

void FakeCoreLink::setResult(const std::string& name, int result) {
    std::lock_guard<std::mutex> guard(lock_);
    // For InitCoreLink only a non-zero result counts; any other export returns it in place of its
    // default once the token check passes.
    results_[name] = result;
}

void FakeCoreLink::setText(const std::string& name, std::string text) {
    std::lock_guard<std::mutex> guard(lock_);
    texts_[name] = std::move(text);
}

void FakeCoreLink::setLastError(int category, int code, std::string message) {
    std::lock_guard<std::mutex> guard(lock_);
    errorCategory_ = category;
    errorCode_ = code;
    errorMessage_ = std::move(message);
}

void FakeCoreLink::setPromptText(const std::string& name, std::string text) {
    std::lock_guard<std::mutex> guard(lock_);
    prompts_[name] = std::move(text);
}

void FakeCoreLink::setConnectScript(std::vector<ConnectStep> steps) {
    std::lock_guard<std::mutex> guard(lock_);
    connectScript_ = std::move(steps);
}

void FakeCoreLink::onCall(const std::string& name, std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(lock_);
    hooks_[name] = std::move(hook);
}

void FakeCoreLink::reset() {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the session flag is cleared; the callbacks kept from the last InitCoreLink stay until
    // the next one replaces them.
    initialised_ = false;
}

std::future<int> FakeCoreLink::raiseEvent(int code, std::optional<std::string> data, int value1, int value2) {
    // nullopt reaches the callback as a null pointer with length 0, while an empty string gives a
    // pointer to a lone NUL, also with length 0.
    const bool null = !data.has_value();
    std::vector<unsigned char> bytes;
    if (data) bytes.assign(data->begin(), data->end());
    return raise(code, std::move(bytes), null, value1, value2);
}

std::future<int> FakeCoreLink::raiseEventBytes(int code, std::vector<unsigned char> data, int value1, int value2) {
    return raise(code, std::move(data), false, value1, value2);
}

std::future<int> FakeCoreLink::raise(int code, std::vector<unsigned char> data, bool null, int value1, int value2) {
    // The promise is shared, so it outlives raise's frame and is set by whichever copy the thread
    // holds.
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> future = answer->get_future();
    std::lock_guard<std::mutex> guard(lock_);
    // The callback is read when the event is raised: before a successful InitCoreLink there is
    // none, and the future then holds 1 without anything being called.
    EventCallback callback = events_;
    threads_.emplace_back([=, data = std::move(data)]() mutable {
        // CoreLink's texts end in a NUL that the length leaves out.
        const int length = static_cast<int>(data.size());
        // The length is taken before the NUL is added: data "ab" gives length 2 and a buffer of
        // 'a', 'b', 0.
        data.push_back(0);
        answer->set_value(callback ? callback(code, null ? nullptr : data.data(), null ? 0 : length, value1, value2)
                                   : 1);
    });
    return future;
}

std::vector<FakeCoreLink::Call> FakeCoreLink::calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A copy, so the caller can walk it while exports keep recording on other threads.
    return calls_;
}

std::vector<std::string> FakeCoreLink::callNames() const {
    std::vector<std::string> names;
    for (const Call& call : calls()) names.push_back(call.name);
    return names;
}

int FakeCoreLink::count(const std::string& name) const {
    int times = 0;
    // Counts over one snapshot of the record; each matching name adds the bool's 1.
    for (const Call& call : calls()) times += call.name == name;
    return times;
}

std::vector<int> FakeCoreLink::answers(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = answers_.find(name);
    return found == answers_.end() ? std::vector<int>() : found->second;
}

bool FakeCoreLink::initialised() const {
    std::lock_guard<std::mutex> guard(lock_);
    return initialised_;
}

bool FakeCoreLink::waitForCalls(const std::string& name, int times, int timeoutMs) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 2 ms and checks the count before the clock, so a count reached just after the
    // deadline still gives true; with the default 5000 ms the loop gives up after about 2500
    // polls.
    while (count(name) < times) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int FakeCoreLink::enter(const char* name, const char* token, std::vector<std::string> arguments,
                        int defaultResult) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The call is recorded before the token is checked, so calls that fail the check show up
        // in calls() and count() too.
        calls_.push_back(Call{name, std::move(arguments), Text(token), std::this_thread::get_id()});
        const auto found = hooks_.find(name);
        if (found != hooks_.end()) hook = found->second;
    }
    // The hook runs with the lock released, so it may script results, raise events or call exports
    // of the fake without deadlocking.
    if (hook) hook();
    std::lock_guard<std::mutex> guard(lock_);
    // The token must be an open session's, non-null and equal by content to token_: a different
    // pointer with the same text passes, a null pointer or a closed session fails.
    if (!initialised_ || !token_ || token == nullptr || *token_ != token) {
        errorCategory_ = CORELINK_CAT_TOKEN;
        errorCode_ = CORELINK_ERR_TOKEN;
        errorMessage_ = "令牌验证失败";
        // Callers that stop on -1 cannot tell this from a scripted result of -1, which takes the
        // same early exits.
        return -1;
    }
    const auto scripted = results_.find(name);
    // With nothing scripted the export gets defaultResult: 0 for all but LogoutServer2, which
    // passes 1.
    return scripted == results_.end() ? defaultResult : scripted->second;
}

void FakeCoreLink::handOut(const std::string& name, int result, const char** text, unsigned int* length) {
    // Failed calls leave the caller's out-parameters as they were.
    if (result != 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    // A copy per export, valid until its next call, as CoreLink's buffers are.
    std::string& buffer = handedOut_[name];
    // An unscripted text is created empty here, so such an export hands out "" with length 0.
    buffer = texts_[name];
    if (text) *text = buffer.c_str();
    if (length) *length = static_cast<unsigned int>(buffer.size());
}

bool FakeCoreLink::ask(const std::string& name, int code) {
    EventCallback callback = nullptr;
    std::string question;
    {
        std::lock_guard<std::mutex> guard(lock_);
        callback = events_;
        const auto found = prompts_.find(name);
        // Without a scripted prompt the question is the export's name with a question mark,
        // "RestartServer?" for RestartServer.
        question = found == prompts_.end() ? name + "?" : found->second;
    }
    // The callback runs on the caller's thread with the lock released; with no callback registered
    // the answer is 1, which counts as declined.
    const int answer = callback ? callback(code, question.c_str(), static_cast<int>(question.size()), 0, 0) : 1;
    std::lock_guard<std::mutex> guard(lock_);
    // Each answer is kept in order per export, for answers() to read back.
    answers_[name].push_back(answer);
    return answer == 0;
}

// ---- The library frame

int FakeCoreLink::InitCoreLink(const char* channelCode, int interfaceVersion, const char* partner,
                               const char* appKey, int environment, int mode, const char* trunk,
                               const char** tokenText, unsigned int* tokenLength, EventCallback eventCallback,
                               OpenUrlCallback openUrlCallback) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Recorded with an empty token, since InitCoreLink takes none; the seven text and number
        // arguments appear in call order.
        calls_.push_back(Call{"InitCoreLink",
                              {Text(channelCode), std::to_string(interfaceVersion), Text(partner), Text(appKey),
                               std::to_string(environment), std::to_string(mode), Text(trunk)},
                              "",
                              std::this_thread::get_id()});
        const auto found = hooks_.find("InitCoreLink");
        if (found != hooks_.end()) hook = found->second;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> guard(lock_);
    // A second InitCoreLink without CloseCoreLink or reset between fails with -3 and the state
    // error, leaving the first session's callbacks in place.
    if (initialised_) {
        errorCategory_ = CORELINK_CAT_LOCAL;
        errorCode_ = CORELINK_ERR_STATE;
        errorMessage_ = "已经初始化";
        return -3;
    }
    const auto scripted = results_.find("InitCoreLink");
    // A scripted failure is returned before the arguments are checked and leaves the fake
    // uninitialised; a scripted 0 falls through to the normal checks.
    if (scripted != results_.end() && scripted->second != 0) return scripted->second;
    // A wrong interface version or a missing callback fails with -1 without touching the
    // last-error record.
    if (interfaceVersion != CORELINK_VERSION || !eventCallback || !openUrlCallback) return -1;
    initialised_ = true;
    events_ = eventCallback;
    openUrl_ = openUrlCallback;
    *tokenText = token_ ? token_->c_str() : nullptr;
    *tokenLength = token_ ? static_cast<unsigned int>(token_->size()) : 0;
    return 0;
}

int FakeCoreLink::CloseCoreLink(const char* token) {
    const int result = enter("CloseCoreLink", token, {});
    if (result == 0) {
        std::lock_guard<std::mutex> guard(lock_);
        // Only a successful close ends the session; a failed token check leaves it open.
        initialised_ = false;
    }
    return result;
}

void FakeCoreLink::OVGetLastError(int* category, int* code, char* buffer, int bufferLength) {
    // Reads the last-error record without recording a call or checking any token.
    std::lock_guard<std::mutex> guard(lock_);
    if (category) *category = errorCategory_;
    if (code) *code = errorCode_;
    if (buffer && bufferLength > 0) {
        // Truncates to fit and always ends with a NUL: a buffer of 4 bytes takes the first 3 bytes
        // of the message.
        const size_t copied = std::min(errorMessage_.size(), static_cast<size_t>(bufferLength - 1));
        std::memcpy(buffer, errorMessage_.data(), copied);
        buffer[copied] = 0;
    }
}

int FakeCoreLink::CodeString(const char* token, const char* text, const char** resultText,
                             unsigned int* resultLength) {
    const int result = enter("CodeString", token, {Text(text)});
    if (result == 0) {
        bool scripted = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            scripted = texts_.count("CodeString") != 0;
            // The default coded form goes under a separate key, "abc" giving "coded(abc)"; writing
            // it under "CodeString" would make every later call look scripted.
            if (!scripted) texts_["CodeString@default"] = "coded(" + Text(text) + ")";
        }
        handOut(scripted ? "CodeString" : "CodeString@default", result, resultText, resultLength);
    }
    return result;
}

// ---- Session and connection

int FakeCoreLink::SetConnectParam(const char* token, int protocol, int frameRateCode, int bitrateMode,
                                  int hwDecode, int extraValue, int spareValue, int displayMode) {
    // Only records the seven numbers and returns the token check's or scripted result.
    return enter("SetConnectParam", token,
                 {std::to_string(protocol), std::to_string(frameRateCode), std::to_string(bitrateMode),
                  std::to_string(hwDecode), std::to_string(extraValue), std::to_string(spareValue),
                  std::to_string(displayMode)});
}

int FakeCoreLink::ConnectServer(const char* token, const char* productCode, ConnectCallback callback,
                                const char* unused, int timeSlot) {
    const int result = enter("ConnectServer", token, {Text(productCode), Text(unused), std::to_string(timeSlot)});
    // Any result but -1 plays the script, a scripted failure included; that result is returned
    // when the script runs to its end.
    if (result == -1) return result;
    std::vector<ConnectStep> steps;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The script is copied out, so the callback may replace it, or call exports, while the
        // steps run unlocked.
        steps = connectScript_;
    }
    for (const ConnectStep& step : steps) {
        // A step's own length wins over its text's, so a test can hand the front end a length that
        // does not match the text.
        const int length = step.length.value_or(step.text ? static_cast<int>(step.text->size()) : 0);
        const int answer = callback ? callback(step.code, step.text ? step.text->c_str() : nullptr, length) : 1;
        {
            std::lock_guard<std::mutex> guard(lock_);
            answers_["ConnectServer"].push_back(answer);
        }
        // A declined question ends the call with 0 at once, whatever result was scripted, and the
        // steps after it are not played; answers to steps that are not questions never end it.
        if (step.question && answer != 0) return 0;
    }
    return result;
}

int FakeCoreLink::DeQueue(const char* token) { return enter("DeQueue", token, {}); }

int FakeCoreLink::ChangeToUsingFreeResource(const char* token, const char** resultText,
                                            unsigned int* resultLength) {
    const int result = enter("ChangeToUsingFreeResource", token, {});
    handOut("ChangeToUsingFreeResource", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::CloseServer(const char* token) { return enter("CloseServer", token, {}); }

int FakeCoreLink::LogoutServer2(const char* token, const char* productCode) {
    // The default of 1 is what an accepted confirmation returns.
    const int result = enter("LogoutServer2", token, {Text(productCode)}, 1);
    if (result == -1) return result;
    // A declined question turns the result into 0; an accepted one keeps 1 or the scripted result.
    return ask("LogoutServer2", EVENT_CODE_CONFIRM_LOGOUT) ? result : 0;
}

int FakeCoreLink::RestartServer(const char* token, const char* productCode) {
    const int result = enter("RestartServer", token, {Text(productCode)});
    if (result == -1) return result;
    // Same pattern as LogoutServer2, but an accepted question keeps 0 unless a result was
    // scripted.
    return ask("RestartServer", EVENT_CODE_CONFIRM_RESTART) ? result : 0;
}

int FakeCoreLink::ResetTimeslotServer2(const char* token, const char* productCode) {
    const int result = enter("ResetTimeslotServer2", token, {Text(productCode)});
    if (result == -1) return result;
    // Same pattern, with the reset confirmation's event code.
    return ask("ResetTimeslotServer2", EVENT_CODE_CONFIRM_RESET) ? result : 0;
}

int FakeCoreLink::RepairRemoteServer(const char* token, const char* productCode) {
    return enter("RepairRemoteServer", token, {Text(productCode)});
}

const char* FakeCoreLink::RepairServer(const char* token, const char* productCode, int timeSlot) {
    const int result = enter("RepairServer", token, {Text(productCode), std::to_string(timeSlot)});
    // The reply is returned directly: "" on any failure, the token error included, otherwise the
    // scripted text, valid until the next RepairServer.
    const char* text = "";
    handOut("RepairServer", result, &text, nullptr);
    return text;
}

int FakeCoreLink::SetLogoutTime(const char* token, int kind, int value) {
    return enter("SetLogoutTime", token, {std::to_string(kind), std::to_string(value)});
}

int FakeCoreLink::GetLogoutTime(const char* token, const char** resultText) {
    const int result = enter("GetLogoutTime", token, {});
    // Hands out the text without a length, as this export has no length parameter.
    handOut("GetLogoutTime", result, resultText, nullptr);
    return result;
}

int FakeCoreLink::SwitchTimeslotMode(const char* token, int switchType) {
    return enter("SwitchTimeslotMode", token, {std::to_string(switchType)});
}

int FakeCoreLink::ChangeBitrate(const char* token, int bitrateMode) {
    return enter("ChangeBitrate", token, {std::to_string(bitrateMode)});
}

int FakeCoreLink::ChangeDisplayMode(const char* token, int displayMode) {
    return enter("ChangeDisplayMode", token, {std::to_string(displayMode)});
}

int FakeCoreLink::GetCurrentUsed(const char* token, const char** resultText, unsigned int* resultLength) {
    const int result = enter("GetCurrentUsed", token, {});
    handOut("GetCurrentUsed", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::GetProductInUseService(const char* token, const char** resultText, unsigned int* resultLength) {
    const int result = enter("GetProductInUseService", token, {});
    handOut("GetProductInUseService", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::GotoUrl(const char* token, const char* target) {
    const int result = enter("GotoUrl", token, {Text(target)});
    // A failed call does not open anything.
    if (result != 0) return result;
    OpenUrlCallback open = nullptr;
    std::string address;
    {
        std::lock_guard<std::mutex> guard(lock_);
        open = openUrl_;
        const auto found = texts_.find("GotoUrl");
        // A scripted text replaces the requested target, so a test can check what the front end
        // opens without trusting its own argument.
        address = found == texts_.end() ? Text(target) : found->second;
    }
    // The URL callback runs on the caller's thread, with the lock released.
    if (open) open(address.c_str());
    return result;
}

int FakeCoreLink::GetIDCList2(const char* token, const char** resultText, unsigned int* resultLength,
                              const char* productCode) {
    const int result = enter("GetIDCList2", token, {Text(productCode)});
    handOut("GetIDCList2", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::IdcSpeedTest2(const char* token, const char** resultText, unsigned int* resultLength) {
    const int result = enter("IdcSpeedTest2", token, {});
    handOut("IdcSpeedTest2", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::SetDefaultIdc2(const char* token, int selectIdc, int resid) {
    return enter("SetDefaultIdc2", token, {std::to_string(selectIdc), std::to_string(resid)});
}

// ---- Account and catalogue

int FakeCoreLink::LoginApp(const char* token, const char* userName, const char* password, const char* unused1,
                           const char* unused2, const char* signToken, const char** resultText,
                           unsigned int* resultLength) {
    const int result =
        enter("LoginApp", token, {Text(userName), Text(password), Text(unused1), Text(unused2), Text(signToken)});
    handOut("LoginApp", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::LogoutApp(const char* token) { return enter("LogoutApp", token, {}); }

int FakeCoreLink::GetMobileLoginVCode(const char* token, const char* mobile, int purpose, int proceed,
                                      const char* smsType) {
    return enter("GetMobileLoginVCode", token,
                 {Text(mobile), std::to_string(purpose), std::to_string(proceed), Text(smsType)});
}

int FakeCoreLink::MobileLogin(const char* token, const char* mobile, const char* code, const char** resultText,
                              unsigned int* resultLength, char* password) {
    const int result = enter("MobileLogin", token, {Text(mobile), Text(code)});
    handOut("MobileLogin", result, resultText, resultLength);
    if (result == 0 && password) {
        std::lock_guard<std::mutex> guard(lock_);
        const std::string& saved = texts_["MobileLogin.password"];
        // Copies the scripted "MobileLogin.password" text, truncated to
        // CORELINK_PASSWORD_BUFFER_SIZE - 1 bytes plus a NUL, so the caller's buffer must hold
        // that many; with nothing scripted an empty string is written.
        const size_t copied = std::min(saved.size(), static_cast<size_t>(CORELINK_PASSWORD_BUFFER_SIZE - 1));
        std::memcpy(password, saved.data(), copied);
        password[copied] = 0;
    }
    return result;
}

int FakeCoreLink::WechatQQLogin(const char* token, const char* unionId, int kind, const char* unused1,
                                const char* unused2, const char* accountData, const char** resultText,
                                unsigned int* resultLength) {
    const int result = enter("WechatQQLogin", token,
                             {Text(unionId), std::to_string(kind), Text(unused1), Text(unused2), Text(accountData)});
    handOut("WechatQQLogin", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::GetUserInfo(const char* token, const char** resultText, unsigned int* resultLength) {
    const int result = enter("GetUserInfo", token, {});
    handOut("GetUserInfo", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::GetDefaultSettings(const char* token, int* speedMode, int* queueAssist) {
    const int result = enter("GetDefaultSettings", token, {});
    if (result == 0) {
        int speed = 0;
        int assist = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Reads two integers from the scripted text: "2 1" gives speed 2 and assist 1, and an
            // empty or unreadable text leaves both at 0.
            std::istringstream(texts_["GetDefaultSettings"]) >> speed >> assist;
        }
        if (speedMode) *speedMode = speed;
        if (queueAssist) *queueAssist = assist;
    }
    return result;
}

int FakeCoreLink::SetQueueAssist(const char* token, int isOpen) {
    return enter("SetQueueAssist", token, {std::to_string(isOpen)});
}

int FakeCoreLink::GetLastConnection(const char* token, const char* productCode, const char** resultText,
                                    unsigned int* resultLength, int* resultFlag) {
    const int result = enter("GetLastConnection", token, {Text(productCode)});
    handOut("GetLastConnection", result, resultText, resultLength);
    // On success the flag is always reported as 0.
    if (result == 0 && resultFlag) *resultFlag = 0;
    return result;
}

int FakeCoreLink::ClientForgotPasswordGetKey(const char* token, const char* mobile, const char* code,
                                             const char** resultText, unsigned int* resultLength) {
    const int result = enter("ClientForgotPasswordGetKey", token, {Text(mobile), Text(code)});
    handOut("ClientForgotPasswordGetKey", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::ClientForgotPasswordResetPasswd(const char* token, const char* mobile, const char* password,
                                                  const char* repeated, const char* key) {
    return enter("ClientForgotPasswordResetPasswd", token, {Text(mobile), Text(password), Text(repeated), Text(key)});
}

int FakeCoreLink::ClientQuestionAndFeedback(const char* token, int questionType, const char* contact,
                                            const char* description, int imageCount, const char** fileNames,
                                            const unsigned char**, const int* imageSizes, const char* friendAuth) {
    std::vector<std::string> arguments{std::to_string(questionType), Text(contact), Text(description),
                                       std::to_string(imageCount)};
    // The image bytes are never read; each image is recorded as its file name and size,
    // "a.png:120", and none are recorded when either array is null.
    for (int i = 0; fileNames && imageSizes && i < imageCount; ++i) {
        arguments.push_back(Text(fileNames[i]) + ":" + std::to_string(imageSizes[i]));
    }
    // friendAuth always comes last, after any image entries.
    arguments.push_back(Text(friendAuth));
    return enter("ClientQuestionAndFeedback", token, std::move(arguments));
}

int FakeCoreLink::GetBannerList(const char* token, const char* unused, int position, const char** resultText,
                                unsigned int* resultLength) {
    const int result = enter("GetBannerList", token, {Text(unused), std::to_string(position)});
    handOut("GetBannerList", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::GetUserServiceStatus(const char* token, const char* productCode, const char** resultText,
                                       unsigned int* resultLength) {
    const int result = enter("GetUserServiceStatus", token, {Text(productCode)});
    handOut("GetUserServiceStatus", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::GetRechargeStall(const char* token, const char** resultText, unsigned int* resultLength) {
    const int result = enter("GetRechargeStall", token, {});
    handOut("GetRechargeStall", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::ChargeMoney2(const char* token, unsigned int amount, int type, int activityMode,
                               const char** resultText, unsigned int* resultLength) {
    // The amount is recorded as unsigned text, so a large amount is not shown negative.
    const int result =
        enter("ChargeMoney2", token, {std::to_string(amount), std::to_string(type), std::to_string(activityMode)});
    handOut("ChargeMoney2", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::CheckCharge(const char* token, const char* payCode) {
    return enter("CheckCharge", token, {Text(payCode)});
}

int FakeCoreLink::CheckGift(const char* token, const char** resultText, unsigned int* resultLength) {
    const int result = enter("CheckGift", token, {});
    handOut("CheckGift", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::GetProductList(const char* token, const char* serviceCode, const char* lastModifyTime,
                                 const char** resultText, unsigned int* resultLength) {
    // Both texts are recorded as given, null ones as "(null)".
    const int result = enter("GetProductList", token, {Text(serviceCode), Text(lastModifyTime)});
    handOut("GetProductList", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::GetProductStatus(const char* token, const char** resultText, unsigned int* resultLength) {
    const int result = enter("GetProductStatus", token, {});
    handOut("GetProductStatus", result, resultText, resultLength);
    return result;
}

int FakeCoreLink::GetProductDetails(const char* token, const char* productCode, const char** resultText,
                                    unsigned int* resultLength) {
    // Hands out the scripted details only on success, like every other export with a reply.
    const int result = enter("GetProductDetails", token, {Text(productCode)});
    handOut("GetProductDetails", result, resultText, resultLength);
    return result;
}
