/*
 * Builds the records sent to the tool and keeps the in-memory reporter used when none is
 * installed. analytics() returns the installed reporter, or this file's RecordedAnalytics while
 * the pointer is null. installAnalytics only stores the pointer, so the caller keeps its reporter
 * alive while it is installed. The key-and-value uploadEvent forms wrap their pair in a one-member
 * object and pass it to the virtual uploadEvent of the reporter they are called on.
 */
#include "core/Analytics.h"

#include <QDebug>
#include <QJsonValue>
#include <atomic>

#include "core/GlobalContext.h"
#include "core/JsonValue.h"

namespace {

// Equals ActionSubmit's default queueBound, so records() holds what that reporter would have
// queued.
constexpr size_t kQueueBound = 10;

RecordedAnalytics recorded;
std::atomic<Analytics*> installed{nullptr};

}  // namespace

void Analytics::uploadEvent(const std::string& name, const std::string& key, const std::string& value) {
    // No debug line here, unlike the two forms below.
    uploadEvent(name, QJsonObject{{QString::fromStdString(key), QString::fromStdString(value)}});
}

void Analytics::uploadEvent(const std::string& name, const std::string& key, const QString& value) {
    qDebug("uploadEvent %s %s", name.c_str(), key.c_str());
    uploadEvent(name, QJsonObject{{QString::fromStdString(key), value}});
}

void Analytics::uploadEvent(const std::string& name, const std::string& key, int64_t value) {
    qDebug("uploadEvent %s %s", name.c_str(), key.c_str());
    // The 64-bit value goes through jsonvalue::withWholeNumbers rather than a QJsonValue built
    // directly from the integer.
    uploadEvent(name, jsonvalue::withWholeNumbers(QJsonObject(), {{QString::fromStdString(key), value}}));
}

std::optional<QJsonObject> analyticsLoginRecord(const char* text, unsigned int length) {
    using namespace jsonvalue;
    const std::optional<QJsonObject> user = parseObject(text, static_cast<qsizetype>(length));
    // Text that parseObject rejects gives no record, so nothing is queued.
    if (!user) return std::nullopt;
    // The first object holds the text fields, the second the three counts; membershiplevel is
    // text, so a vipGrade of 3 gives "3".
    const QJsonObject data = withWholeNumbers(
        {
            {"uname", textOf(*user, "uname")},
            // The tool files these two as the service's sign-in record has always filled them.
            {"phonenumber", textOf(*user, "nickname")},
            {"nickname", textOf(*user, "email")},
            {"ismember", boolOf(*user, "preSell")},
            {"membershiplevel", QString::number(intOf(*user, "vipGrade"))},
            {"$email", textOf(*user, "email")},
        },
        {{"starshell", int64Of(*user, "ext")},
         {"newgrowthvalue", int64Of(*user, "growUpValue")},
         {"integral", int64Of(*user, "points")}});
    // Shares astype 2 with the sign-out record; "login" tells them apart.
    return QJsonObject{{"astype", 2}, {"login", true}, {"data", data}};
}

// Nothing is started, and the result is always success.
int RecordedAnalytics::startPipe() { return 0; }

QJsonObject analyticsStartRecord(const std::string& appKey, const std::string& partnerCode,
                                 const std::string& channel, bool firstStart, bool firstDay) {
    const QJsonObject data{
        {"appkey", QString::fromStdString(appKey)},
        {"partner_code", QString::fromStdString(partnerCode)},
        {"$channel", QString::fromStdString(channel)},
        {"$is_first_time", firstStart},
        {"$is_first_day", firstDay},
        {"$app_version", QString::fromStdString(GlobalContext::instance().clientVersion)},
    };
    return QJsonObject{{"astype", 1}, {"data", data}};
}

QJsonObject analyticsEventRecord(const std::string& name, const QJsonObject& data) {
    return QJsonObject{{"astype", 3}, {"ev_name", QString::fromStdString(name)}, {"data", data}};
}

QJsonObject analyticsSignOutRecord() { return QJsonObject{{"astype", 2}, {"login", false}}; }

void RecordedAnalytics::setStartRecord(const std::string& appKey, const std::string& partnerCode,
                                       const std::string& channel, bool firstStart, bool firstDay) {
    const QJsonObject record = analyticsStartRecord(appKey, partnerCode, channel, firstStart, firstDay);
    std::lock_guard<std::mutex> guard(lock_);
    start_ = record;
}

void RecordedAnalytics::uploadEvent(const std::string& name, const QJsonObject& data) {
    keep(analyticsEventRecord(name, data));
}

void RecordedAnalytics::uploadLoginState(bool signedIn) {
    if (!signedIn) keep(analyticsSignOutRecord());
}

void RecordedAnalytics::keep(const QJsonObject& record) {
    std::lock_guard<std::mutex> guard(lock_);
    // Example: with ten kept, the eleventh record drops the first, as ActionSubmit::pushRecord
    // does.
    if (queue_.size() == kQueueBound) queue_.pop_front();
    queue_.push_back(record);
}

void RecordedAnalytics::uploadLoginInfo(const char* text, unsigned int length) {
    // There is no enabled state here, so every parsed sign-in is kept.
    if (const std::optional<QJsonObject> record = analyticsLoginRecord(text, length)) keep(*record);
}

QJsonObject RecordedAnalytics::startRecord() const {
    std::lock_guard<std::mutex> guard(lock_);
    return start_;
}

std::vector<QJsonObject> RecordedAnalytics::records() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A copy, oldest first.
    return {queue_.begin(), queue_.end()};
}

void RecordedAnalytics::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    // Back to the empty start record a fresh reporter has.
    start_ = QJsonObject();
    queue_.clear();
}

Analytics& analytics() {
    Analytics* reporter = installed.load();
    // A null pointer falls back to the in-memory reporter.
    return reporter ? *reporter : recorded;
}

void installAnalytics(Analytics* reporter) { installed.store(reporter); }
