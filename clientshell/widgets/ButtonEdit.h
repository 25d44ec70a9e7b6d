// A line edit with a small button at its right end: the hot-key page shows the combination in
// it and starts a capture from the button.
#pragma once

#include <QLineEdit>

class QPushButton;

class ButtonEdit : public QLineEdit {
    Q_OBJECT

  public:
    // The icon is the caller's choice of picture for the edit; the button draws its own.
    ButtonEdit(const QString& icon, QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }

  signals:
    void buttonClicked(bool checked);

  private:
    QPushButton* button_ = nullptr;
};
