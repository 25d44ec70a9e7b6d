#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>

#include "core/Deployment.h"
#include "testbed/WebApi.h"

namespace {

// The error of one GET to the address, through Qt's default TLS configuration.
QNetworkReply::NetworkError Get(const std::string& address) {
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(QString::fromStdString(address + "/"))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const QNetworkReply::NetworkError error = reply->isFinished() ? reply->error() : QNetworkReply::TimeoutError;
    reply->deleteLater();
    return error;
}

// Qt's own requests (pictures, the repair list) trust the deployment's CA and nobody else.
TEST(TlsDefaultsTest, QtRequestsVerifyPeersAgainstTheDeploymentCa) {
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    testbed::WebApi api;
    api.Start();
    QTemporaryDir folder;
    const std::string path = api.WriteDeploymentFile(folder.filePath("deploy").toStdString());
    const std::string site = api.BaseOf("testWap");
    ASSERT_EQ(site.rfind("https://", 0), 0u) << site;

    installTlsDefaults(Deployment::load(QString::fromStdString(path)));
    const QNetworkReply::NetworkError trusted = Get(site);
    EXPECT_NE(trusted, QNetworkReply::SslHandshakeFailedError);
    EXPECT_NE(trusted, QNetworkReply::TimeoutError);

    // A named CA file that holds no certificate leaves nobody trusted.
    const QString empty = folder.filePath("empty.pem");
    std::ofstream(empty.toStdString()) << "";
    Deployment untrusting;
    untrusting.caFile = empty;
    installTlsDefaults(untrusting);
    EXPECT_EQ(Get(site), QNetworkReply::SslHandshakeFailedError);

    QSslConfiguration::setDefaultConfiguration(original);
    api.Stop();
}

}  // namespace
