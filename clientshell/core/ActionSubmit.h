// The analytics reporter: usage records go to the maker's analytics tool, a program beside
// ClientShell that reads them from the per-user pipe "\\.\pipe\OVClientShell_Analysis".
//
// Producers only append to a short queue (the oldest record goes when it is full); one writer
// thread sends the start record after every connection, then one queued record a second. The
// writer never holds the queue's lock while it writes, so a tool that stops reading stalls the
// writer alone. At quit the writer gets a bounded time to send what is queued, "$end" included.
#pragma once

#include <sys/types.h>

#include <QJsonObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Analytics.h"
#include "platform/NamedPipe.h"

// The bytes of one frame: the 8-byte header (tag 0x0AD1 little-endian, two zero bytes, the
// JSON length as u32 little-endian) and the record as compact JSON.
struct AnalyticsFrame {
    std::vector<uint8_t> header;
    QByteArray json;
};
AnalyticsFrame analyticsFrame(const QJsonObject& record);

class ActionSubmit : public Analytics {
  public:
    static constexpr char kPipeName[] = "\\\\.\\pipe\\OVClientShell_Analysis";
    static constexpr char kToolName[] = "OVAPM";

    struct Settings {
        std::string pipeName = kPipeName;
        std::string toolPath;  // absolute; empty: reporting stays off
        size_t queueBound = 10;
        int pauseMs = 1000;  // between two queued records
    };

    // The process-wide reporter: the tool beside the program.
    static std::shared_ptr<ActionSubmit> instance();

    explicit ActionSubmit(Settings settings);
    ~ActionSubmit() override;
    ActionSubmit(const ActionSubmit&) = delete;
    ActionSubmit& operator=(const ActionSubmit&) = delete;

    int startPipe() override;
    void setStartRecord(const std::string& appKey, const std::string& partnerCode, const std::string& channel,
                        bool firstStart, bool firstDay) override;
    void uploadEvent(const std::string& name, const QJsonObject& data) override;
    using Analytics::uploadEvent;
    void uploadLoginState(bool signedIn) override;
    void uploadLoginInfo(const char* text, unsigned int length) override;
    void finish(int drainMs) override;

    // Appends a record, dropping the oldest when the queue is full.
    void pushRecord(const QJsonObject& record);

    bool enabled() const { return enabled_.load(); }
    std::vector<QJsonObject> queued() const;
    QJsonObject startRecord() const;
    // The tool's process while one runs; 0 otherwise.
    pid_t toolProcess() const { return tool_.load(); }

  private:
    struct Entry {
        uint64_t sequence;
        QJsonObject record;
    };

    void writer();
    bool connect();
    bool writeFrame(const QJsonObject& record);
    // The pace between two records, none at quit while records wait; true when stopping.
    bool pauseBetweenRecords();
    void disconnect();
    // Starts the tool unless the last one still runs; false when it cannot be started.
    bool startTool();

    const Settings settings_;
    std::atomic<bool> enabled_{false};
    std::atomic<pid_t> tool_{0};

    mutable std::mutex queueLock_;
    std::deque<Entry> queue_;
    uint64_t nextSequence_ = 0;
    QJsonObject startRecord_;

    // The writer's own: the pipe while nobody is connected, then the connection.
    std::unique_ptr<platform::PipeServer> server_;
    std::unique_ptr<platform::PipeConnection> connection_;
    platform::PipeCancel stop_;
    platform::PipeCancel hurry_;  // set at quit: no more pauses between records
    std::condition_variable drained_;  // the queue became empty
    std::mutex writerLock_;  // guards starting and joining the writer
    std::thread writer_;
};
