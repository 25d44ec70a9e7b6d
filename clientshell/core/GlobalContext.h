// The process-wide record of values that ClientShell's components share, the texts and sizes
// every module uses, the window the one-key hide brings back and whether the client is shown.
#pragma once

#include <QDir>
#include <QPointer>
#include <QSize>
#include <QString>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/MtSafe.h"

class QWidget;

// A text written once and read by many threads: readers see either nothing or the whole text.
class PublishedText {
  public:
    // Stores the text unless one was published already; true when this call published it.
    bool publish(const std::string& text) {
        std::unique_lock<std::shared_mutex> writing(lock_);
        if (published_) return false;
        text_ = text;
        published_ = true;
        return true;
    }
    std::string get() const {
        std::shared_lock<std::shared_mutex> reading(lock_);
        return text_;
    }

  private:
    mutable std::shared_mutex lock_;
    std::string text_;
    bool published_ = false;
};

struct GlobalContext {
    // The page name a thread hands to "show_subwindow"; see showSubWindow().
    _MT_SAFE_<std::string> subWindowPage;
    // The CoreLink session token, published once by the start-up worker.
    PublishedText token;
    _MT_SAFE_<std::string> currentProductCode;
    _MT_SAFE_<std::string> queueProductCode;  // emptied at sign-out
    const std::string clientVersion = "6.2.3.0";
    // Key of the saved-password cipher: a deployment value, "MWKPLTAQ" unless set there.
    const std::string passwordKey;
    // Shared by runDetached jobs, exclusive while CoreLink closes.
    std::shared_mutex workerLock;
    // Set by the install-date check on the GUI thread before other threads start.
    bool isFirstStart = false;
    bool isFirstDay = false;
    // The running session's last figures, written on CoreLink's threads, read by the overlay.
    std::atomic<int> delayMs{0};
    std::atomic<int> networkFlow{0};
    std::atomic<int> mouseMode{2};
    std::atomic<int> asyncReso{0};

    static GlobalContext& instance();

  private:
    GlobalContext();
};

// Runs "show_subwindow" with `page` from any thread. The name is written to subWindowPage and
// the action run while its exclusive lock is held; the action's receiver gets a copy (see
// registerCopyingAction), so a queued slot never reads a name another thread has replaced.
void showSubWindow(const std::string& page);

// The window the one-key hide hides and brings back, and whether it is hidden now. Windows
// the user opens store themselves here when shown; GUI thread only.
struct CurrentWindow {
    QPointer<QWidget> window;
    bool hidden = false;
};
CurrentWindow& currentWindow();

// True while the main window or the player's window is the one the user was last shown;
// the one-key hide reads it to choose between hiding and restoring. GUI thread only.
extern bool clientShown;

// Texts and sizes every module uses.
namespace texts {
inline const QString kConsumed = QString::fromUtf8("已经消费 ");
inline const QString kBalance = QString::fromUtf8("星贝余额 ");
inline const QString kCurrency = QString::fromUtf8("星贝");
inline const QString kResendSuffix = QString::fromUtf8("s重新发送");
// Kilobytes a second, as the player measures the rate and the chart labels it.
inline const QString kRateUnit = QStringLiteral("<font color = #989898> KB/s</font>");
inline const QString kDelayUnit = QStringLiteral("<font color = #989898> ms</font>");
}  // namespace texts

// The size of the main window's pages as designed, and as the window fitted them to its
// screen (GUI thread).
inline const QSize kPageSize(1280, 640);
inline QSize pageSize = kPageSize;

// The front end's cache folder, under the user's roaming data folder; the settings files live
// here and CoreLink logs beside it.
QString cacheFolderPath();
QDir cacheFolder();
// Makes the front end's folder and its cache folder, each the user's alone (an older front end
// left them open to others: they are closed again). False when the cache folder cannot be made.
bool makeCacheFolder();
