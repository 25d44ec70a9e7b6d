// One row of the environment check: a picture, the tested thing's name, its status, and when
// it failed, what the user would notice and a link to the advice.
#pragma once

#include <QHBoxLayout>
#include <QString>
#include <atomic>
#include <functional>

#include "widgets/Widget.h"

class LABLECLICK;
class QLabel;

class TestItem : public Widget<QHBoxLayout> {
    Q_OBJECT

  public:
    enum Status { Passed = 0, NotPassed = 1, Testing = 2, NotTested = 3 };

    // `test` runs the row's probe and returns 0 when it passed; it may run on any thread.
    TestItem(const QString& name, const QString& picture, const QString& symptom, const QString& advice,
             std::function<int()> test, QWidget* parent = nullptr);

    int runTest() const { return test_(); }

    const QString& name() const { return name_; }
    const QString& advice() const { return advice_; }
    // Shown beside a passed status while the low-performance flag is set.
    void setNote(const QString& note) { note_ = note; }
    // Set by the row's test, on whichever thread runs it, before the status it leads to.
    void setLowPerformance(bool low) { lowPerformance_.store(low); }
    bool lowPerformance() const { return lowPerformance_.load(); }

    QLabel* statusLabel() const { return status_; }
    QLabel* descriptionLabel() const { return description_; }
    LABLECLICK* solutionLink() const { return solution_; }

  signals:
    void SigSolutionClicked();
    void SigRefreshStatus(int status);

  private:
    void refreshStatus(int status);

    const QString name_;
    const QString symptom_;
    const QString advice_;
    QString note_;
    std::atomic<bool> lowPerformance_{false};
    const std::function<int()> test_;
    QLabel* picture_;
    QLabel* nameLabel_;
    QLabel* status_;
    QLabel* description_;
    LABLECLICK* solution_;
};
