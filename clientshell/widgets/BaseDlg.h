// The frameless dialogs that put a request (_MSGBOX_PARAM_) to the user: a rounded panel,
// the content of the dialog kind on top and one or two buttons below, an optional count-down
// that answers for the user, and the choice written back into the request.
#pragma once

#include <QDialog>
#include <QString>

#include "core/MsgBoxParam.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

class BaseDlg : public QDialog {
    Q_OBJECT

  public:
    // The request is not owned and must outlive the dialog; null shows a bare frame.
    explicit BaseDlg(_MSGBOX_PARAM_* param);

    // Builds the content and centres the dialog on its screen; every dialog of the family
    // runs it before it is shown.
    bool prepare();

    QPushButton* firstButton() const { return firstButton_; }
    QPushButton* secondButton() const { return secondButton_; }
    QPushButton* defaultButton() const { return defaultButton_; }

  protected:
    virtual void buildContent() {}
    // 1 is the first button, anything else the second.
    virtual void finish(int button);

    // The message layout of the message boxes and the free-resource dialog: the request's
    // title strip (when it has a title) and its message, both plain text.
    QLabel* buildMessageContent();
    // Starts the request's count-down, if it has one; the message boxes' exec runs it.
    void startCountdown();

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    QVBoxLayout* mainLayout_;
    QWidget* buttonBar_;
    QHBoxLayout* buttonBarLayout_;
    QWidget* background_;
    QPushButton* firstButton_;
    QPushButton* secondButton_;
    _MSGBOX_PARAM_* param_;
    QTimer* countdownTimer_ = nullptr;
    int secondsLeft_ = 0;
    QPushButton* defaultButton_ = nullptr;
    QString defaultCaption_;
    QPoint dragOffset_;
    bool dragging_ = false;

    // Styles and shows the buttons as the request says; a dialog whose request changed in
    // place applies it again.
    void applyParam();

  private slots:
    void countdownTick();
};

// The twin base of MsgBoxEx: Escape is left to QDialog, so it closes the box without
// writing the request's result (the presets' 1 stays).
class BaseDlgSingel : public BaseDlg {
    Q_OBJECT

  public:
    using BaseDlg::BaseDlg;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};
