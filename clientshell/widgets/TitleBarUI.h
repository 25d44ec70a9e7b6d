// The problem-feedback dialog's own title bar: a centred title and a close button whose
// icon lights up under the mouse.
#pragma once

#include <QHBoxLayout>
#include <functional>

#include "widgets/Widget.h"

class QLabel;
class SwitchBtn;

class TitleBarUI : public Widget<QHBoxLayout> {
    Q_OBJECT

  public:
    // `onClose` is what the close button and close() do.
    TitleBarUI(QWidget* parent, int width, int height, const QString& title, std::function<void()> onClose);

    QLabel* titleLabel() const { return title_; }
    SwitchBtn* closeButton() const { return close_; }

  public slots:
    void minimize();
    void close();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::function<void()> onClose_;
    QLabel* title_;
    SwitchBtn* close_;
};
