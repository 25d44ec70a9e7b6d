#include "widgets/Overlay.h"

#include <QBitmap>
#include <QEvent>
#include <QImage>
#include <QLayout>
#include <QMoveEvent>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "widgets/Stacking.h"

namespace {

// Follows the anchor: moves the overlay by what the anchor moved, hides it with the anchor
// and shows it again when the anchor comes back.
class AnchorWatch : public QObject {
  public:
    AnchorWatch(QWidget* overlay, QWidget* anchor) : QObject(overlay), overlay_(overlay), anchor_(anchor) {
        anchor->installEventFilter(this);
    }

    void forget() { hiddenWithAnchor_ = false; }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Move: {
                const auto* move = static_cast<QMoveEvent*>(event);
                overlay_->move(overlay_->pos() + move->pos() - move->oldPos());
                break;
            }
            case QEvent::Hide:
                if (overlay_->isVisible()) {
                    hiddenWithAnchor_ = true;
                    overlay_->hide();
                }
                break;
            case QEvent::Show:
                // Once the anchor's window is asked for too, which comes after its show event:
                // a window manager stacks a window above the one it belongs to only when that
                // one is on the screen before it.
                if (hiddenWithAnchor_) {
                    QTimer::singleShot(0, overlay_, [this] {
                        if (anchor_->isVisible()) overlay_->show();
                    });
                }
                hiddenWithAnchor_ = false;
                break;
            default:
                break;
        }
        return false;
    }

  private:
    QWidget* const overlay_;
    QWidget* const anchor_;
    bool hiddenWithAnchor_ = false;
};

}  // namespace

void floatOver(QWidget* overlay, QWidget* anchor) {
    const QPoint place =
        overlay->parentWidget() == anchor && !overlay->isWindow() ? overlay->pos() : QPoint();
    const bool shown = overlay->isVisibleTo(anchor);
    overlay->setParent(anchor, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                                   Qt::WindowDoesNotAcceptFocus);
    // The main window keeps the keyboard (the page's fields, the one-key hide's dialogs).
    overlay->setAttribute(Qt::WA_ShowWithoutActivating);
    keepOutOfTaskList(overlay);
    // It keeps the size it is given, as a child does: a window's layout would hold it at its
    // contents' least size (and a menu could not slide open from nothing).
    if (QLayout* layout = overlay->layout()) layout->setSizeConstraint(QLayout::SetNoConstraint);
    placeOver(overlay, place);
    new AnchorWatch(overlay, anchor);
    if (shown) overlay->show();
}

void dismissOverlay(QWidget* overlay) {
    overlay->hide();
    for (QObject* child : overlay->children()) {
        if (auto* watch = dynamic_cast<AnchorWatch*>(child)) watch->forget();
    }
}

void placeOver(QWidget* overlay, const QPoint& place) {
    QWidget* anchor = overlay->parentWidget();
    overlay->move(anchor ? anchor->mapToGlobal(place) : place);
}

void outlineWith(QWidget* overlay, const QPixmap& picture) {
    if (picture.isNull()) return;
    // Its faint shadow stays out: on a screen without compositing it would be a black band.
    const QImage scaled =
        picture.toImage().scaled(overlay->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    overlay->setMask(QBitmap::fromImage(scaled.createAlphaMask(Qt::ThresholdAlphaDither)));
}
