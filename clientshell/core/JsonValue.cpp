/*
 * Parses JSON from outside in two passes and reads its values whatever JSON type carries them.
 * fromJson first runs a rapidjson pass whose handler keeps a set of keys for each open object and
 * stops at the first repeated key. Only text that this pass accepts goes on to Qt's parser, and
 * parseObject builds on fromJson. The to* readers switch on the value's type: text goes through
 * numberInText, and whole numbers are checked through wholeNumber or the 64-bit integer Qt holds.
 * withWholeNumbers and compactText use Qt's writer so that exact integers can be spliced into an
 * object's text.
 */
#include "core/JsonValue.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <algorithm>
#include <QVariant>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace jsonvalue {

namespace {

// Decimal text of a number; leading and trailing blanks allowed, nothing else.
std::optional<double> numberInText(const QString& text) {
    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    // isfinite keeps any infinite or NaN result out, so callers only ever see finite numbers.
    if (!ok || !std::isfinite(number)) return std::nullopt;
    return number;
}

// Reads the JSON for a key named twice in one object, keys compared as decoded; stops there.
class RepeatedKeyFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RepeatedKeyFinder> {
  public:
    // Each opened object gets its own key set, so the same key in sibling or nested objects is not
    // a repeat.
    bool StartObject() {
        objects_.emplace_back();
        return true;
    }
    bool Key(const char* key, rapidjson::SizeType length, bool) {
        // emplace reports false for a key already in the innermost object's set. Returning false
        // makes rapidjson stop with a parse error, which fromJson treats as refusal. Keys are
        // compared as length-delimited byte strings.
        if (objects_.back().emplace(key, length).second) return true;
        // Only the first 64 bytes are kept, which bounds the stored text whatever the key's
        // length.
        repeated_ = QString::fromUtf8(key, static_cast<int>(std::min<rapidjson::SizeType>(length, kKeyKept)));
        return false;
    }
    bool EndObject(rapidjson::SizeType) {
        // Drops the closed object's keys, so a later sibling object starts with an empty set.
        objects_.pop_back();
        return true;
    }
    // The key found twice, its first kKeyKept characters; null while none is.
    const QString& repeated() const { return repeated_; }

  private:
    static constexpr rapidjson::SizeType kKeyKept = 64;
    std::vector<std::set<std::string>> objects_;
    QString repeated_;
};

std::optional<int> wholeNumber(double number) {
    // Rejects fractions and non-finite values: 3.0 gives 3, while 3.5 gives nothing.
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    // 2147483648.0 is above int's maximum, so it yields nothing instead of reaching the cast.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(number);
}

}  // namespace

std::optional<qint64> heldInteger(const QJsonValue& value) {
    if (value.type() != QJsonValue::Double) return std::nullopt;
    const QVariant held = value.toVariant();
    // Only a number Qt parsed as an integer is held as LongLong; a value held as a double, such as
    // 1.5, gives nothing.
    if (held.userType() != QMetaType::LongLong) return std::nullopt;
    return held.toLongLong();
}

QByteArray compactText(const QJsonValue& value) {
    // Wrapping the value in a one-element array lets Qt write any value type; the brackets are
    // then cut, so ["a"] becomes "a".
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

QJsonObject withWholeNumbers(const QJsonObject& object, const std::vector<std::pair<QString, qint64>>& numbers) {
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Drops the closing brace so members can be appended. For {} this leaves "{", of size 1, so no
    // comma comes before the first addition.
    text.chop(1);
    for (const auto& [key, number] : numbers) {
        if (text.size() > 1) text += ',';
        // The key goes through compactText, so its quoting and escaping match Qt's writer; the
        // number is written as exact decimal text.
        text += compactText(key) + ':' + QByteArray::number(number);
    }
    text += '}';
    // Reparsing makes Qt hold each number as an integer. If a key is already in `object`, it
    // repeats in the text, fromJson refuses it, and the original object comes back without any
    // addition.
    return parseObject(text).value_or(object);
}

std::optional<QJsonObject> parseObject(const char* text, qsizetype length) {
    // Null or non-positive length gives nothing without parsing.
    if (!text || length <= 0) return std::nullopt;
    return parseObject(QByteArray(text, static_cast<int>(length)));
}

QJsonDocument fromJson(const QByteArray& text, QJsonParseError* error, QString* repeatedKey) {
    // Iterative: the nesting a sender chooses costs heap, not stack. Qt's parser also takes
    // what no JSON writer sends (raw control characters in a text), where a repeated key would
    // escape this pass: only what both parsers take is read.
    RepeatedKeyFinder finder;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(text.constData(), static_cast<size_t>(text.size()));
    // Numbers stay text here: none is too large for this pass, whatever Qt then makes of it.
    reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, finder);
    // A repeated key makes the handler return false, which rapidjson reports as a parse error, so
    // a repeat and malformed text take the same path.
    if (reader.HasParseError()) {
        if (repeatedKey) *repeatedKey = finder.repeated();
        if (error) {
            error->error = QJsonParseError::IllegalValue;
            // The offset is rapidjson's byte position in `text`.
            error->offset = static_cast<int>(reader.GetErrorOffset());
        }
        return QJsonDocument();
    }
    // Qt parses only the text the first pass accepted; Qt's own error, if any, fills `error`.
    return QJsonDocument::fromJson(text, error);
}

