#include "core/Analytics.h"

#include <QJsonValue>
#include <atomic>

#include "core/GlobalContext.h"

namespace {

constexpr size_t kQueueBound = 10;

RecordedAnalytics recorded;
std::atomic<Analytics*> installed{nullptr};

}  // namespace

void Analytics::uploadEvent(const std::string& name, const std::string& key, const std::string& value) {
    uploadEvent(name, QJsonObject{{QString::fromStdString(key), QString::fromStdString(value)}});
}

void Analytics::uploadEvent(const std::string& name, const std::string& key, int64_t value) {
    uploadEvent(name, QJsonObject{{QString::fromStdString(key), static_cast<qint64>(value)}});
}

int RecordedAnalytics::startPipe() { return 0; }

void RecordedAnalytics::setStartRecord(const std::string& appKey, const std::string& partnerCode,
                                       const std::string& channel, bool firstStart, bool firstDay) {
    const QJsonObject data{
        {"appkey", QString::fromStdString(appKey)},
        {"partner_code", QString::fromStdString(partnerCode)},
        {"$channel", QString::fromStdString(channel)},
        {"$is_first_time", firstStart},
        {"$is_first_day", firstDay},
        {"$app_version", QString::fromStdString(GlobalContext::instance().clientVersion)},
    };
    std::lock_guard<std::mutex> guard(lock_);
    start_ = QJsonObject{{"astype", 1}, {"data", data}};
}

void RecordedAnalytics::uploadEvent(const std::string& name, const QJsonObject& data) {
    std::lock_guard<std::mutex> guard(lock_);
    if (queue_.size() == kQueueBound) queue_.pop_front();
    queue_.push_back(QJsonObject{{"astype", 3}, {"ev_name", QString::fromStdString(name)}, {"data", data}});
}

QJsonObject RecordedAnalytics::startRecord() const {
    std::lock_guard<std::mutex> guard(lock_);
    return start_;
}

std::vector<QJsonObject> RecordedAnalytics::records() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {queue_.begin(), queue_.end()};
}

void RecordedAnalytics::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    start_ = QJsonObject();
    queue_.clear();
}

Analytics& analytics() {
    Analytics* reporter = installed.load();
    return reporter ? *reporter : recorded;
}

void setAnalyticsForTesting(Analytics* reporter) { installed.store(reporter); }
