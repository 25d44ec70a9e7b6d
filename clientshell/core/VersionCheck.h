// The start-up's question to the update server, asked on a thread the quit cuts short and
// joins; the answer reaches the GUI thread through SigRecvVersionInfo. The settings menu's
// version entry shows it (versionEntryText) and opens the update dialog with it.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "core/UpdateClient.h"

class VersionCheck : public QObject {
    Q_OBJECT

  public:
    explicit VersionCheck(UpdateClient client, QObject* parent = nullptr);
    ~VersionCheck() override;

    // Starts checkVersion on a tracked thread.
    void startVersionCheck();
    // Asks the server; when it answered, keeps the answer and emits SigRecvVersionInfo, else
    // emits SigNoVersionInfo.
    void checkVersion();
    // The latest answer; empty before one arrived.
    _DATA_ record() const;

  signals:
    void SigRecvVersionInfo();
    void SigNoVersionInfo();

  private:
    struct State;
    static void ask(State& state);
    std::shared_ptr<State> state_;
};

// What the version entry shows after an answer: "有更新" when it offers a newer client than
// `clientVersion`, else the client's own version ("v" is put in front by the entry).
QString versionEntryText(const std::string& clientVersion, const _DATA_& record);
