/*
 * Turns a product-info reply into the compact JSON request for the agent, and picks the agent's
 * WebSocket address from another answer. productInfoForm builds the form that asks for the
 * product's details. encipherForAgent and decipherFromAgent wrap messages with the AES cipher
 * under the given key, carried as base64 text.
 */
#include "core/RepairRequest.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "ciphers/AesCipher.h"
#include "core/JsonValue.h"

using jsonvalue::textOf;

namespace {

// Texts that hold a decimal number; anything else is 0, as the agent has always been sent.
int decimalOf(const QJsonValue& value) {
    bool ok = false;
    // Only texts count: " 42 " gives 42, "4a" gives 0, and a JSON number 42 also gives 0, since
    // toString() of a number is empty.
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? number : 0;
}

QJsonObject gameOf(const QJsonObject& game) {
    QJsonObject data;
    // Keys are renamed as they are copied. A key missing from the game is left out rather than
    // written empty.
    if (game.contains(QLatin1String("g_mark"))) data.insert(QStringLiteral("gcode"), decimalOf(game.value(QLatin1String("g_mark"))));
    const std::pair<const char*, const char*> texts[] = {
        {"gamename", "g_name"},          {"gexec", "g_path"},          {"preexec", "g_path_pre"},
        {"gWinTitle", "g_window_title"}, {"gWinClass", "g_window_class"}, {"processname", "process_name"},
        {"updateversion", "version"},
    };
    for (const auto& [to, from] : texts) {
        if (game.contains(QLatin1String(from))) data.insert(QLatin1String(to), textOf(game, from));
    }
    if (game.contains(QLatin1String("start_mode"))) {
        data.insert(QStringLiteral("startmode"), decimalOf(game.value(QLatin1String("start_mode"))));
    }
    // The agent only needs to know there is one; the key itself stays with the service.
    if (game.contains(QLatin1String("app_key"))) data.insert(QStringLiteral("app_key"), QStringLiteral("pc desktop"));
    return data;
}

}  // namespace

std::optional<QByteArray> repairRequestFromProductInfo(const QByteArray& reply, QString* error) {
    QJsonParseError parsed{};
    const QJsonDocument document = jsonvalue::fromJson(reply, &parsed);
    // A reply that is not JSON fails here with the parser's text. One that parses but has no
    // object "data" fails just below.
    if (parsed.error != QJsonParseError::NoError) {
        if (error) *error = QStringLiteral("repairGame gamedata json err:") + parsed.errorString();
        return std::nullopt;
    }
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (!document.isObject() || !data.isObject()) {
        if (error) *error = QStringLiteral("repairGame get gamedata json  member err");
        return std::nullopt;
    }
    const QJsonObject product = data.toObject();
    QJsonObject content;
    const QJsonValue extra = product.value(QLatin1String("extra_configure"));
    // The background picture is copied only when extra_configure is an object that holds it.
    if (extra.isObject() && extra.toObject().contains(QLatin1String("server_background_pic"))) {
        content.insert(QStringLiteral("deskbg"), textOf(extra.toObject(), "server_background_pic"));
    }
    if (product.contains(QLatin1String("service_type"))) {
        content.insert(QStringLiteral("version"), jsonvalue::intOf(product, "service_type"));
    }
    // "type" 5 is written whether or not a game follows.
    content.insert(QStringLiteral("type"), 5);
    const QJsonArray games = product.value(QLatin1String("gameList")).toArray();
    // Only the first entry of gameList is used. An empty list, or a first entry that is not an
    // object, leaves out "data".
    if (!games.isEmpty() && games.first().isObject()) content.insert(QStringLiteral("data"), gameOf(games.first().toObject()));
    const QJsonObject request{{QStringLiteral("content"), content}, {QStringLiteral("type"), QStringLiteral("gameData_pc")}};
    // The result has the shape {"content":{...},"type":"gameData_pc"}, compact, with keys in
    // QJsonObject's sorted order.
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QUrl repairAgentUrl(const QByteArray& answer) {
    const std::optional<QJsonObject> root = jsonvalue::parseObject(answer);
    if (!root) return {};
    const QJsonArray machines = root->value(QLatin1String("data")).toObject().value(QLatin1String("ser_data")).toArray();
    // Only the first machine of data.ser_data is tried; the others are ignored even when the first
    // is unusable.
    if (machines.isEmpty() || !machines.first().isObject()) return {};
    const QJsonObject machine = machines.first().toObject();
    if (!machine.contains(QLatin1String("ip")) || !machine.contains(QLatin1String("spare_port"))) return {};
    // The address goes into a URL: only a plain IPv4 address may, never a host or a path.
    const QString ip = textOf(machine, "ip");
    const QHostAddress address(ip);
    const int port = jsonvalue::intOf(machine, "spare_port", 0);
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.toString() != ip || port < 1 || port > 65535) {
        return {};
    }
    return QUrl(QStringLiteral("ws://%1:%2").arg(ip).arg(port));
}

QByteArray productInfoForm(const QString& productCode) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("op_type"), QStringLiteral("get_productsInfo"));
    form.addQueryItem(QStringLiteral("product_code"), productCode);
    form.addQueryItem(QStringLiteral("source"), QStringLiteral("2"));
    // A code's own "&" or "=" must not start a field of its own.
    return form.query(QUrl::FullyEncoded).replace("+", "%2B").toUtf8();
}

QString encipherForAgent(const QByteArray& plain, const std::string& key) {
    AesCipher cipher;
    // The result is empty text when the key is refused or encryption yields no bytes. Otherwise it
    // is the cipher's base64 of the enciphered bytes, read as Latin-1.
    if (!cipher.setKey(key)) return {};
    const uint8_t* enciphered = nullptr;
    const uint64_t length = cipher.encrypt(plain.constData(), static_cast<uint64_t>(plain.size()), &enciphered);
    if (length == 0) return {};
    const char* text = nullptr;
    const uint64_t textLength = cipher.base64Encode(enciphered, length, &text);
    return QString::fromLatin1(text, static_cast<int>(textLength));
}

AgentAnswer decipherFromAgent(const QString& message, const std::string& key) {
    AesCipher cipher;
    const QByteArray text = message.toLatin1();
    const uint8_t* bytes = nullptr;
    const uint64_t length = cipher.base64Decode(std::string_view(text.constData(), static_cast<size_t>(text.size())), &bytes);
    if (length == 0) return {AgentAnswer::NothingDecoded, {}};
    // The decoded bytes are copied out before the same cipher object sets its key and decrypts.
    const std::vector<uint8_t> enciphered(bytes, bytes + length);
    const uint8_t* plain = nullptr;
    // A refused key counts as a failed decryption, so both give BadCipher. An empty plain text is
    // still returned as Plain.
    const int64_t plainLength = cipher.setKey(key) ? cipher.decrypt(enciphered.data(), enciphered.size(), &plain) : -1;
    if (plainLength < 0) return {AgentAnswer::BadCipher, {}};
    return {AgentAnswer::Plain, QByteArray(reinterpret_cast<const char*>(plain), static_cast<int>(plainLength))};
}
