/*
 * Keeps the query in a shared State that the worker thread also holds, so a VersionCheck can be
 * destroyed mid-query. The destructor clears owner under the lock, and ask emits only while owner
 * is set, under that same lock.
 */
#include "core/VersionCheck.h"

#include <QDebug>
#include <mutex>

#include "core/Workers.h"

struct VersionCheck::State {
    explicit State(UpdateClient client) : client(std::move(client)) {}
    UpdateClient client;
    std::mutex lock;
    VersionCheck* owner = nullptr;  // null once the check is gone
    _DATA_ record;
};

// Runs on the check's thread; the owner may be gone by the time the answer comes.
void VersionCheck::ask(State& state) {
    _DATA_ answer;
    // A quit begun after this still cancels this same object and cuts the query short.
    const std::shared_ptr<const platform::PipeCancel> quitting = quitCancel();
    const bool answered = state.client.queryVersion(answer, quitting.get());
    qDebug("version check: %s%s", answered ? "latest " : "no answer", answered ? answer.version.c_str() : "");
    // Held through the emit, so the destructor cannot finish between the owner check and the
    // signal.
    std::lock_guard<std::mutex> guard(state.lock);
    if (!answered) {
        if (state.owner) emit state.owner->SigNoVersionInfo();
        return;
    }
    state.record = answer;
    if (state.owner) emit state.owner->SigRecvVersionInfo();
}

VersionCheck::VersionCheck(UpdateClient client, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>(std::move(client))) {
    state_->owner = this;
}

VersionCheck::~VersionCheck() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->owner = nullptr;
}

void VersionCheck::startVersionCheck() {
    startTrackedThread([state = state_] { ask(*state); });
}

// Asks on the calling thread, blocking for the whole query.
void VersionCheck::checkVersion() { ask(*state_); }

_DATA_ VersionCheck::record() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->record;
}

QString versionEntryText(const std::string& clientVersion, const _DATA_& record) {
    return isNewerVersion(clientVersion, record.version) ? QStringLiteral("有更新")
                                                         : QString::fromStdString(clientVersion);
}
