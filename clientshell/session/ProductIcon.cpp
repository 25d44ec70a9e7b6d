#include "session/ProductIcon.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#include "core/Deployment.h"

QNetworkReply* fetchProductIcon(QNetworkAccessManager* manager, const QString& url) {
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme();
    if (!address.isValid() || address.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        qDebug("product icon: not a web address, nothing fetched");
        return nullptr;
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
    QNetworkReply* reply = manager->get(request);
    const qint64 cap = deployment.iconMaxBytes;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cap](qint64 received, qint64 total) {
        if (received > cap || total > cap) {
            qDebug("product icon: larger than %lld bytes, dropped", static_cast<long long>(cap));
            reply->abort();
        }
    });
    return reply;
}

std::optional<QByteArray> productIconBytes(QNetworkReply* reply) {
    if (reply->error() != QNetworkReply::NoError) {
        qDebug("product icon not fetched: %s", qPrintable(reply->errorString()));
        return std::nullopt;
    }
    // The download may have ended before its progress was heard.
    const qint64 cap = Deployment::current().iconMaxBytes;
    const QByteArray bytes = reply->read(cap + 1);
    if (bytes.size() > cap) {
        qDebug("product icon: larger than %lld bytes, dropped", static_cast<long long>(cap));
        return std::nullopt;
    }
    qDebug("product icon fetched: %d bytes", static_cast<int>(bytes.size()));
    return bytes;
}
