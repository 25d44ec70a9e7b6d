// One of the two first-charge gifts a user who is not yet a member chooses between for the
// 300 tier: a picture, its name under it, and a check mark while chosen.
#pragma once

#include <QLabel>

#include "widgets/Buttons.h"

class Gift : public CheckableButton {
    Q_OBJECT

  public:
    explicit Gift(QWidget* parent = nullptr);

    QLabel* checkMark() const { return checkMark_; }

  private:
    QLabel* checkMark_;
};
