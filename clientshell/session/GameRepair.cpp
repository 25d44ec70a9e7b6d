/*
 * Repairs the remote machines of the products in use, with one link per product. repairGame asks
 * for confirmation; getAgentAddress then marks the object busy, looks the agents up through
 * CoreLink on a worker, and hands the targets back on the GUI thread. For each target, a product
 * description is fetched from the catalogue host over verified HTTPS and turned into a repair
 * request. That request is enciphered with the deployment's key and sent over a WebSocket to the
 * agent; the first answer is deciphered and logged, and the link is closed. `links_` and `open_`
 * track the links still under way, and busy clears when the last one finishes.
 */
#include "session/GameRepair.h"

#include <QApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebSocket>

#include "core/APIWrapper.h"
#include "core/ClientLog.h"
#include "core/CoreLinkApi.h"
#include "core/JsonValue.h"
#include "core/RepairRequest.h"
#include "core/Workers.h"
#include "session/SessionProduct.h"
#include "widgets/MsgBox.h"

namespace {

// Every message goes to the client log at Info unless a level is given.
void log(const QString& text, int level = ClientLog::Info) { ClientLog::instance()->write(text.toStdString(), level); }

// CoreLink's lookup, on a worker: the products in use and each one's agent.
std::vector<RepairTarget> findAgents() {
    std::vector<RepairTarget> targets;
    const std::string token = APIWrapper::instance()->token();
    // Runs on a worker, where the products-in-use query and each CoreLink call block. With no
    // products the list comes back empty, and repairTargets logs that as an agent error.
    for (const std::string& code : SessionProduct::askProductsInUse().codes) {
        RepairTarget target;
        target.productCode = QString::fromStdString(code);
        // Copied at once: the text is CoreLink's until its next call. The answer carries the
        // machine's session key and password, so it is never logged.
        const QByteArray answer(coreLink().RepairServer(token.c_str(), target.productCode.toUtf8().constData(), 0));
        QJsonParseError error{};
        jsonvalue::fromJson(answer, &error);
        // A parse failure is only recorded for the log; the agent is still taken from the answer.
        // A product whose agent comes out empty is skipped later.
        target.answerParsed = error.error == QJsonParseError::NoError;
        target.agent = repairAgentUrl(answer);
        targets.push_back(target);
    }
    return targets;
}

}  // namespace

GameRepair::GameRepair(const Deployment& deployment)
    : key_(deployment.repairKey), catalogueHost_(deployment.catalogueHost), caFile_(deployment.caFile) {
    setObjectName(QStringLiteral("GameRepair"));
    setWindowTitle(QStringLiteral("修复"));
    qRegisterMetaType<std::vector<RepairTarget>>();
    network_ = new QNetworkAccessManager(this);
}

GameRepair::~GameRepair() = default;

// busyChanged is emitted only on a real change, so repeated calls with the same value are silent.
void GameRepair::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged(busy);
}

void GameRepair::repairGame() {
    log(QStringLiteral("repairGame start"));
    if (busy_) {
        // The item is disabled meanwhile; a click that slipped through starts nothing.
        log(QStringLiteral("repairGame: a repair is under way"));
        return;
    }
    _MSGBOX_PARAM_ request;
    request.text = "确定要修复桌面吗？修复会杀掉游戏进程";
    request.buttons = kBothButtons;
    request.defaultButton = kSecondButton;
    request.first.caption = QStringLiteral("确定修复");
    // The lookup starts only after the box has closed with the first button.
    request.first.callback = [this] { getAgentAddress(); };
    runMessageBox(&request);
    request.runChosenCallback();
}

void GameRepair::getAgentAddress() {
    log(QStringLiteral("repairGame getProductCode"));
    // Busy is set before the worker starts, so a click during the lookup already meets the check
    // in repairGame.
    setBusy(true);
    QPointer<GameRepair> self(this);
    runDetached([self] {
        std::vector<RepairTarget> targets = findAgents();
        QMetaObject::invokeMethod(
            qApp, [self, targets = std::move(targets)] {
                if (self) self->repairTargets(targets);
            },
            Qt::QueuedConnection);
    });
}

void GameRepair::repairTargets(const std::vector<RepairTarget>& targets) {
    for (const RepairTarget& target : targets) {
        if (!target.answerParsed) log(QStringLiteral("repairGame ip json err"), ClientLog::Error);
        if (target.agent.isEmpty()) {
            log(QStringLiteral("repair QWebSocket url error"));
            continue;
        }
        // One link per product: the same product twice in the list is repaired once.
        if (links_.count(target.productCode)) continue;
        // The link is entered and counted before the request is built. buildRepairRequest can call
        // finish right away, for instance when there is no HTTPS host, and finish needs the entry
        // to undo the count: 1 goes back to 0 and busy clears.
        links_[target.productCode] = Link{};
        ++open_;
        buildRepairRequest(target.productCode, target.agent);
    }
    if (targets.empty()) log(QStringLiteral("repair QWebSocket url error"));
    // When no link was opened, because every agent came out empty or the list was empty, nothing
    // will call finish, so busy clears here.
    if (open_ == 0) setBusy(false);
}

