/*
 * Helpers the prompt handlers share. They turn CoreLink's raw bytes into strings, cut UTF-8 text
 * without splitting a character, and build message-box requests and put them to the user through
 * the "alert" action. They also open the queue dialog from a prompt job that keeps its own copy of
 * the text.
 */
#include "session/PromptSupport.h"

#include <QDebug>
#include <cstring>

#include "core/Analytics.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/PromptJobs.h"

namespace prompts {

std::string messageText(const void* data, int length) {
    if (!data || length <= 0) return std::string();
    const auto* text = static_cast<const char*>(data);
    // The copy stops at the first NUL within length: "ab\0cd" with length 5 gives "ab", and with
    // no NUL all 5 bytes are kept.
    const void* end = std::memchr(text, 0, static_cast<size_t>(length));
    return std::string(text, end ? static_cast<const char*>(end) - text : length);
}

std::string cutAtCharacter(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    // text.size() exceeds limit here, so text[end] is valid. Example: limit 4 over "ab" followed
    // by a three-byte character at bytes 2 to 4 starts at byte 4, steps back over bytes 4 and 3,
    // and keeps "ab".
    size_t end = limit;
    // A continuation byte (10xxxxxx) at the cut belongs to a character that began before it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

_MSGBOX_PARAM_ request(const std::string& text, int buttons, int defaultButton) {
    _MSGBOX_PARAM_ param;
    param.text = text.c_str();
    param.buttons = buttons;
    param.defaultButton = defaultButton;
    return param;
}

void styleAsRecharge(_BUTTON_PARAM_& button) {
    button.caption = QStringLiteral("去充值");
    button.background = "#ff8400";
    button.hoverBackground = "#ff6000";
}

int ask(_MSGBOX_PARAM_& request) {
    // Nobody answered: a "no", and no button's work is done.
    if (!runAction(actions::kAlert, &request)) return 1;
    // The chosen callback runs on the asking thread after the alert has returned, and
    // request.result is read only after it.
    request.runChosenCallback();
    return request.result;
}

void sendConnectAction(int result) {
    analytics().uploadEvent("connect_action", "connect_action", result == 0 ? "1" : "0");
}

void startQueueDialog(const std::string& text, bool logJoined) {
    runAction(actions::kConnectInQueue);
    // The job owns its cut copy, since the caller's string may be gone when the job runs;
    // param.text points into that copy, which lives as long as the job.
    runPromptJob([copy = cutAtCharacter(text, kCopiedTextLimit), logJoined] {
        _MSGBOX_PARAM_ param;
        param.text = copy.c_str();
        param.result = -1;
        if (logJoined) qDebug("queue success: %s", copy.c_str());
        runAction(actions::kShowQueueDialog, &param);
    });
}

}  // namespace prompts
