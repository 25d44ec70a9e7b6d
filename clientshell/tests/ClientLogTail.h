// What the file log "ovpc_.log" said from a point of a test on, read from its console echo: the
// file is opened once per process, in whatever folder was current then.
#pragma once

#include <QString>

#include <gtest/gtest.h>

#include "core/ClientLog.h"

class ClientLogTail {
  public:
    ClientLogTail() {
        ClientLog::instance();  // its welcome line is not ours
        testing::internal::CaptureStdout();
    }
    ~ClientLogTail() { text(); }
    ClientLogTail(const ClientLogTail&) = delete;
    ClientLogTail& operator=(const ClientLogTail&) = delete;

    // Everything up to the first call; one tail listens at a time.
    QString text() {
        if (listening_) {
            listening_ = false;
            text_ = QString::fromStdString(testing::internal::GetCapturedStdout());
        }
        return text_;
    }
    int count(const QString& line) { return text().count(line); }

  private:
    bool listening_ = true;
    QString text_;
};
