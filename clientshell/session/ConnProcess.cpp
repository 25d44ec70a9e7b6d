#include "session/ConnProcess.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>
#include <memory>
#include <mutex>
#include <set>

#include "core/ConnectionSources.h"
#include "core/Deployment.h"
#include "core/GlobalMap.h"
#include "core/JsonValue.h"
#include "core/Workers.h"
#include "session/SessionProduct.h"

namespace {
constexpr int kServiceImages = 1;
constexpr int kConnectProduct = 2;
}  // namespace

ConnProcess* ConnProcess::getInstance() {
    static std::mutex creation;
    static ConnProcess* process = nullptr;
    std::lock_guard<std::mutex> guard(creation);
    if (!process) {
        process = new ConnProcess;
        // Its replies and queued calls are served by the GUI thread, whoever made it.
        if (QCoreApplication* application = QCoreApplication::instance()) process->moveToThread(application->thread());
    }
    return process;
}

void ConnProcess::handleRequest(const QJsonObject& request) {
    const QJsonObject data = request.value(QLatin1String("data")).toObject();
    const int id = jsonvalue::intOf(data, "id");
    if (id == kServiceImages) {
        loadServiceImages(data);
    } else if (id == kConnectProduct) {
        connectProduct(data);
    }
    qDebug("home page request %d", id);
}

void ConnProcess::loadServiceImages(const QJsonObject& data) {
    SessionProduct::ServiceTable table;
    const QJsonObject services = data.value(QLatin1String("service_img_list")).toObject();
    for (auto service = services.begin(); service != services.end(); ++service) {
        const QJsonObject member = service.value().toObject();
        table.insert(service.key(), qMakePair(jsonvalue::textOf(member, "name"), jsonvalue::textOf(member, "img")));
    }
    SessionProduct::instance().setServiceTable(table);
    // The sign-in dialog signs in from the saved sign-in only when nobody is signed in and no
    // sign-in runs.
    runAction("webautoLogin", nullptr);
}

void ConnProcess::connectProduct(const QJsonObject& data) {
    const std::string code = jsonvalue::textOf(data, "code").toStdString();
    if (connecting_.exchange(true)) {
        qDebug("home page: a connection is being made, the request for %s is dropped", code.c_str());
        return;
    }
    // The job clears the mark when it ends, or when it is dropped at the quit without running.
    std::shared_ptr<void> mark(nullptr, [this](void*) { connecting_.store(false); });
    runDetached([this, mark, icon = jsonvalue::textOf(data, "icon"), name = jsonvalue::textOf(data, "name"), code,
                 settings = connectSettings()] { pageConnect(icon, name, code, settings); });
}

void ConnProcess::pageConnect(const QString& iconUrl, const QString& name, const std::string& code,
                              ConnectSettings settings) {
    std::set<std::string> inUse;
    SessionProduct::queryProductsInUse(inUse);
    if (inUse.empty() || inUse.count(code) != 0) {
        setPanelProduct(iconUrl, name, code);
    } else {
        qDebug("home page: another product is in use, the session's own is connected instead of %s", code.c_str());
    }
    const SessionProduct::ConnectInputs inputs = SessionProduct::instance().connectInputs();
    if (inputs.code.empty()) {
        qDebug("home page: no product to connect");
        return;
    }
    settings.bitrateMode = inputs.bitrateMode;
    connectWith(inputs.code, settings, true);
}

void ConnProcess::setPanelProduct(const QString& iconUrl, const QString& name, const std::string& code) {
    SessionProduct::instance().setProduct(iconUrl, name, code);
    QMetaObject::invokeMethod(this, [this, iconUrl] { download(iconUrl); }, Qt::AutoConnection);
}

void ConnProcess::download(const QString& url) {
    if (latest_) latest_->abort();
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        qDebug("product icon: not a web address, nothing fetched");
        return;
    }
    if (!manager_) {
        manager_ = new QNetworkAccessManager(this);
        connect(manager_, &QNetworkAccessManager::finished, this, &ConnProcess::replyDownload);
    }
    const Deployment& deployment = Deployment::current();
    QNetworkRequest request(address);
    // The default configuration trusts the deployment's CA (installTlsDefaults).
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(deployment.iconDownloadMs);
    QNetworkReply* reply = manager_->get(request);
    const qint64 cap = deployment.iconMaxBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap](qint64 received, qint64 total) {
        if (received > cap || total > cap) {
            qDebug("product icon: larger than %lld bytes, dropped", static_cast<long long>(cap));
            reply->abort();
        }
    });
    latest_ = reply;
}

void ConnProcess::replyDownload(QNetworkReply* reply) {
    reply->deleteLater();
    if (reply != latest_) return;
    latest_ = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        qDebug("product icon not fetched: %s", qPrintable(reply->errorString()));
        return;
    }
    // The download may have ended before its progress was heard.
    const qint64 cap = Deployment::current().iconMaxBytes;
    const QByteArray bytes = reply->read(cap + 1);
    if (bytes.size() > cap) {
        qDebug("product icon: larger than %lld bytes, dropped", static_cast<long long>(cap));
        return;
    }
    SessionProduct::instance().setIconBytes(bytes);
    qDebug("product icon fetched: %d bytes", static_cast<int>(bytes.size()));
}
