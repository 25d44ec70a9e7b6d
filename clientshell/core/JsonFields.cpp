/*
 * Loose field readers: jsonFlag takes a bool, a case-insensitive "true", or otherwise any value
 * that jsonInt reads as non-zero.
 */
#include "core/JsonFields.h"

#include <QString>

bool jsonFlag(const QJsonValue& value) {
    if (value.isBool()) return value.toBool();
    if (value.isString() && value.toString().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    return jsonInt(value) != 0;
}

int jsonInt(const QJsonValue& value, int fallback) {
    // Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (value.isDouble()) return static_cast<int>(value.toDouble());
    if (value.isString()) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok) return static_cast<int>(number);
    }
    return fallback;
}
