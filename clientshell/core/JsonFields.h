// Reading the service's JSON as CoreLink hands it on: the same key may come as a number, a
// numeric text or a bool, depending on the service's mood.
#pragma once

#include <QJsonValue>

// true, a non-zero number, or a text "true" / a non-zero number; anything else is false.
bool jsonFlag(const QJsonValue& value);
// A number or a numeric text, truncated; `fallback` for anything else.
int jsonInt(const QJsonValue& value, int fallback = 0);
