// What the home page's requests do: the service images it hands over (then the automatic
// sign-in), and the product it asks to connect, with that product's icon fetched for the
// session's panel. One object for the process, living on the GUI thread.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <string>

#include "core/APIWrapper.h"

class ConnProcess : public QObject {
    Q_OBJECT

  public:
    // The process-wide object, made on first use from any thread; it lives on the GUI thread.
    static ConnProcess* getInstance();

    // The page's request object: its "data" says what to do. GUI thread.
    void handleRequest(const QJsonObject& request);
    void loadServiceImages(const QJsonObject& data);
    // Starts the connection job unless one is running, which keeps the request out.
    void connectProduct(const QJsonObject& data);
    // The return card's "回到游戏": reconnects the session product, unless a connection job
    // runs, which keeps this one out.
    void reconnectSession();
    // Any thread: the record takes the product, and its icon is fetched on the GUI thread.
    void setPanelProduct(const QString& iconUrl, const QString& name, const std::string& code);
    // Fetches the icon into the record; an address that is not http(s) fetches nothing.
    void download(const QString& url);

    // Whether a connection job runs; whether an icon is being fetched.
    bool connecting() const { return connecting_.load(); }
    bool fetchingIcon() const { return iconsPending_ > 0; }

  private:
    ConnProcess() = default;
    // Runs the job as the one connection job, or drops it (logged) while one runs.
    void startConnectionJob(const std::string& code, std::function<void()> job);
    // The connection job: the products in use decide which product is connected.
    void pageConnect(const QString& iconUrl, const QString& name, const std::string& code, ConnectSettings settings);

    // Only the icon of the latest product counts.
    quint64 latestIcon_ = 0;
    int iconsPending_ = 0;
    std::atomic<bool> connecting_{false};
};
