// What the home page's bridge takes from the page: a text of bounded size, each object of which
// names its keys once, whose "data" holds a bounded service table and bounded texts. A larger
// text is refused on arrival, before it is converted, parsed, copied or kept; one naming a key
// twice, before Qt's parser sees it.
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The longest text the page may hand over (a request, or a text to echo), in characters.
constexpr qsizetype kBridgeMaxTextChars = 128 * 1024;
// The longest message the page's side of the web channel sends, in characters: a text of
// kBridgeMaxTextChars escaped in the channel's JSON, and the channel's envelope around it.
constexpr qsizetype kBridgeMaxMessageChars = 2 * kBridgeMaxTextChars + 4096;
// The most services a service table may list, and the longest text it or a product request
// may name (a service key, product code, name, picture address).
constexpr int kBridgeMaxServices = 512;
constexpr qsizetype kBridgeMaxFieldChars = 2048;

// The request object of the page's text. Nullopt, with the reason, when the text is longer
// than kBridgeMaxTextChars, is no JSON, names a key twice in one object (at any depth), or its
// "data" lists more services or longer texts than the bounds above. A JSON array reads as an
// empty object.
std::optional<QJsonObject> readBridgeRequest(const QString& text, QString* why);

// A script for the page's own world, run before any script of the page: the web channel's
// transport sends no message longer than kBridgeMaxMessageChars, and the page cannot put its
// own sender in place. A larger message never leaves the page: the program's side of the
// channel would decode and copy it on the GUI thread before the bridge could refuse it.
QString bridgeSendGuard();
