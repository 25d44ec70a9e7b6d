// The update dialog: the client's version, the newer one and its release notes, and the choice
// to update now (the signed updater takes over and the client quits) or later.
#pragma once

#include <QDialog>
#include <QPoint>
#include <functional>

#include "core/UpdateClient.h"

class QLabel;
class QPushButton;

class UpdateDlg : public QDialog {
    Q_OBJECT

  public:
    // `quit` runs the program's quit sequence, which ends the process.
    UpdateDlg(const _DATA_& record, std::function<void()> quit);

    void setRecord(const _DATA_& record);

    // "立即更新": starts the signed updater and quits; when it cannot be started the toast
    // "启动更新程序失败:%d" gives the reason and the dialog stays.
    void startUpdater();
    // "下次再说" reports "2", the close button "0"; then the dialog closes.
    void closeWithReport(bool byCloseButton);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    std::function<void()> quit_;
    QLabel* version_;
    QLabel* content_;
    bool dragging_ = false;
    QPoint dragOffset_;
};

// Registers "show_update_dlg" on the receiver's thread: it shows the dialog (made once, then
// only hidden) with a copy of the _DATA_ it is given.
void registerUpdateDialogAction(QObject* receiver, std::function<void()> quit);
