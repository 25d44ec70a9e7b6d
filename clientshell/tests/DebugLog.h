// The debug log (qDebug and its sisters) while a DebugLog lives, for the tests of the lines the
// program writes there.
#pragma once

#include <QString>
#include <QtGlobal>
#include <mutex>

class DebugLog {
  public:
    DebugLog() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.clear();
        }
        previous_ = qInstallMessageHandler(&DebugLog::keep);
    }
    ~DebugLog() { qInstallMessageHandler(previous_); }
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    // Every line so far, each ended by a line feed.
    static QString text() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

  private:
    static void keep(QtMsgType, const QMessageLogContext&, const QString& line) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_ += line + QLatin1Char('\n');
    }
    static inline std::mutex lock_;
    static inline QString lines_;
    QtMessageHandler previous_ = nullptr;
};
