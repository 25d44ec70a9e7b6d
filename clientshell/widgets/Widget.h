// The base of ClientShell's panels: a widget that holds its own box or grid layout, with
// no spacing and no margins, and a refresh that listeners of a product or of the user
// record override to re-read what they show.
#pragma once

#include <QWidget>

template <class Layout>
class Widget : public QWidget {
  public:
    explicit Widget(QWidget* parent = nullptr) : QWidget(parent), layout_(new Layout(this)) {
        layout_->setSpacing(0);
        layout_->setContentsMargins(0, 0, 0, 0);
    }

    Layout* mainLayout() const { return layout_; }

    virtual void refresh() {}

  protected:
    Layout* const layout_;
};
