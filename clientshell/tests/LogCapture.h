// Collects every log line of the program, from any thread, while it lives.
#pragma once

#include <QString>
#include <QtGlobal>
#include <mutex>

class LogCapture {
  public:
    // Clears first, so a capture starts empty; the text is static, so every capture shares it, and
    // the handler it replaces is kept for the destructor.
    LogCapture() {
        clear();
        previous_ = qInstallMessageHandler(&LogCapture::keep);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static QString all() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    static bool holds(const QString& part) { return all().contains(part); }
    static void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.clear();
    }

  private:
    // Runs on whichever thread logs, under the lock that all and clear take; it ignores type and
    // context, ends each line with a newline, and never passes lines to the previous handler.
    static void keep(QtMsgType, const QMessageLogContext&, const QString& line) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_ += line + '\n';
    }
    static inline std::mutex lock_;
    static inline QString lines_;
    QtMessageHandler previous_;
};
