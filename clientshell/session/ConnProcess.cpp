/*
 * Carries out the home page's parsed requests on the process's single ConnProcess. Id 1 stores the
 * service table and asks for the automatic sign-in; id 2 starts a detached connection job for the
 * product the page names. The atomic connecting_ flag lets only one connection job run, and
 * requests that arrive meanwhile are dropped, not queued. A job may record the page's product for
 * the panel, and its icon is then fetched by a network manager the object owns, where only the
 * latest reply counts.
 */
#include "session/ConnProcess.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <memory>
#include <mutex>
#include <set>

#include "core/ConnectionSources.h"
#include "core/GlobalMap.h"
#include "core/JsonValue.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "session/ProductIcon.h"
#include "session/SessionProduct.h"

namespace {
// Values of data's "id"; any other id reaches only the log line.
constexpr int kServiceImages = 1;
constexpr int kConnectProduct = 2;
}  // namespace

ConnProcess* ConnProcess::getInstance() {
    static std::mutex creation;
    static ConnProcess* process = nullptr;
    // The mutex makes two threads racing on first use create one object. The object is never
    // deleted.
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
    runAction(actions::kWebAutoLogin, nullptr);
}

void ConnProcess::connectProduct(const QJsonObject& data) {
    const std::string code = jsonvalue::textOf(data, "code").toStdString();
    // Icon, name and settings are captured now, on the calling thread, so the job does not read
    // the request after this returns.
    startConnectionJob(code, [this, icon = jsonvalue::textOf(data, "icon"), name = jsonvalue::textOf(data, "name"),
                              code, settings = connectSettings()] { pageConnect(icon, name, code, settings); });
}

void ConnProcess::reconnectSession() {
    const SessionProduct::ConnectInputs inputs = SessionProduct::instance().connectInputs();
    // An empty code means no product is recorded for the session, so no job is started.
    if (inputs.code.empty()) {
        qDebug("return card: no session product to reconnect");
        return;
    }
    ConnectSettings settings = connectSettings();
    settings.bitrateMode = inputs.bitrateMode;
    startConnectionJob(inputs.code, [code = inputs.code, settings] { reconnectThread(code, settings); });
}

void ConnProcess::startConnectionJob(const std::string& code, std::function<void()> job) {
    // exchange sets the flag and returns its old value in one atomic step, so of two racing
    // callers only one sees false and runs its job.
    if (connecting_.exchange(true)) {
        qDebug("a connection is being made, the request for %s is dropped", code.c_str());
        return;
    }
    // The job clears the mark when it ends, or when it is dropped at the quit without running.
    std::shared_ptr<void> mark(nullptr, [this](void*) { connecting_.store(false); });
    runDetached([mark, job = std::move(job)] { job(); });
}

void ConnProcess::pageConnect(const QString& iconUrl, const QString& name, const std::string& code,
                              ConnectSettings settings) {
    std::set<std::string> inUse;
    SessionProduct::queryProductsInUse(inUse);
    // With nothing in use, or with the requested code among those in use, the page's product
    // becomes the session's. Otherwise the product already recorded is the one connected.
    if (inUse.empty() || inUse.count(code) != 0) {
        setPanelProduct(iconUrl, name, code);
    } else {
        qDebug("home page: another product is in use, the session's own is connected instead of %s", code.c_str());
    }
    // The inputs are read after setPanelProduct, so the code connected is the recorded one, which
    // may differ from the page's.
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
    // AutoConnection queues the download to the object's thread when the caller is the job's
    // thread, so the network manager is only touched on the GUI thread.
    QMetaObject::invokeMethod(this, [this, iconUrl] { download(iconUrl); }, Qt::AutoConnection);
}

void ConnProcess::download(const QString& url) {
    if (latest_) latest_->abort();
    if (!manager_) {
        manager_ = new QNetworkAccessManager(this);
        connect(manager_, &QNetworkAccessManager::finished, this, &ConnProcess::replyDownload);
    }
    latest_ = fetchProductIcon(manager_, url);
}

void ConnProcess::replyDownload(QNetworkReply* reply) {
    // Every reply is freed, superseded or not. Only the latest reply may set the icon bytes, and
    // only when productIconBytes yields some.
    reply->deleteLater();
    if (reply != latest_) return;
    latest_ = nullptr;
    if (const std::optional<QByteArray> bytes = productIconBytes(reply)) SessionProduct::instance().setIconBytes(*bytes);
}
