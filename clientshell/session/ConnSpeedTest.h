// The small modal dialog shown while CoreLink measures the data centres before a connection:
// a progress bar, then the centre CoreLink chose with "连接使用" and "更改选区". CoreLink's
// connection thread waits for that answer (ConnectCode 22); every way of closing the dialog
// gives one, and a dialog that is gone answers "do not connect".
#pragma once

#include <QString>
#include <future>
#include <memory>

#include "widgets/BaseDlg.h"

class QLabel;
class QVBoxLayout;
class QWidget;
class RotatedLabel;
class SliderButton;

class ConnSpeedTest : public BaseDlg {
    Q_OBJECT

  public:
    // The open dialog; made from the request, and prepared, only when none is open and a
    // request is given. GUI thread only: CoreLink's handlers reach it through named actions.
    static ConnSpeedTest* getInstance(_MSGBOX_PARAM_* request = nullptr);

    // Registers "show_conn_speedtest" (queued, so the dialog exists before what codes 23 and
    // 22 queue after it is served), "conn_speedtest_finish" and "conn_speedtest_idc" on the
    // owner, a GUI-thread object.
    static void registerActions(QObject* owner);

    // The answer slot of ConnectCode 22, filled when the dialog closes: 0 connect, 1 do not.
    // A slot taken earlier and not yet filled is answered 1.
    void awaitChoice(std::shared_ptr<std::promise<int>> answer);

    QLabel* titleLabel() const { return title_; }
    QLabel* progressText() const { return progressText_; }
    QLabel* resultLabel() const { return result_; }
    QWidget* progressBox() const { return progressBox_; }
    SliderButton* progress() const { return progress_; }
    RotatedLabel* loadingLabel() const { return loading_; }

  signals:
    void SigOnFinishTest();
    void SigSetIdc(QString text);

  protected:
    void buildContent() override;
    void finish(int button) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    explicit ConnSpeedTest(_MSGBOX_PARAM_* request);
    ~ConnSpeedTest() override;

    void onFinishTest();
    void onSetIdc(const QString& text);
    void onProgressEnd();
    void answer(int result);

    QLabel* title_ = nullptr;
    QWidget* progressBox_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* hint_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    SliderButton* progress_ = nullptr;
    RotatedLabel* loading_ = nullptr;
    bool testFinished_ = false;
    bool closed_ = false;
    std::shared_ptr<std::promise<int>> answer_;
};

// "show_conn_speedtest": builds the request, runs the dialog modally, then the chosen
// button's callback. Does nothing while a dialog is open.
void showConnSpeedTestDialog();