std::optional<QJsonObject> parseObject(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument document = fromJson(text, &error);
    // A top-level array or scalar parses without error but is refused because it is not an object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

int toInt(const QJsonValue& value, int fallback) {
    std::optional<int> whole;
    switch (value.type()) {
        // A number like 2.5 or 3e10 fails wholeNumber and falls back to `fallback`.
        case QJsonValue::Double: whole = wholeNumber(value.toDouble()); break;
        case QJsonValue::String:
            // Text such as " 12 " becomes 12; text such as "1.5" falls back.
            if (const std::optional<double> number = numberInText(value.toString())) whole = wholeNumber(*number);
            break;
        case QJsonValue::Bool: whole = value.toBool() ? 1 : 0; break;
        default: break;
    }
    return whole.value_or(fallback);
}

double toNumber(const QJsonValue& value, double fallback) {
    switch (value.type()) {
        case QJsonValue::Double: return value.toDouble();
        case QJsonValue::String: return numberInText(value.toString()).value_or(fallback);
        case QJsonValue::Bool: return value.toBool() ? 1 : 0;
        default: return fallback;
    }
}

qint64 toInt64(const QJsonValue& value, qint64 fallback) {
    // A held LongLong is exact, so 9007199254740993 stays as it is instead of rounding through a
    // double.
    if (const std::optional<qint64> whole = heldInteger(value)) return *whole;
    if (value.type() == QJsonValue::String) {
        bool whole = false;
        // toLongLong reads integer text exactly beyond 2^53; "1.5" fails here and goes on to the
        // double path.
        const qint64 number = value.toString().trimmed().toLongLong(&whole);
        if (whole) return number;
    }
    // NaN marks a value toNumber cannot read, so the check below returns the caller's fallback for
    // it.
    const double number = toNumber(value, std::numeric_limits<double>::quiet_NaN());
    // 2^63: the first value a 64-bit integer cannot hold.
    constexpr double kBeyond = 9223372036854775808.0;
    // Keeps the cast in range: -2^63 itself passes, 2^63 does not.
    if (!std::isfinite(number) || number >= kBeyond || number < -kBeyond) return fallback;
    // Truncates toward zero, so -2.7 gives -2.
    return static_cast<qint64>(number);
}

QString toText(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String: return value.toString();
        case QJsonValue::Double: {
            // An integer Qt parsed prints exactly, even beyond 2^53.
            if (const std::optional<qint64> whole = heldInteger(value)) return QString::number(*whole);
            const double number = value.toDouble();
            // Whole numbers up to 2^53 print without an exponent or a fraction.
            if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0) {
                return QString::number(static_cast<qint64>(number));
            }
            // Other numbers take the shortest text that reads back to the same double, so 0.1
            // stays "0.1".
            return QString::number(number, 'g', QLocale::FloatingPointShortest);
        }
        case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        // Null, undefined, arrays and objects all give a null QString.
        default: return QString();
    }
}

bool toBool(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool: return value.toBool();
        // Any non-zero number, 0.5 included, is true.
        case QJsonValue::Double: return value.toDouble() != 0;
        case QJsonValue::String: {
            const QString text = value.toString().trimmed();
            if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
            // " 2 " is true; "0", "false" and text that is no number are false.
            const std::optional<double> number = numberInText(text);
            return number && *number != 0;
        }
        default: return false;
    }
}

}  // namespace jsonvalue
