#include "widgets/Stacking.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "core/PlayerControl.h"
#include "platform/ForeignWindow.h"

namespace {

// The player's window is an X window: only a window of ours on the same display can be put
// above it (an offscreen window's id names nothing there).
bool onTheDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

std::vector<QPointer<QWidget>>& windowsOverPlayer() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}

// Set while a window that shows could not be put over the player's window, which had not
// shown yet: the next look at the player puts it there.
std::atomic<bool> leftUnder{false};

void putOverPlayer(QWidget* window, const PlayerWindowRef& player) {
    if (window && window->isVisible() && player && !playerControl().keepAbove(window->winId(), player))
        leftUnder = true;
}

// Runs `shown` each time the watched window has shown on the screen, later on the GUI thread:
// once it first paints after its show event, by when a window manager has taken it on, framed
// and mapped it (what is asked of the manager before reaches a window it does not look after
// yet). Qt writes a window's owner anew each time it maps it, after the show event.
class ShowWatch : public QObject {
  public:
    ShowWatch(QWidget* window, std::function<void(QWidget*)> shown) : QObject(window), shown_(std::move(shown)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            showing_ = true;
        } else if (event->type() == QEvent::Paint && showing_) {
            showing_ = false;
            const QPointer<QWidget> window(static_cast<QWidget*>(watched));
            QMetaObject::invokeMethod(
                this, [this, window] { if (window) shown_(window.data()); }, Qt::QueuedConnection);
        }
        return false;
    }

  private:
    const std::function<void(QWidget*)> shown_;
    bool showing_ = false;
};

QPointer<QWidget>& dialogOwner() {
    static QPointer<QWidget> owner;
    return owner;
}

// Runs `mapping` each time the watched window is about to map: its show event comes before,
// and Qt names the window's owner and adds its own states to those the window already has as
// it maps it, which the window manager reads then.
class MapWatch : public QObject {
  public:
    MapWatch(QWidget* window, std::function<void(QWidget*)> mapping) : QObject(window), mapping_(std::move(mapping)) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) mapping_(static_cast<QWidget*>(watched));
        return false;
    }

  private:
    const std::function<void(QWidget*)> mapping_;
};

}  // namespace

void keepOverPlayer(QWidget* window) {
    if (!window) return;
    windowsOverPlayer().emplace_back(window);
    new ShowWatch(window, [](QWidget* shown) {
        if (onTheDisplay()) putOverPlayer(shown, playerControl().findPlayerWindow());
    });
}

void restackOverPlayer(const PlayerWindowRef& player) {
    auto& windows = windowsOverPlayer();
    windows.erase(std::remove(windows.begin(), windows.end(), nullptr), windows.end());
    if (!onTheDisplay()) return;
    leftUnder = false;
    for (const QPointer<QWidget>& window : windows) putOverPlayer(window, player);
}

bool windowsLeftUnderPlayer() { return leftUnder; }

void keepOutOfTaskList(QWidget* window) {
    if (!window) return;
    new MapWatch(window, [](QWidget* mapping) {
        // The window manager drops a window's states when it unmaps it: each showing asks anew.
        if (onTheDisplay()) platform::SetToolWindowStyle(mapping->winId(), true);
    });
}

void setDialogOwner(QWidget* owner) { dialogOwner() = owner; }

void ownDialog(QWidget* dialog) {
    if (!dialog) return;
    // Only a dialog is named to the window manager as belonging to another window.
    dialog->setWindowFlags((dialog->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    new MapWatch(dialog, [](QWidget* mapping) {
        QWidget* owner = dialogOwner();
        QWindow* ownerWindow = owner && owner != mapping ? owner->windowHandle() : nullptr;
        if (QWindow* window = mapping->windowHandle(); window && ownerWindow) window->setTransientParent(ownerWindow);
    });
    keepOutOfTaskList(dialog);
}
