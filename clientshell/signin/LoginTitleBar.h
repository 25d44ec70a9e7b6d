// The title bar of the WeChat and QQ page dialogs: a draggable row whose one button closes the
// dialog through a callback.
#pragma once

#include <QHBoxLayout>
#include <QString>
#include <functional>

#include "widgets/Widget.h"

class QPushButton;

class LoginTitleBar : public Widget<QHBoxLayout> {
    Q_OBJECT

  public:
    // The kinds of page dialog, which style the button.
    enum Kind { WeChat = 1, QQ = 2 };

    explicit LoginTitleBar(QWidget* parent);

    // A flat h x h button (h the bar's height now) with an h x h icon, aligned right and top.
    QPushButton* createTitleButton(const QString& name, const QString& iconPath, std::function<void()> action,
                                   int kind);
    void setCallback(std::function<void()> closeCallback) { closeCallback_ = std::move(closeCallback); }
    QPushButton* closeButton() const { return closeButton_; }

  public slots:
    void close() { slotClose(); }
    void slotClose();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    friend void buildLoginTitleBar(LoginTitleBar* bar, int kind);

    QPushButton* closeButton_ = nullptr;
    int dragX_ = 0;
    int dragY_ = 0;
    std::function<void()> closeCallback_;
};

// Gives the bar its close button, styled for the kind of page dialog.
void buildLoginTitleBar(LoginTitleBar* bar, int kind);
