#include "session/BridgeRequest.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <QJsonDocument>
#include <QJsonParseError>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/JsonValue.h"

namespace {

// The longest part of a repeated key the debug log shows.
constexpr int kKeyShown = 64;

// Finds a key named twice in one object, at any depth. Qt's parser keeps memory for every value
// it drops for a later one of the same key, and never gives it back: such a text is refused
// before Qt sees it. Numbers are left as their text, so none is too large to read here.
class RepeatedKey : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RepeatedKey> {
  public:
    bool StartObject() {
        open_.emplace_back();
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (open_.back().emplace(text, length).second) return true;
        repeated =
            QString::fromUtf8(text, static_cast<int>(std::min<rapidjson::SizeType>(length, kKeyShown)));
        return false;
    }
    bool EndObject(rapidjson::SizeType) {
        open_.pop_back();
        return true;
    }
    bool Default() { return true; }

    // The key found twice; null while none is.
    QString repeated;

  private:
    // The keys of each object open, outermost first.
    std::vector<std::unordered_set<std::string>> open_;
};

// Why the JSON text cannot be taken as it is: not JSON, or a key named twice in an object.
QString unreadable(const QByteArray& json) {
    RepeatedKey handler;
    rapidjson::MemoryStream stream(json.constData(), static_cast<size_t>(json.size()));
    rapidjson::Reader reader;
    if (!reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, handler)
             .IsError()) {
        return QString();
    }
    if (handler.repeated.isNull()) return QStringLiteral("json parse error!");
    return QStringLiteral("a request refused: the key \"%1\" named twice in an object").arg(handler.repeated);
}

bool fieldFits(const QJsonObject& object, const char* key) {
    return jsonvalue::textOf(object, key).size() <= kBridgeMaxFieldChars;
}

// Why the request's data is more than the program keeps; empty when it fits.
QString overBounds(const QJsonObject& data) {
    for (const char* key : {"code", "name", "icon"}) {
        if (!fieldFits(data, key)) return QStringLiteral("its %1 is over %2 characters").arg(key).arg(kBridgeMaxFieldChars);
    }
    const QJsonObject services = data.value(QLatin1String("service_img_list")).toObject();
    if (services.size() > kBridgeMaxServices) {
        return QStringLiteral("%1 services listed, at most %2").arg(services.size()).arg(kBridgeMaxServices);
    }
    for (auto service = services.begin(); service != services.end(); ++service) {
        const QJsonObject member = service.value().toObject();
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
    if (text.size() > kBridgeMaxTextChars) {
        return refuse(QStringLiteral("a request of %1 characters refused, at most %2")
                          .arg(text.size())
                          .arg(kBridgeMaxTextChars));
    }
    const QByteArray json = text.toUtf8();
    const QString notTaken = unreadable(json);
    if (!notTaken.isEmpty()) return refuse(notTaken);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) return refuse(QStringLiteral("json parse error!"));
    const QJsonObject request = document.object();
    const QString over = overBounds(request.value(QLatin1String("data")).toObject());
    if (!over.isEmpty()) return refuse(QStringLiteral("a request refused: ") + over);
    return request;
}

QString bridgeSendGuard() {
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
