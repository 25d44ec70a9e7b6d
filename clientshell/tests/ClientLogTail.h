// What the file log "ovpc_.log" (in the working folder) got from a point of a test on.
#pragma once

#include <QFile>
#include <QString>

#include "core/ClientLog.h"

class ClientLogTail {
  public:
    ClientLogTail() {
        ClientLog::instance();  // the first use starts the file afresh: not under our feet
        start_ = QFile(QStringLiteral("ovpc_.log")).size();
    }
    QString text() const {
        QFile file(QStringLiteral("ovpc_.log"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        file.seek(start_);
        return QString::fromUtf8(file.readAll());
    }
    int count(const QString& line) const { return text().count(line); }

  private:
    qint64 start_ = 0;
};
