/*
 * Keeps the signed-in user's record behind a reader-writer lock and tells registered listeners
 * when it changes. Each setter replaces the record under the exclusive lock, releases the lock,
 * then emits a signal. Because that signal is connected to the object itself, the status or detail
 * listeners run on the object's thread. The single instance is made lazily and moved to the
 * application's thread. clear() resets the record but keeps its balance.
 */
#include "core/CurrentUser.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <mutex>

#include "core/JsonValue.h"

UserRecord UserRecord::fromJson(const QJsonObject& object) {
    using namespace jsonvalue;
    UserRecord user;
    user.userName = textOf(object, "uname").toStdString();
    user.avatar = textOf(object, "avatar").toStdString();
    user.vipGrade = intOf(object, "vipGrade");
    user.ext = intOf(object, "ext");
    user.points = intOf(object, "points");
    user.preSell = boolOf(object, "preSell");
    return user;
}

bool UserRecord::operator==(const UserRecord& other) const {
    return userName == other.userName && avatar == other.avatar && vipGrade == other.vipGrade &&
           ext == other.ext && points == other.points && preSell == other.preSell;
}

std::shared_ptr<CurrentUser> CurrentUser::getInstance() {
    static std::shared_mutex creation;
    static std::shared_ptr<CurrentUser> instance;
    {
        std::shared_lock<std::shared_mutex> reading(creation);
        // Once the instance exists, callers only share the lock and return here.
        if (instance) return instance;
    }
    std::unique_lock<std::shared_mutex> writing(creation);
    // Checked again: another caller may have made the instance between releasing the shared lock
    // and taking the exclusive one.
    if (!instance) {
        // Never destroyed: listeners of widgets that live to the end of the process hold it.
        instance = std::shared_ptr<CurrentUser>(new CurrentUser, [](CurrentUser*) {});
        if (QCoreApplication* application = QCoreApplication::instance()) {
            // Only done when an application exists; made before one, the instance stays on the
            // thread that created it.
            if (instance->thread() != application->thread()) instance->moveToThread(application->thread());
        }
    }
    return instance;
}

CurrentUser::CurrentUser() {
    // Automatic connections: a change made on a worker reaches the listeners queued, on the
    // GUI thread where this object lives.
    connect(this, &CurrentUser::SigStatusRefresh, this, [this] { runListeners(statusListeners_); });
    connect(this, &CurrentUser::SigInfoRefresh, this, [this] { runListeners(detailListeners_); });
}

bool CurrentUser::isLogin() const {
    std::shared_lock<std::shared_mutex> reading(lock_);
    return user_.signedIn();
}

UserRecord CurrentUser::record() const {
    std::shared_lock<std::shared_mutex> reading(lock_);
    return user_;
}

bool CurrentUser::preSell() const {
    std::shared_lock<std::shared_mutex> reading(lock_);
    return user_.preSell;
}

void CurrentUser::setUser(const UserRecord& user) {
    {
        std::unique_lock<std::shared_mutex> writing(lock_);
        user_ = user;
    }
    // Emitted after the lock's scope ends: when this runs on the GUI thread the listeners run
    // directly, and a listener reading the record would otherwise wait on a lock its own thread
    // holds.
    emit SigStatusRefresh();
}

bool CurrentUser::setUserFromJson(const char* text, unsigned int length) {
    const std::optional<QJsonObject> result = jsonvalue::parseObject(text, length);
    // Text that is not a JSON object leaves the record untouched and runs no listener.
    if (!result) {
        qDebug("sign-in result is no JSON object: the user is not set");
        return false;
    }
    setUser(UserRecord::fromJson(*result));
    return true;
}

void CurrentUser::setInfo(const UserRecord& user) {
    {
        std::unique_lock<std::shared_mutex> writing(lock_);
        user_ = user;
    }
    emit SigInfoRefresh();
}

void CurrentUser::clear() {
    {
        std::unique_lock<std::shared_mutex> writing(lock_);
        // The balance survives the reset: with ext 120, after clear() ext is still 120 while name
        // and avatar are empty, so signedIn() turns false.
        const int ext = user_.ext;
        user_ = UserRecord();
        user_.ext = ext;
    }
    emit SigStatusRefresh();
}

void CurrentUser::addListener(Listener listener) {
    std::unique_lock<std::shared_mutex> writing(statusListeners_.lock);
    statusListeners_.value.push_back(std::move(listener));
}

void CurrentUser::addDetailListener(Listener listener) {
    std::unique_lock<std::shared_mutex> writing(detailListeners_.lock);
    detailListeners_.value.push_back(std::move(listener));
}

void CurrentUser::runListeners(const _MT_SAFE_<std::vector<Listener>>& listeners) {
    // A copy: a listener that adds a listener must not wait for the list's lock.
    for (const Listener& listener : listeners.get()) {
        // Empty function objects in the list are skipped.
        if (listener) listener();
    }
}
