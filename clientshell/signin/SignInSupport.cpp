/*
 * Turns CoreLink's last error into the text the sign-in toasts show, and records each sign-in the
 * service accepted: the user from CoreLink's JSON text, then the analytics upload only when that
 * record took, then whatever hook setSignedInHook left, which a mutex guards.
 */
#include "signin/SignInSupport.h"

#include <QDebug>
#include <mutex>

#include "core/Analytics.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "widgets/Toast.h"

LastErrorText readLastError() {
    // One byte short of the buffer, so the message ends in a NUL whatever CoreLink writes.
    char buffer[1024] = {};
    LastErrorText error;
    coreLink().OVGetLastError(&error.type, &error.code, buffer, sizeof buffer - 1);
    error.message = QString::fromLocal8Bit(buffer);
    return error;
}

QString signInErrorText(const LastErrorText& error) {
    const QString& message = error.message;
    static const char* const kActionable[] = {"手机号未注册", "验证码无效", "手机格式不", "今日次数已用完",
                                              "获取验证码太频繁"};
    // The checks run in order, so the service's own words win over the error type: a type-2 error
    // saying "验证码无效，请重新获取" is shown as it is, while a type-2 error with any other words becomes
    // the network text.
    if (message == QStringLiteral("密码错误")) return message;
    for (const char* words : kActionable) {
        if (message.contains(QString::fromUtf8(words))) return message;
    }
    if (error.type == 4 && message.contains(QStringLiteral("令牌"))) {
        return QStringLiteral("程序初始化尚未完成，请稍后再试！");
    }
    if (error.type == 2) return QStringLiteral("网络错误，请稍后再试");
    if (!message.isEmpty()) return message;
    return QStringLiteral("登录失败");
}

void showLoginToast(const QString& text) { popupLoginMsg("%s", text.toLocal8Bit().constData()); }

void showBindToast(const QString& text) { popupBindMsg("%s", text.toLocal8Bit().constData()); }

void showLastError(const LastErrorText& error) {
    qDebug().noquote() << "*****************get error" << error.type << error.code << error.message;
    showLoginToast(signInErrorText(error));
}

namespace {

std::mutex hookLock;
std::function<void()> signedInHook;

}  // namespace

bool recordSignedInUser(const std::string& text) {
    const auto length = static_cast<unsigned int>(text.size());
    const bool recorded = CurrentUser::getInstance()->setUserFromJson(text.data(), length);
    if (recorded) analytics().uploadLoginInfo(text.data(), length);
    // The hook is copied under the lock and run outside it, so a hook that calls setSignedInHook
    // does not wait on the mutex it would already hold.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(hookLock);
        hook = signedInHook;
    }
    if (hook) hook();
    return recorded;
}

void setSignedInHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(hookLock);
    signedInHook = std::move(hook);
}
