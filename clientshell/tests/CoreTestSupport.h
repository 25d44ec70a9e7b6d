// What the core's tests share: a wrapper started on the scripted CoreLink with the analytics
// records kept, and the event loop served until something happened.
#pragma once

#include <QCoreApplication>
#include <QJsonObject>
#include <QThread>
#include <string>
#include <utility>
#include <vector>

#include "FakeCoreLink.h"
#include "core/APIWrapper.h"
#include "core/Analytics.h"
#include "core/CurrentUser.h"

// Serves the GUI thread's events until the condition holds or about five seconds passed.
template <typename Condition>
bool ServeEventsUntil(Condition condition) {
    for (int i = 0; i < 2500 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(2);
    }
    return condition();
}

// Signs a user in or out of the front end's record, as a sign-in or sign-out does.
inline void setSignedIn(bool in) {
    if (!in) {
        CurrentUser::getInstance()->clear();
        return;
    }
    UserRecord user;
    user.userName = "ovuser";
    user.avatar = "https://img.test/ovuser.png";
    CurrentUser::getInstance()->setUser(user);
}

using CallList = std::vector<std::pair<std::string, std::vector<std::string>>>;
using EventList = std::vector<std::pair<std::string, QJsonObject>>;

class StartedCoreLink {
  public:
    // `wrapper` null: the process-wide one.
    explicit StartedCoreLink(APIWrapper* wrapper = nullptr) : installed_(fake) {
        setAnalyticsForTesting(&events);
        APIWrapper& used = wrapper ? *wrapper : *APIWrapper::instance();
        used.setDecoderLibraryForTesting("");
        started = used.init();
        skippedCalls_ = fake.calls().size();
        events.clear();
    }
    ~StartedCoreLink() { setAnalyticsForTesting(nullptr); }

    // The calls made since the start, with their arguments after the token.
    CallList calls() const {
        CallList list;
        const auto all = fake.calls();
        for (size_t i = skippedCalls_; i < all.size(); ++i) list.emplace_back(all[i].name, all[i].arguments);
        return list;
    }

    EventList sentEvents() const {
        EventList list;
        for (const QJsonObject& record : events.records()) {
            list.emplace_back(record.value("ev_name").toString().toStdString(), record.value("data").toObject());
        }
        return list;
    }

    FakeCoreLink fake;
    RecordedAnalytics events;
    bool started = false;

  private:
    FakeCoreLink::Installed installed_;
    size_t skippedCalls_ = 0;
};
