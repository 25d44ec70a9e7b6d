// What the prompt tests share: the named actions of the screens later issues build, recorded
// as those screens would receive them, and the message boxes answered and looked at.
#pragma once

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "EventLoop.h"
#include "core/ActionBinding.h"
#include "core/PromptActions.h"
#include "protocol/PlayerPipeMessage.h"
#include "widgets/BaseDlg.h"

namespace testing_support {

// Registers the actions the handlers run on `gui` and records each run, with its argument
// as text where it has one.
class ActionRecorder {
  public:
    explicit ActionRecorder(QObject* gui) {
        static constexpr ActionName kPlain[] = {actions::kQueueSuccess,
                                                actions::kQuitQueue,
                                                actions::kConnectInQueue,
                                                actions::kConnectSuccess,
                                                actions::kCloseGameClient,
                                                actions::kShowPanel,
                                                actions::kDelay,
                                                actions::kNetworkFlow,
                                                actions::kAsyncReso,
                                                actions::kLogoutShowGame,
                                                actions::kShowLoginDialog,
                                                actions::kShowLastError,
                                                actions::kPopupLastError,
                                                actions::kFreeResourceConnect,
                                                actions::kShowConnSpeedTest,
                                                actions::kCloseQueueDialog,
                                                actions::kCloseFreeResourceDialog,
                                                actions::kHideGameGui};
        for (const ActionName name : kPlain) {
            registerAction(name, gui, [this, name](void*) { record(name.text(), ""); });
        }
        registerCopyingAction<std::string>(actions::kShowSubWindow, gui, [this](const std::string& page) {
            record(actions::kShowSubWindow.text(), page);
        });
        registerCopyingAction<int>(actions::kUpdateQueueDialog, gui, [this](const int& place) {
            record(actions::kUpdateQueueDialog.text(), std::to_string(place));
        });
        registerCopyingAction<std::array<uint8_t, protocol::kPsTrackDataSize>>(
            actions::kPsTrack, gui, [this](const std::array<uint8_t, protocol::kPsTrackDataSize>& sample) {
                record(actions::kPsTrack.text(), std::to_string(protocol::DecodePsTrackData(sample).delay));
            });
        registerAction(actions::kGetProductStatus, gui, [this](void* delay) {
            std::unique_ptr<int> owned(static_cast<int*>(delay));
            record(actions::kGetProductStatus.text(), owned ? std::to_string(*owned) : "null");
        });
    }

    void record(const std::string& name, const std::string& argument) {
        std::lock_guard<std::mutex> guard(lock_);
        ran_.emplace_back(name, argument);
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        ran_.clear();
    }
    std::vector<std::pair<std::string, std::string>> ran() const {
        std::lock_guard<std::mutex> guard(lock_);
        return ran_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& entry : ran()) list.push_back(entry.first);
        return list;
    }
    bool hasRun(const std::string& name) const { return argumentOf(name) != kNotRun; }
    // The argument of the first run of the name.
    std::string argumentOf(const std::string& name) const {
        for (const auto& entry : ran()) {
            if (entry.first == name) return entry.second;
        }
        return kNotRun;
    }

  private:
    static constexpr const char* kNotRun = "(not run)";
    mutable std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> ran_;
};

// What a shown box looked like when it was answered.
struct Shown {
    bool answered = false;
    QString text;
    QString firstCaption, secondCaption;
    bool firstVisible = false, secondVisible = false;
    bool defaultIsFirst = false;
    QString firstStyle;
};

inline Shown look(BaseDlg* box) {
    Shown shown;
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("MessageText"))) shown.text = label->text();
    shown.firstCaption = box->firstButton()->text();
    shown.secondCaption = box->secondButton()->text();
    shown.firstVisible = box->firstButton()->isVisible();
    shown.secondVisible = box->secondButton()->isVisible();
    shown.defaultIsFirst = box->defaultButton() == box->firstButton();
    shown.firstStyle = box->firstButton()->styleSheet();
    return shown;
}

// Saves the box's drawing when OV_WIDGET_SHOTS names a folder, for a person to look at.
inline void shoot(QWidget* box, const char* name) {
    const QString folder = qEnvironmentVariable("OV_WIDGET_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    box->grab().save(QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
}

// Clicks a button of the next box once it shows; what it showed lands in `shown`.
inline void clickWhenShown(bool first, Shown* shown = nullptr, const char* shot = nullptr) {
    whenModalShows<BaseDlg>([first, shown, shot](BaseDlg* box) {
        if (shown) *shown = look(box);
        if (shown) shown->answered = true;
        if (shot) shoot(box, shot);
        QTest::mouseClick(first ? box->firstButton() : box->secondButton(), Qt::LeftButton);
    });
}

}  // namespace testing_support
