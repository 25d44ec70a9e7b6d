// The frameless windows' own title bar: a row of labels and buttons whose close button runs
// a callback, and the bar with a centred title that some windows use.
#pragma once

#include <QHBoxLayout>
#include <QIcon>
#include <QString>
#include <functional>

#include "widgets/Widget.h"

class QLabel;
class QPushButton;

// The height of the main window's title bar: 40, scaled by the display's factor at start.
extern int titleBarHeight;

class TitleBar : public Widget<QHBoxLayout> {
    Q_OBJECT

  public:
    // 0: a dialog's bar; 2: the main window's. Presses and moves on either reach the window
    // below, which drags itself.
    enum Mode { DialogBar = 0, MainWindowBar = 2 };

    // By default the close button closes the window that holds `parent`; without a parent
    // it does nothing until setCallback.
    explicit TitleBar(QWidget* parent = nullptr);

    // A 50-pixel bar ending in a close button that runs the close callback.
    void addCloseButton();
    // A flat button of (height + 10) x height with an icon of height x height, appended to
    // the bar; "class" is "TitleBT" and "name" the name given, for the style sheet.
    QPushButton* createTitleButton(const QString& name, const QString& iconPath, std::function<void()> onClick);
    // A fixed-size label showing the picture stretched, appended to the bar; "class" is
    // "TitleLB".
    QLabel* createTitleLabel(const QString& name, const QSize& size, const QString& imagePath);
    // A title button without an action of its own (the owner connects its click).
    QPushButton* createSizedButton(const QString& name, const QString& iconPath);
    // The window buttons: close (runs the close callback), maximize, minimize.
    enum WindowButton { CloseButton = 0, MaximizeButton = 1, MinimizeButton = 2 };
    QPushButton* createWindowButton(WindowButton kind);

    void setCallback(std::function<void()> closeCallback);
    void setMode(int mode) { mode_ = mode; }
    int mode() const { return mode_; }
    QPushButton* closeButton() const { return closeButton_; }

  public slots:
    void close();
    void minimize();
    void maximize();

  protected:
    void paintEvent(QPaintEvent* event) override;

    int mode_ = DialogBar;
    std::function<void()> closeCallback_;
    // The maximise button's icons: [0] while the window is normal, [1] while maximised.
    QIcon maximizeIcons_[2];
    QPushButton* closeButton_ = nullptr;
    QPushButton* maximizeButton_ = nullptr;
    QPushButton* minimizeButton_ = nullptr;
};

// A 50-pixel bar with a white title in its middle and a close button.
class TextBar : public TitleBar {
    Q_OBJECT

  public:
    explicit TextBar(QWidget* parent = nullptr);

    void initUi();
    QLabel* titleLabel() const { return titleLabel_; }

  private:
    QLabel* titleLabel_ = nullptr;
    int width_ = 1280;
    int height_ = 50;
};
