#include "session/apijs.h"

#include <QDebug>
#include <QJsonObject>
#include <optional>
#include <utility>

#include "core/Origin.h"
#include "session/BridgeRequest.h"
#include "session/ConnProcess.h"

apijs::apijs(const QUrl& origin, std::function<QUrl()> loaded, QObject* parent)
    : QObject(parent), origin_(origin), loaded_(std::move(loaded)) {
    setObjectName(QStringLiteral("apijs"));
}

bool apijs::fromFrontPage(const char* call) const {
    if (!origin_.isEmpty() && loaded_ && isSameOrigin(origin_, loaded_())) return true;
    qWarning("home page bridge: %s from a page that is not the service's front page, ignored", call);
    return false;
}

void apijs::requestFromClient(const QString& text) {
    if (!fromFrontPage("requestFromClient")) return;
    QString why;
    const std::optional<QJsonObject> request = readBridgeRequest(text, &why);
    if (!request) {
        qDebug().noquote() << why;
        return;
    }
    if (request->isEmpty()) return;
    ConnProcess::getInstance()->handleRequest(*request);
}

void apijs::slotResponseData(const QString& text) {
    if (!fromFrontPage("slotResponseData")) return;
    // Echoed only within the bound of what the page may hand over, and never logged whole.
    if (text.size() > kBridgeMaxTextChars) {
        qDebug("home page bridge: a text of %lld characters not echoed", static_cast<long long>(text.size()));
        return;
    }
    qDebug() << "response data:" << text;
    emit receiveMsgFromServer(text);
}
