// A text the home page hands the bridge (`requestFromClient`). Whatever the text, reading it may
// not crash, and a request taken holds nothing beyond the bridge's bounds: every text the
// program reads of it fits, and its service table lists no more than it may.
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/JsonValue.h"
#include "session/BridgeRequest.h"

namespace {

void checkFits(const QJsonObject& object, const char* key) {
    if (jsonvalue::textOf(object, key).size() > kBridgeMaxFieldChars) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString why;
    const std::optional<QJsonObject> request = readBridgeRequest(text, &why);
    if (!request) {
        if (why.isEmpty()) std::abort();
        return 0;
    }
    if (text.size() > kBridgeMaxTextChars) std::abort();
    const QJsonObject asked = request->value(QLatin1String("data")).toObject();
    jsonvalue::intOf(asked, "id");
    for (const char* key : {"code", "name", "icon"}) checkFits(asked, key);
    const QJsonObject services = asked.value(QLatin1String("service_img_list")).toObject();
    if (services.size() > kBridgeMaxServices) std::abort();
    for (auto service = services.begin(); service != services.end(); ++service) {
        if (service.key().size() > kBridgeMaxFieldChars) std::abort();
        checkFits(service.value().toObject(), "name");
        checkFits(service.value().toObject(), "img");
    }
    return 0;
}
