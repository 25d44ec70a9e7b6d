// The user's picture, cut round: on the top bar and on the user card.
#pragma once

#include <QHBoxLayout>

#include "widgets/ImgWrapper.h"

class Avatar : public ImgWrapper<QHBoxLayout> {
  public:
    explicit Avatar(QWidget* parent = nullptr);

    // Shows the icon inside the circle that fits the widget's width.
    void setImageIcon(const QIcon& icon) override;
};
