// The environment check: whether this PC can use the cloud computer. Six rows, each running
// one ProbeKit test; a run's outcome is kept as a short result text that the settings file
// saves, so the rows show the last results after a restart.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <future>
#include <memory>

#include "session/ProbeKitFunctions.h"

class QLabel;
class QPushButton;
class TestItem;
class TestSolution;

class EvnDetect : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kRows = 6;
    // Row 4 (software decoding) runs slower than 60 frames a second from this frame time on.
    static bool isLowPerformance(int averageFrameMs);

    // Parentless and hidden; the tests are the table's (ProbeKit's own in the program).
    explicit EvnDetect(ProbeKitFunctions probeKit);
    // Waits for a run's video tests to end: their job reads the rows.
    ~EvnDetect() override;

    // The rows take the statuses of a saved result text ("0:1;3:0;"); parts that are not an
    // index 0-5 and a status are ignored. The text itself is kept as the result text.
    void restoreResults(const QString& text);
    // The latest run's result text (or the restored one): "index:0|1;" per test run, in the
    // order the tests ran.
    const QString& results() const { return results_; }
    int failureCount() const { return failures_; }

    TestItem* row(int index) const { return rows_[index]; }
    QPushButton* testButton() const { return testButton_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* descriptionLabel() const { return description_; }
    TestSolution* solution() const { return solution_; }
    QWidget* panel() const { return panel_; }

  signals:
    void SigRefreshTestButtonStatus(const QString& state);

  protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    enum State { Start, Cancel, Cancelling, Restart };

    void buildRows(const ProbeKitFunctions& probeKit);
    void onTestClicked();
    void startDetect();
    void runRow(int index);
    // Posted by the video tests' job: every status, the failure count and the result text
    // change on the GUI thread only.
    void recordResult(int index, bool passed);
    void refreshTestButton(const QString& state);
    void showSolution(int index);

    QWidget* panel_;
    QLabel* title_;
    QLabel* description_;
    QPushButton* testButton_;
    QWidget* rowsArea_;
    std::array<TestItem*, kRows> rows_{};
    TestSolution* solution_;
    const QString problemsFormat_ = QStringLiteral("共发现 <font color=%1>%2</font> 项问题");
    int failures_ = 0;
    QString results_;
    // The test button's state as the video tests' job reads it; written on the GUI thread.
    std::atomic<int> state_{Start};
    std::future<void> videoJob_;
    QPoint dragOffset_;
    bool dragging_ = false;
};

// The program's environment check on libProbeKit.so beside ClientShell, with the saved result
// text restored. "show_evn_detect" shows it (centred on `mainWindow` when it was hidden, as the
// other boxes are), brings it to the front and makes it the window the one-key hide hides. The
// caller owns it; closing only hides it.
EvnDetect* createEvnDetect(const QString& savedResults, const QWidget* mainWindow = nullptr);
