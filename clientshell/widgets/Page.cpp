/*
 * Places every page below the title bar and gives all pages one shared pair of switch animations,
 * made by whichever page is constructed first. It also starts up the registered pages.
 */
#include "widgets/Page.h"

#include <QPointer>
#include <mutex>

#include "core/GlobalContext.h"
#include "widgets/TitleBar.h"

namespace {
// Owned by the first page; a QPointer, so they read as null once that page is gone.
QPointer<QPropertyAnimation> animationIn;
QPointer<QPropertyAnimation> animationOut;
std::once_flag animationsMade;
}  // namespace

Page::Page(QWidget* parent) : QWidget(parent) {
    setGeometry(0, titleBarHeight, pageSize.width(), pageSize.height());
    setProperty("class", "Page");
    // Both animations are children of this first page and drive its geometry; later pages leave
    // them alone.
    std::call_once(animationsMade, [this] {
        animationIn = new QPropertyAnimation(this, "geometry", this);
        animationIn->setDuration(250);
        animationOut = new QPropertyAnimation(this, "geometry", this);
        animationOut->setDuration(250);
    });
}

void Page::showPage() { setVisible(true); }

QPropertyAnimation* pageAnimationIn() { return animationIn; }
QPropertyAnimation* pageAnimationOut() { return animationOut; }

void startUpPages() {
    for (const auto& [name, page] : *PageRegistry::instance()) {
        // Null entries in the registry are skipped.
        if (page) page->startUp();
    }
}
