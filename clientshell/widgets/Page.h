// The base of every screen the main window or the sub-window shows: a widget registered
// by name in the page registry and switched to by name.
#pragma once

#include <QPropertyAnimation>
#include <QString>
#include <QWidget>
#include <string>

#include "core/GlobalMap.h"

class Page : public QWidget {
    Q_OBJECT
public:
    // How the page area's width compares with the design width of 1280 pixels.
    enum emPageFont { kExact = 1, kWider = 2, kNarrower = 3 };
    Q_ENUM(emPageFont)

    explicit Page(QWidget* parent = nullptr);

    // Called each time the page becomes the visible page.
    virtual void showPage();
    // Called once per page, in page-name order, by the start-up worker after CoreLink came
    // up: pages make their first service requests here, not in their constructor.
    virtual void startUp() = 0;

    QString title;
};

// The two 250 ms "geometry" animations the window's page switches drive, made once by the
// first page constructed; null before any page exists and once that page is gone.
QPropertyAnimation* pageAnimationIn();
QPropertyAnimation* pageAnimationOut();

// Pages by name: "homepage", "subpage", "speed_test", "recharge".
using PageRegistry = GlobalMap<std::string, Page*>;

// The start-up worker's work once CoreLink came up: every registered page's startUp, once,
// in page-name order.
void startUpPages();
