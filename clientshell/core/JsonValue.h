// Reading the keys of CoreLink's JSON texts as its writers put them. The service and CoreLink
// write one key as a number in one reply and as text in the next ("ext", "points",
// "recharge_num", "be_vip", a status as 0/1 or true/false), so each key is read for what it
// means, whatever JSON type carries it.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace jsonvalue {

// QJsonDocument::fromJson for texts from outside: JSON with an object that names a key twice,
// or that is no strict JSON (a raw control character in a text), is refused (an empty
// document, `error` set to IllegalValue where the text went wrong). Qt's parser
// keeps the last value of a repeated key and never frees an object or array it replaced, so a
// sender could grow the program's memory at will; JSON writers name each key once.
// `repeatedKey`, when given, is set to the key named twice (its start).
QJsonDocument fromJson(const QByteArray& text, QJsonParseError* error = nullptr, QString* repeatedKey = nullptr);
// The whole number Qt holds for a JSON number, exact also beyond 2^53 where it was parsed;
// nothing for any other value.
std::optional<qint64> heldInteger(const QJsonValue& value);
// Qt's compact text of one value, as its JSON writer makes it.
QByteArray compactText(const QJsonValue& value);
// `object` with these members added, each number exact: Qt keeps a whole number beyond 2^53 only
// where its parser read it (inserting one goes through a double), so the object is written out
// with them and read back.
QJsonObject withWholeNumbers(const QJsonObject& object, const std::vector<std::pair<QString, qint64>>& numbers);

// The text as a JSON object; nullopt for no JSON, or JSON that is not an object.
std::optional<QJsonObject> parseObject(const char* text, qsizetype length);
std::optional<QJsonObject> parseObject(const QByteArray& text);

// A whole number: a JSON number without a fraction, decimal text of one ("12", " 12 "), or a
// boolean as 0/1. Anything else, and a number beyond int, reads as `fallback`.
int toInt(const QJsonValue& value, int fallback = 0);
// A number: a JSON number, or decimal text of one ("12.50"); a boolean as 0/1.
double toNumber(const QJsonValue& value, double fallback = 0);
// toNumber without its fraction; a number beyond 64 bits reads as `fallback`. A whole number,
// or decimal text of one, is read exactly, also beyond 2^53.
qint64 toInt64(const QJsonValue& value, qint64 fallback = 0);
// A text: JSON text as it is, a number in its shortest decimal form (150, not 150.0), a
// boolean as "true"/"false". Null, a missing key, arrays and objects read as empty.
QString toText(const QJsonValue& value);
// A flag: true, a non-zero number, or the text "true" or a non-zero decimal number.
bool toBool(const QJsonValue& value);

inline int intOf(const QJsonObject& object, const char* key, int fallback = 0) {
    return toInt(object.value(QLatin1String(key)), fallback);
}
inline double numberOf(const QJsonObject& object, const char* key, double fallback = 0) {
    return toNumber(object.value(QLatin1String(key)), fallback);
}
inline qint64 int64Of(const QJsonObject& object, const char* key, qint64 fallback = 0) {
    return toInt64(object.value(QLatin1String(key)), fallback);
}
inline QString textOf(const QJsonObject& object, const char* key) { return toText(object.value(QLatin1String(key))); }
inline bool boolOf(const QJsonObject& object, const char* key) { return toBool(object.value(QLatin1String(key))); }

}  // namespace jsonvalue
