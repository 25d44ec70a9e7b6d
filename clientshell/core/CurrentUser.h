// The signed-in user as the front end knows it, and who wants to hear when that changes.
// Sign-in results set it, the user card's refresh updates it, the sign-out and a refused
// token clear it; everything that depends on the signed-in state registers a listener
// instead of polling.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/MtSafe.h"

// The six values of the user record the front end keeps.
struct UserRecord {
    std::string userName;  // "uname"
    std::string avatar;    // "avatar", an image address
    int vipGrade = 0;      // "vipGrade"
    int ext = 0;           // "ext", the balance in 星贝
    int points = 0;        // "points"
    bool preSell = false;  // "preSell"

    // Reads the six keys of a sign-in result or of the user details, whatever JSON type
    // carries each; a missing key reads as empty, 0 or false.
    static UserRecord fromJson(const QJsonObject& object);
    // A user is signed in when both the name and the avatar address are known.
    bool signedIn() const { return !userName.empty() && !avatar.empty(); }
    bool operator==(const UserRecord& other) const;
};

class CurrentUser : public QObject {
    Q_OBJECT

  public:
    using Listener = std::function<void()>;

    // The one object of the process, made on first use. It always lives on the GUI thread, so
    // listeners run there whichever thread made it or changes it.
    static std::shared_ptr<CurrentUser> getInstance();

    bool isLogin() const;
    // Kept for callers that want the test said to be under the lock: every read takes it.
    bool isLoginLocked() const { return isLogin(); }
    // A copy of the record, read whole under the lock.
    UserRecord record() const;
    bool preSell() const;

    // A sign-in: the status listeners run.
    void setUser(const UserRecord& user);
    // A sign-in result as CoreLink hands it out; the text is read before this returns. False,
    // and nothing changed, when it is no JSON object.
    bool setUserFromJson(const char* text, unsigned int length);
    // A refresh of the details: the detail listeners run.
    void setInfo(const UserRecord& user);
    // The sign-out: name, avatar, grade, points and the pre-sale flag are emptied; the
    // balance keeps its value. The status listeners run.
    void clear();

    // Listeners run on the GUI thread, in the order they were added, after the record's lock
    // was released: a listener may read the record and add listeners of its own.
    void addListener(Listener listener);
    void addDetailListener(Listener listener);

  signals:
    void SigStatusRefresh();
    void SigInfoRefresh();

  private:
    CurrentUser();
    static void runListeners(const _MT_SAFE_<std::vector<Listener>>& listeners);

    mutable std::shared_mutex lock_;
    UserRecord user_;
    _MT_SAFE_<std::vector<Listener>> statusListeners_;
    _MT_SAFE_<std::vector<Listener>> detailListeners_;
};
