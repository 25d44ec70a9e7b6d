/*
 * Checks a text the home page hands to the bridge against the bounds in BridgeRequest.h, and
 * builds the script that bounds what the page side of the web channel may send. readBridgeRequest
 * refuses in this order: the text's length, a key named twice, a parse error, then the sizes
 * inside "data". Each refusal returns nullopt and writes its reason only when a reason pointer is
 * given.
 */
#include "session/BridgeRequest.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include "core/JsonValue.h"

namespace {

// The bound is inclusive: a text of exactly kBridgeMaxFieldChars (2048) characters fits, and 2049
// does not.
bool fieldFits(const QJsonObject& object, const char* key) {
    return jsonvalue::textOf(object, key).size() <= kBridgeMaxFieldChars;
}

// Why the request's data is more than the program keeps; empty when it fits.
QString overBounds(const QJsonObject& data) {
    // The first of the three product fields that is too long names the refusal, and the service
    // table is then not looked at.
    for (const char* key : {"code", "name", "icon"}) {
        if (!fieldFits(data, key)) return QStringLiteral("its %1 is over %2 characters").arg(key).arg(kBridgeMaxFieldChars);
    }
    const QJsonObject services = data.value(QLatin1String("service_img_list")).toObject();
    // The count is checked before any member is read, so a table of 513 services is refused
    // without walking its members.
    if (services.size() > kBridgeMaxServices) {
        return QStringLiteral("%1 services listed, at most %2").arg(services.size()).arg(kBridgeMaxServices);
    }
    for (auto service = services.begin(); service != services.end(); ++service) {
        const QJsonObject member = service.value().toObject();
        // Each service's key, name and picture address are held to the same bound. The first one
        // over it ends the walk, and the reason does not say which service it was.
        if (service.key().size() > kBridgeMaxFieldChars || !fieldFits(member, "name") || !fieldFits(member, "img")) {
            return QStringLiteral("a service's text is over %1 characters").arg(kBridgeMaxFieldChars);
        }
    }
    return QString();
}

}  // namespace

std::optional<QJsonObject> readBridgeRequest(const QString& text, QString* why) {
    const auto refuse = [why](const QString& reason) -> std::optional<QJsonObject> {
        if (why) *why = reason;
        return std::nullopt;
    };
    // Length is tested on the QString before toUtf8, so an oversized text is never converted.
    if (text.size() > kBridgeMaxTextChars) {
        return refuse(QStringLiteral("a request of %1 characters refused, at most %2")
                          .arg(text.size())
                          .arg(kBridgeMaxTextChars));
    }
    QJsonParseError error{};
    // Qt's parser keeps memory, never given back, for each value it drops for a later one of the
    // same key: such a text is refused before Qt sees it.
    QString repeated;
    const QJsonDocument document = jsonvalue::fromJson(text.toUtf8(), &error, &repeated);
    // A repeated key is reported ahead of any parse error, because it is tested first.
    if (!repeated.isNull()) {
        return refuse(QStringLiteral("a request refused: the key \"%1\" named twice in an object").arg(repeated));
    }
    if (error.error != QJsonParseError::NoError) return refuse(QStringLiteral("json parse error!"));
    // For a JSON array, object() gives an empty object, so "data" is empty and overBounds finds
    // nothing to refuse.
    const QJsonObject request = document.object();
    const QString over = overBounds(request.value(QLatin1String("data")).toObject());
    if (!over.isEmpty()) return refuse(QStringLiteral("a request refused: ") + over);
    return request;
}

QString bridgeSendGuard() {
    // %1 becomes kBridgeMaxMessageChars, 2 × 131072 + 4096 = 266240. The script wraps send so that
    // a longer message is dropped with a console warning. It then pins send, and
    // window.qt.webChannelTransport, as non-writable and non-configurable. If no transport with a
    // send function exists yet, it changes nothing.
    return QStringLiteral(R"((function () {
    var limit = %1;
    var holder = window.qt;
    var transport = holder && holder.webChannelTransport;
    if (!transport || typeof transport.send !== 'function') return;
    var send = transport.send;
    var bounded = function (message) {
        var length = String(message).length;
        if (length > limit) {
            console.warn('home page bridge: a message of ' + length + ' characters not sent, at most ' + limit);
            return;
        }
        return send.call(transport, message);
    };
    var fixed = {value: bounded, writable: false, configurable: false, enumerable: false};
    Object.defineProperty(transport, 'send', fixed);
    try {
        Object.defineProperty(Object.getPrototypeOf(transport), 'send', fixed);
    } catch (e) {}
    Object.defineProperty(holder, 'webChannelTransport', {value: transport, writable: false, configurable: false});
})();)")
        .arg(kBridgeMaxMessageChars);
}
