// The program's first screen until the main window lands: its title bar over an empty page,
// and the owner of the message-box actions meanwhile.
#pragma once

#include <QPoint>
#include <QVBoxLayout>

#include "widgets/Widget.h"

class TitleBar;

class StartFrame : public Widget<QVBoxLayout> {
    Q_OBJECT

  public:
    static constexpr int kPageWidth = 1280;
    static constexpr int kPageHeight = 640;

    explicit StartFrame(QWidget* parent = nullptr);

    // Its close button closes the frame until the program sets what closing means.
    TitleBar* titleBar() const { return titleBar_; }
    QWidget* page() const { return page_; }

  protected:
    // Frameless: the frame drags itself by any place its children leave to it.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    TitleBar* titleBar_;
    QWidget* page_;
    QPoint dragOffset_;
};
