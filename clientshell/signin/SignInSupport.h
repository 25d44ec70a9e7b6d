// What the sign-in dialogs share: CoreLink's last error as its worker read it, the text a
// dialog shows for it, the hand-over of a worker's result to the GUI thread, and recording
// a user the service signed in.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <utility>

// OVGetLastError's record, read on the thread that made the failing call, right after it:
// another thread's export may replace it any moment later.
struct LastErrorText {
    int type = 0;
    int code = 0;
    QString message;  // converted from the local 8-bit code page
};
LastErrorText readLastError();

// What the dialogs show for a failure: the service's own words where the user can act on
// them, a fixed text for a missing token or the network, "登录失败" when nothing is said.
QString signInErrorText(const LastErrorText& error);

// The two dialog toasts, with the text shown as it is (a "%" in it is no format directive).
void showLoginToast(const QString& text);
void showBindToast(const QString& text);
// CoreLink's last error, as a worker read it, logged and shown in the sign-in toast.
void showLastError(const LastErrorText& error);

// Records the signed-in user from CoreLink's sign-in text and queues the sign-in's analytics
// record, then runs the signed-in hook. Runs on the GUI thread for every sign-in the service
// accepted (SMS code, password, saved, WeChat, QQ, a phone binding), also when its dialog has
// closed meanwhile: CoreLink has signed the user in either way. False when the text is no JSON
// object: no user is recorded then, and the hook runs all the same.
bool recordSignedInUser(const std::string& text);

// What runs after every sign-in the service accepted (the main window hooks the floating
// panel's products-in-use query in here); empty: nothing.
void setSignedInHook(std::function<void()> hook);

// Runs `finish` on the GUI thread with the target, when the target still exists by then.
// Called from workers: the target is only looked at on the GUI thread.
template <class Target, class Finish>
void deliverToGui(QPointer<Target> target, Finish finish) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target = std::move(target), finish = std::move(finish)]() mutable { finish(target.data()); },
        Qt::QueuedConnection);
}
