// A plain frameless dialog with the program's title bar and a title on it.
#pragma once

#include <QDialog>

class QLabel;
class QVBoxLayout;
class TitleBar;

class Dialog : public QDialog {
    Q_OBJECT

  public:
    explicit Dialog(QWidget* parent = nullptr);

    TitleBar* titleBar() const { return titleBar_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QVBoxLayout* mainLayout() const { return mainLayout_; }

  protected:
    TitleBar* titleBar_;
    QLabel* titleLabel_;
    QVBoxLayout* mainLayout_;
};
