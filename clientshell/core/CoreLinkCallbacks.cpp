/*
 * Turns CoreLink's C callbacks into calls of handlers looked up by message type in the two handler
 * registries. Each call's arguments are wrapped in a parameter struct, and the handler's result
 * becomes the callback's result. A type with no entry, or with an empty function, is answered with
 * 1 and no handler runs. The URL callback does not use a registry; it passes the address to the
 * application's event loop.
 */
#include "core/CoreLinkCallbacks.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QUrl>
#include <cstdio>

#include "corelink.h"

int msgCallback(int type, const void* data, int length, int value1, int value2) {
    qDebug("msgType: %d length: %d", type, length);
    auto* handlers = EventHandlers::instance();
    const auto found = handlers->find(type);
    if (found == handlers->end() || !found->second) {
        qDebug("%s%d", "未定义的消息类型:", type);
        return 1;
    }
    // The statistics sample arrives twice a second: it would drown everything else.
    if (type != EVENT_CODE_STATISTICS) qDebug("event %d: %d %d", type, value1, value2);
    if (type == EVENT_CODE_AUTO_BITRATE) qDebug("****************************************");
    Structure::_CB_PARAM_ parameter{data, length, value1, value2};
    return found->second(parameter);
}

int connCallback(int type, const char* text, int length) {
    qDebug("connType: %d", type);
    qDebug("connLength: %d", length);
    if (text && length > 0) {
        // Written by its length rather than as a C string, so the text is printed exactly as long
        // as CoreLink says, zero byte or not.
        std::fwrite(text, 1, static_cast<size_t>(length), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    auto* handlers = ConnectHandlers::instance();
    const auto found = handlers->find(type);
    if (found == handlers->end() || !found->second) {
        qDebug("%s%d", "未定义的消息类型:", type);
        return 1;
    }
    Structure::_CONN_CB_PARAM_ parameter{text, length};
    return found->second(parameter);
}

void openUrlCallback(const char* url) {
    if (url == nullptr) return;
    const QUrl address = QUrl::fromEncoded(QByteArray(url));
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    // Queued onto the thread the application object lives on, so the desktop call runs there even
    // when CoreLink calls from a worker; the lambda holds its own QUrl, so `url` is not read after
    // this returns.
    QMetaObject::invokeMethod(
        application, [address] { QDesktopServices::openUrl(address); }, Qt::QueuedConnection);
}
