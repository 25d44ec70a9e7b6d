// The floating panel's "修复": after the user's confirmation, asks CoreLink where the repair
// agent of each remote machine in use listens, fetches the product's game description from the
// catalogue host and sends it, enciphered, to the agent, which restarts the game. Every step
// goes to the file log; the agent's answers are only logged.
#pragma once

#include <QUrl>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "core/Deployment.h"

class QNetworkAccessManager;
class QWebSocket;

// What the lookup found for one product in use: the agent's address (empty when none).
struct RepairTarget {
    QString productCode;
    QUrl agent;
    bool answerParsed = true;  // RepairServer's answer was JSON
};
Q_DECLARE_METATYPE(std::vector<RepairTarget>)

class GameRepair : public QWidget {
    Q_OBJECT

  public:
    // The repair key, catalogue host and CA come from the deployment.
    explicit GameRepair(const Deployment& deployment = Deployment::current());
    ~GameRepair() override;

    // While true a repair is under way and a second one is not started: the panel's item is
    // disabled meanwhile.
    bool busy() const { return busy_; }

  signals:
    void busyChanged(bool busy);

  public slots:
    // The panel's item: asks the user first.
    void repairGame();

  private:
    struct Link {
        QWebSocket* socket = nullptr;
        QByteArray request;
        bool answered = false;
    };

    void getAgentAddress();
    void repairTargets(const std::vector<RepairTarget>& targets);
    void buildRepairRequest(const QString& productCode, const QUrl& agent);
    void openAgentLink(const QString& productCode, const QUrl& agent, const QByteArray& request);
    void websocketconnect(const QString& productCode);
    void websocketre(const QString& productCode, const QString& message);
    void websocketdisconnect(const QString& productCode);
    // One product's repair is over, sent or not.
    void finish(const QString& productCode);
    void setBusy(bool busy);

    const std::string key_;
    const QString catalogueHost_;
    const QString caFile_;
    QNetworkAccessManager* network_ = nullptr;
    std::map<QString, Link> links_;
    int open_ = 0;  // products whose request or link is still under way
    bool busy_ = false;
};
