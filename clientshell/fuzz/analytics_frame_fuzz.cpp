// The frames the analytics reporter writes to the tool's pipe, built from what reaches it from
// outside: an event's name and data, and the sign-in result CoreLink hands out. The first byte
// chooses which; the rest is the input. Whatever it is, the frame's header must say its tag,
// zeros and the record's exact length, the record must read back from the frame unchanged, and a
// sign-in result's whole numbers must reach the record as they were.
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "core/ActionSubmit.h"
#include "core/Analytics.h"
#include "core/JsonValue.h"

namespace {

void checkRoundTrip(const QJsonObject& record) {
    const AnalyticsFrame frame = analyticsFrame(record);
    const auto& header = frame.header;
    if (header.size() != 8 || header[0] != 0xD1 || header[1] != 0x0A || header[2] != 0 || header[3] != 0) std::abort();
    const uint32_t length = static_cast<uint32_t>(header[4]) | (static_cast<uint32_t>(header[5]) << 8) |
                            (static_cast<uint32_t>(header[6]) << 16) | (static_cast<uint32_t>(header[7]) << 24);
    if (length != static_cast<uint32_t>(frame.json.size())) std::abort();
    QJsonParseError error{};
    const QJsonDocument read = QJsonDocument::fromJson(frame.json, &error);
    if (error.error != QJsonParseError::NoError || read.object() != record) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    if (data[0] % 2 == 0) {
        // An event: its name up to the first new line, its data the JSON object after it, or
        // the rest as the value of one key.
        const std::string input(text, length);
        const size_t split = input.find('\n');
        const std::string name = input.substr(0, split);
        const std::string rest = split == std::string::npos ? std::string() : input.substr(split + 1);
        const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(rest));
        const QJsonObject eventData =
            parsed.isObject() ? parsed.object() : QJsonObject{{QStringLiteral("value"), QString::fromStdString(rest)}};
        checkRoundTrip(analyticsEventRecord(name, eventData));
    } else if (const std::optional<QJsonObject> record = analyticsLoginRecord(text, static_cast<unsigned>(length))) {
        checkRoundTrip(*record);
        // A whole number of the result reaches the record as it was, also beyond 2^53.
        const QJsonObject user = QJsonDocument::fromJson(QByteArray(text, static_cast<int>(length))).object();
        const QJsonObject filed = record->value(QStringLiteral("data")).toObject();
        const std::pair<const char*, const char*> numbers[] = {
            {"ext", "starshell"}, {"growUpValue", "newgrowthvalue"}, {"points", "integral"}};
        for (const auto& [from, to] : numbers) {
            const std::optional<qint64> given = jsonvalue::heldInteger(user.value(QLatin1String(from)));
            if (given && jsonvalue::heldInteger(filed.value(QLatin1String(to))) != given) std::abort();
        }
    }
    return 0;
}
