// The second window: application-modal, frameless, 1280 x 720, one page at a time under a
// text bar, for the recharge and data-centre speed-test pages. Opened by the main window and,
// by page name, through "show_subwindow" from any thread.
#pragma once

#include <QPixmap>
#include <QVBoxLayout>
#include <string>

#include "widgets/Widget.h"

class TextBar;

class SubWindow : public Widget<QVBoxLayout> {
    Q_OBJECT

  public:
    SubWindow();

    // Shows the registered page of that name; other names change nothing.
    void switchPage(const std::string& name);
    TextBar* textBar() const { return textBar_; }

  public slots:
    void slotShowWindow(const std::string& name);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QPoint dragOrigin_;
    QPixmap background_;
    TextBar* textBar_;
};

// The background of the main window and the sub-window at `size`: the picture scaled to
// cover it (to 1280 x 680 when the window is narrower than 1280), set as the window brush.
void paintWindowBackground(QWidget* window, const QPixmap& picture, const QSize& size);
