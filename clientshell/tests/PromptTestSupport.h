// What the prompt tests share: the screens' named actions as the program registered them,
// watched while they run, and the message boxes answered and looked at.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "EventLoop.h"
#include "core/ActionBinding.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "protocol/PlayerPipeMessage.h"
#include "session/FloatingPanel.h"
#include "widgets/BaseDlg.h"
#include "widgets/Page.h"

namespace testing_support {

// The program builds its windows once, in a fresh process, and the floating panel registers
// its actions when it is made. The panel outlives a test, so a test that builds the windows
// as the program does first removes the one an earlier test of the process left: the
// windows then make and register their own. Always true, to initialise a member before the
// windows'.
inline bool removeLeftoverPanel() {
    delete Floating_Panel::existingInstance();
    return true;
}

// Watches the screens' actions that the handlers run, as the program registered them (the
// main window and what it builds): each run is recorded, with its argument as text where it
// has one, and then goes on to the program's own action. A test watches, it never stands in:
// a name the program has not registered fails the test.
class ActionRecorder {
  public:
    ActionRecorder() {
        static constexpr ActionName kWatched[] = {actions::kQueueSuccess,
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
                                                  actions::kHideGameGui,
                                                  actions::kShowSubWindow,
                                                  actions::kUpdateQueueDialog,
                                                  actions::kPsTrack,
                                                  actions::kGetProductStatus};
        for (const ActionName name : kWatched) watch(name);
    }

    // Records every run of the name, then runs the program's action.
    void watch(ActionName name) {
        auto& registry = *ActionRegistry::instance();
        const auto found = registry.find(name.text());
        if (found == registry.end()) {
            ADD_FAILURE() << name.text() << ": the program registers no such action";
            return;
        }
        found->second = [this, name = std::string(name.text()), program = found->second](void* argument) {
            record(name, describe(name, argument));
            program(argument);
        };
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

    // The argument as the test reads it, taken while the action runs (the receiver may own it).
    static std::string describe(const std::string& name, const void* argument) {
        if (!argument) return name == actions::kGetProductStatus.text() ? "null" : "";
        if (name == actions::kShowSubWindow.text()) return *static_cast<const std::string*>(argument);
        if (name == actions::kUpdateQueueDialog.text() || name == actions::kGetProductStatus.text()) {
            return std::to_string(*static_cast<const int*>(argument));
        }
        if (name == actions::kPsTrack.text()) {
            std::array<uint8_t, protocol::kPsTrackDataSize> sample;
            std::memcpy(sample.data(), argument, sample.size());
            return std::to_string(protocol::DecodePsTrackData(sample).delay);
        }
        return "";
    }

    mutable std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> ran_;
};

// The recharge page a handler opened runs its payment check on a job until the page hides:
// hidden, so the jobs can be joined.
inline void hideRechargePage() {
    const auto& pages = *PageRegistry::instance();
    if (const auto page = pages.find("recharge"); page != pages.end() && page->second)
        page->second->setVisible(false);
}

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
