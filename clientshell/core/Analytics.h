// Where the front end's usage events go. The program installs the reporter that feeds the
// maker's analytics tool (ActionSubmit); without it the records are kept in memory as that
// reporter would queue them (its bound of ten, oldest dropped), so tests see what would be sent.
#pragma once

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The sign-in record (astype 2, "login" true) of a sign-in result as CoreLink hands it out:
// the user's name, "phonenumber" and "nickname" (the record's "nickname" and "email"), the
// e-mail, membership, balance, growth and points, the numbers whole. Nothing when the text is
// no JSON object.
std::optional<QJsonObject> analyticsLoginRecord(const char* text, unsigned int length);
// The records: the start (astype 1), an event (astype 3) and the sign-out (astype 2).
QJsonObject analyticsStartRecord(const std::string& appKey, const std::string& partnerCode,
                                 const std::string& channel, bool firstStart, bool firstDay);
QJsonObject analyticsEventRecord(const std::string& name, const QJsonObject& data);
QJsonObject analyticsSignOutRecord();

class Analytics {
  public:
    virtual ~Analytics() = default;

    // Starts reporting; 0 on success, -1 when reporting stays off.
    virtual int startPipe() = 0;
    // Keeps the start record (astype 1) sent first on every connection to the tool.
    virtual void setStartRecord(const std::string& appKey, const std::string& partnerCode,
                                const std::string& channel, bool firstStart, bool firstDay) = 0;
    // An event record (astype 3) with its data object.
    virtual void uploadEvent(const std::string& name, const QJsonObject& data) = 0;
    // After every successful sign-in: queues analyticsLoginRecord of the result, if any,
    // while reporting is on.
    virtual void uploadLoginInfo(const char* text, unsigned int length) = 0;
    // The sign-in state record (astype 2); a sign-out queues {"astype": 2, "login": false},
    // a sign-in nothing here (its record carries the user and comes with the sign-in).
    virtual void uploadLoginState(bool signedIn) = 0;
    // At quit, once the last record was queued: gives what is queued up to `drainMs` to go out.
    virtual void finish(int drainMs) { (void)drainMs; }

    // The key-and-value forms: the data is {key: value}, also for an empty key (the events
    // without data carry {"": ""}, as the tool reads them). The Qt-text and 64-bit forms write
    // the debug line "uploadEvent" first, also while reporting is off.
    void uploadEvent(const std::string& name, const std::string& key, const std::string& value);
    void uploadEvent(const std::string& name, const std::string& key, const char* value) {
        uploadEvent(name, key, std::string(value));
    }
    void uploadEvent(const std::string& name, const std::string& key, const QString& value);
    void uploadEvent(const std::string& name, const std::string& key, int64_t value);
};

// Keeps the records in memory.
class RecordedAnalytics : public Analytics {
  public:
    int startPipe() override;
    void setStartRecord(const std::string& appKey, const std::string& partnerCode, const std::string& channel,
                        bool firstStart, bool firstDay) override;
    void uploadEvent(const std::string& name, const QJsonObject& data) override;
    void uploadLoginState(bool signedIn) override;
    using Analytics::uploadEvent;
    void uploadLoginInfo(const char* text, unsigned int length) override;

    QJsonObject startRecord() const;
    std::vector<QJsonObject> records() const;
    void clear();

  private:
    void keep(const QJsonObject& record);

    mutable std::mutex lock_;
    QJsonObject start_;
    std::deque<QJsonObject> queue_;
};

// The reporter every component uses. The program installs its own at start; tests may install
// theirs (null restores the in-memory default).
Analytics& analytics();
void installAnalytics(Analytics* reporter);
inline void setAnalyticsForTesting(Analytics* reporter) { installAnalytics(reporter); }
