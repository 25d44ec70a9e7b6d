/*
 * Guards each call the page's script makes. Both slots first check that the address the view shows
 * at that moment has the same origin as the front page. A request is then parsed as JSON and
 * handed to the connection process, and a response text is echoed back through
 * receiveMsgFromServer.
 */
#include "session/apijs.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <utility>

#include "core/Origin.h"
#include "session/ConnProcess.h"

apijs::apijs(const QUrl& origin, std::function<QUrl()> loaded, QObject* parent)
    : QObject(parent), origin_(origin), loaded_(std::move(loaded)) {
    setObjectName(QStringLiteral("apijs"));
}

bool apijs::fromFrontPage(const char* call) const {
    // An empty origin, or no address callback, refuses every call.
    if (!origin_.isEmpty() && loaded_ && isSameOrigin(origin_, loaded_())) return true;
    qWarning("home page bridge: %s from a page that is not the service's front page, ignored", call);
    return false;
}

void apijs::requestFromClient(const QString& text) {
    if (!fromFrontPage("requestFromClient")) return;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug("json parse error!");
        return;
    }
    const QJsonObject request = document.object();
    // A JSON array or an empty object is dropped, because document.object() yields an empty object
    // for an array.
    if (request.isEmpty()) return;
    ConnProcess::getInstance()->handleRequest(request);
}

void apijs::slotResponseData(const QString& text) {
    if (!fromFrontPage("slotResponseData")) return;
    qDebug() << "response data:" << text;
    emit receiveMsgFromServer(text);
}