void GameRepair::buildRepairRequest(const QString& productCode, const QUrl& agent) {
    log(QStringLiteral("repairGame satrt get gamedata"));
    const QUrl host(catalogueHost_);
    // The description's paths end up on the remote machine's command line: only a verified
    // catalogue host may give them.
    if (host.scheme() != QLatin1String("https") || host.host().isEmpty()) {
        log(QStringLiteral("repairGame no catalogue host over https: nothing sent"), ClientLog::Error);
        finish(productCode);
        return;
    }
    QNetworkRequest request(QUrl(catalogueHost_ + QStringLiteral("/api/apk/get_allList.php")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // A configured CA file replaces the default configuration's authorities; without one, the
    // defaults verify the host.
    if (!caFile_.isEmpty()) tls.setCaCertificates(QSslCertificate::fromPath(caFile_));
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    // Each failure path below calls finish, so every counted link is released whether or not a
    // socket was ever opened.
    QNetworkReply* reply = network_->post(request, productInfoForm(productCode));
    connect(reply, &QNetworkReply::finished, this, [this, reply, productCode, agent] {
        // deleteLater keeps the reply readable for the rest of this handler.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            qDebug() << "reply error:" << reply->errorString();
            log(QStringLiteral("repairGame no game data: nothing sent"), ClientLog::Error);
            finish(productCode);
            return;
        }
        QString error;
        const std::optional<QByteArray> repair = repairRequestFromProductInfo(reply->readAll(), &error);
        if (!repair) {
            log(error, ClientLog::Error);
            finish(productCode);
            return;
        }
        log(QString::fromUtf8(*repair));
        openAgentLink(productCode, agent, *repair);
    });
}

void GameRepair::openAgentLink(const QString& productCode, const QUrl& agent, const QByteArray& request) {
    log(QStringLiteral("repair ready websocket"));
    qDebug() << "repair agent" << agent.toString();
    // The entry exists from repairTargets; the request is kept here until the socket connects.
    Link& link = links_[productCode];
    link.request = request;
    // Parented to this and freed by finish with deleteLater, because finish runs from this
    // socket's own disconnected signal.
    link.socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    connect(link.socket, &QWebSocket::connected, this, [this, productCode] { websocketconnect(productCode); });
    connect(link.socket, &QWebSocket::disconnected, this, [this, productCode] { websocketdisconnect(productCode); });
    connect(link.socket, &QWebSocket::textMessageReceived, this,
            [this, productCode](const QString& message) { websocketre(productCode, message); });
    // Opening is asynchronous: the connected, message and disconnected handlers carry the link on,
    // each finding it by product code.
    link.socket->open(agent);
}

void GameRepair::websocketconnect(const QString& productCode) {
    log(QStringLiteral("repair QWebSocket link success"));
    Link& link = links_[productCode];
    // Enciphered only now, at connection. An empty result closes the link with nothing sent, and
    // the disconnect then finishes it.
    const QString message = encipherForAgent(link.request, key_);
    if (message.isEmpty()) {
        log(QStringLiteral("repair request not enciphered"), ClientLog::Error);
        link.socket->close();
        return;
    }
    const qint64 sent = link.socket->sendTextMessage(message);
    link.socket->flush();
    qDebug("repair request: %lld bytes sent", static_cast<long long>(sent));
}

void GameRepair::websocketre(const QString& productCode, const QString& message) {
    Link& link = links_[productCode];
    // Only the first message counts; answered also tells the disconnect handler that the link did
    // its work.
    if (link.answered) return;
    link.answered = true;
    const AgentAnswer answer = decipherFromAgent(message, key_);
    // "repair end" is logged for an empty decode and for a plain answer, but not for a bad cipher.
    switch (answer.outcome) {
        case AgentAnswer::NothingDecoded:
            log(QStringLiteral("WebSocket err 1"));
            log(QStringLiteral("repair end"));
            break;
        case AgentAnswer::BadCipher:
            log(QStringLiteral("WebSocket err 2"));
            break;
        case AgentAnswer::Plain:
            log(QString::fromUtf8(answer.text));
            log(QStringLiteral("repair end"));
            break;
    }
    // Answered: the link has done its work.
    link.socket->close();
}

void GameRepair::websocketdisconnect(const QString& productCode) {
    // A link closed before any answer is logged as failed; either way it is released.
    if (!links_[productCode].answered) log(QStringLiteral("repair WebSocket link fail"));
    finish(productCode);
}

void GameRepair::finish(const QString& productCode) {
    const auto link = links_.find(productCode);
    // An unknown product returns before the count changes, so a second finish for the same product
    // cannot take open_ below the number of links still open.
    if (link == links_.end()) return;
    if (link->second.socket) link->second.socket->deleteLater();
    links_.erase(link);
    if (--open_ == 0) setBusy(false);
}
