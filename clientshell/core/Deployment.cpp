/*
 * Builds the deployment settings. load() starts from the built-in defaults and reads the JSON
 * file. It overwrites a field only where the clientShell object holds a usable value, then
 * resolves the CA path and copies the host table. current() reads the file at defaultPath() once
 * and keeps that result for the rest of the process. installTlsDefaults() turns the CA setting
 * into Qt's default TLS configuration.
 */
#include "core/Deployment.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <utility>

#include "platform/Process.h"

namespace {

// Overwrites `value` with the text at object[name] when there is one.
void readText(const QJsonObject& object, const char* name, std::string& value) {
    const QJsonValue found = object.value(QLatin1String(name));
    // An empty string counts as absent, so a blank entry cannot wipe a built-in value.
    if (found.isString() && !found.toString().isEmpty()) {
        value = found.toString().toStdString();
    } else {
        qDebug("deployment: no clientShell.%s, the built-in value is used", name);
    }
}

// Overwrites `value` with the number at object[name] when there is one in [low, high].
void readNumber(const QJsonObject& object, const char* name, int low, int high, int& value) {
    const QJsonValue found = object.value(QLatin1String(name));
    // An absent key keeps the default silently; a present value that fails the checks below is
    // warned about.
    if (found.isUndefined()) return;
    const double number = found.toDouble(-1);
    // The last test rejects fractions: 2.5 becomes 2 as an int, 2.5 != 2, so the field keeps its
    // value. Likewise updatePort 70000 exceeds 65535 and is refused.
    if (found.isDouble() && number >= low && number <= high && number == static_cast<int>(number)) {
        value = static_cast<int>(number);
    } else {
        qWarning("deployment: clientShell.%s is not a whole number from %d to %d, %d is used", name, low, high, value);
    }
}

// Optional texts: absent leaves the default without a word.
void readOptionalText(const QJsonObject& object, const char* name, std::string& value) {
    const QJsonValue found = object.value(QLatin1String(name));
    // Unlike readText, an empty string is taken, so the file can blank such a value out.
    if (found.isString()) value = found.toString().toStdString();
}

}  // namespace

QString Deployment::defaultPath() {
    // The environment variable takes precedence over the file beside the program.
    const QByteArray named = qgetenv("OV_DEPLOYMENT");
    if (!named.isEmpty()) return QString::fromLocal8Bit(named);
    return QString::fromStdString(
        platform::ProgramBeside(reinterpret_cast<const void*>(&Deployment::defaultPath), "deployment.json"));
}

Deployment Deployment::load(const QString& path) {
    Deployment deployment;
    QFile file(path);
    // Each failure to read returns the defaults unchanged instead of stopping the start.
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("deployment file %s not read (%s): built-in values are used", qPrintable(path),
                 qPrintable(file.errorString()));
        return deployment;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON whose top level is an array or a scalar is refused here too.
    if (!document.isObject()) {
        qWarning("deployment file %s is not a JSON object (%s): built-in values are used", qPrintable(path),
                 qPrintable(error.errorString()));
        return deployment;
    }
    const QJsonObject root = document.object();
    // A missing or non-object clientShell gives an empty object, so every read below keeps its
    // default.
    const QJsonObject own = root.value(QLatin1String("clientShell")).toObject();
    readText(own, "appKey", deployment.appKey);
    readText(own, "partnerCode", deployment.partnerCode);
    readText(own, "channelKey", deployment.channelKey);
    readText(own, "passwordKey", deployment.passwordKey);
    std::string frontPage;
    readText(own, "frontPage", frontPage);
    deployment.frontPage = QString::fromStdString(frontPage);
    readOptionalText(own, "updateHost", deployment.updateHost);
    readNumber(own, "updatePort", 1, 65535, deployment.updatePort);
    readNumber(own, "updateSocketMs", 1, 600000, deployment.updateSocketMs);
    readNumber(own, "updateReplyMs", 1, 600000, deployment.updateReplyMs);
    readOptionalText(own, "updateKey", deployment.updateKey);
    readOptionalText(own, "updaterFolder", deployment.updaterFolder);
    readNumber(own, "analyticsDrainMs", 0, 600000, deployment.analyticsDrainMs);
    readText(own, "customerServiceUrl", deployment.customerServiceUrl);
    // The nine sign-in texts are read in one loop over pairs of key and pointer to the field.
    for (const auto& [name, value] :
         {std::pair{"wechatAppId", &deployment.wechatAppId}, {"wechatSecret", &deployment.wechatSecret},
          {"wechatPageBase", &deployment.wechatPageBase}, {"wechatApiBase", &deployment.wechatApiBase},
          {"qqAppId", &deployment.qqAppId}, {"qqSecret", &deployment.qqSecret}, {"qqBase", &deployment.qqBase},
          {"callbackBase", &deployment.callbackBase}, {"testCallbackBase", &deployment.testCallbackBase}}) {
        readText(own, name, *value);
    }
    readNumber(own, "iconDownloadMs", 1, 600000, deployment.iconDownloadMs);
    // The upper limit, 64 * 1024 * 1024, is 67108864 bytes.
    readNumber(own, "iconMaxBytes", 1, 64 * 1024 * 1024, deployment.iconMaxBytes);
    readNumber(own, "pictureMaxPixels", 1, 64 * 1024 * 1024, deployment.pictureMaxPixels);
    readText(own, "repairKey", deployment.repairKey);
    std::string catalogueHost;
    readOptionalText(own, "catalogueHost", catalogueHost);
    deployment.catalogueHost = QString::fromStdString(catalogueHost);
    readText(own, "playerImage", deployment.playerImage);

    // The CA file and the host table are read from the root object, not from clientShell.
    const QString ca = root.value(QLatin1String("tls")).toObject().value(QLatin1String("caFile")).toString();
    if (!ca.isEmpty()) {
        // A relative path is taken from the file's own folder, as CoreLink takes it.
        deployment.caFile = QFileInfo(ca).isAbsolute() ? ca : QFileInfo(path).absoluteDir().filePath(ca);
    }
    const QJsonObject hosts = root.value(QLatin1String("hosts")).toObject();
    for (auto host = hosts.begin(); host != hosts.end(); ++host) {
        // Only string values are copied; a host of any other JSON type is dropped without a word.
        if (host.value().isString()) deployment.hosts[host.key().toStdString()] = host.value().toString().toStdString();
    }
    return deployment;
}

const Deployment& Deployment::current() {
    // A function-local static, initialised once even when several threads call first; later edits
    // of the file are not seen.
    static const Deployment deployment = load(defaultPath());
    return deployment;
}

void installTlsDefaults(const Deployment& deployment) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!deployment.caFile.isEmpty()) {
        // A named CA that cannot be read leaves no trusted CA at all rather than the system's:
        // the deployment said whom to trust.
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(deployment.caFile);
        if (authorities.isEmpty()) qWarning("deployment CA file %s holds no certificate", qPrintable(deployment.caFile));
        tls.setCaCertificates(authorities);
    }
    // The protocol and verification settings apply to every connection using the default
    // configuration afterwards.
    tls.setProtocol(QSsl::SecureProtocols);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QSslConfiguration::setDefaultConfiguration(tls);
}
