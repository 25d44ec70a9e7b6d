// The button classes of the widget kit.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

class QVBoxLayout;

// A flat button drawn from three pictures, <prefix>_normal.png, _hover.png and _press.png.
// A click shows the pressed picture and disables the button until its owner enables it.
class Button : public QPushButton {
    Q_OBJECT

  public:
    enum State { Normal = 0, Hover = 1, Pressed = 2 };

    explicit Button(QWidget* parent = nullptr);

    // Loads and scales the three pictures; nothing when the prefix is the current one.
    void setImages(const QSize& size, const QString& prefix);
    State state() const { return state_; }

  protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void setState(State state);

    State state_ = Normal;
    QPixmap pixmaps_[3];
    QSize imageSize_;
    QString prefix_;
};

// A button whose icon changes under the mouse.
class SwitchBtn : public QPushButton {
    Q_OBJECT

  public:
    explicit SwitchBtn(QWidget* parent = nullptr);

    void setIcons(const QIcon& normal, const QIcon& hover);

  protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QIcon hoverIcon_;
    QIcon normalIcon_;
};

// A borderless button whose text also turns red under the mouse.
class ImgButton : public SwitchBtn {
    Q_OBJECT

  public:
    explicit ImgButton(QWidget* parent = nullptr);

    void setIconPaths(const QString& normal, const QString& hover);

  protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// An on/off switch of the settings menu; a left press flips it.
class SwitchButton : public QPushButton {
    Q_OBJECT

  public:
    explicit SwitchButton(QWidget* parent = nullptr);

    void setOpen(bool open);
    bool isOpen() const { return open_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    bool open_ = false;
};

// A tool button that holds its own layout (a check mark in its top-right corner, say).
class CheckableButton : public QToolButton {
    Q_OBJECT

  public:
    explicit CheckableButton(QWidget* parent = nullptr);

    QVBoxLayout* innerLayout() const { return layout_; }

  private:
    QVBoxLayout* layout_;
};

// A label that reports left presses.
class LABLECLICK : public QLabel {
    Q_OBJECT

  public:
    using QLabel::QLabel;

  signals:
    void sigLableClick();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class ButtonClick : public QPushButton {
    Q_OBJECT

  public:
    using QPushButton::QPushButton;
};
