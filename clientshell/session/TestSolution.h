// The advice pop-up of the environment check: the failed row's advice on a dark tab that
// sticks out of the panel's right edge beside the row.
#pragma once

#include <QLabel>
#include <QVariant>

class QPushButton;

class TestSolution : public QLabel {
    Q_OBJECT

  public:
    static constexpr int kWidth = 285;

    explicit TestSolution(QWidget* parent = nullptr);

    // Shows `advice`, sized to it, with its right edge at `rightEdge` and its middle at
    // `middle` (the parent's coordinates); the left corners round by half its height.
    void showAdvice(const QString& advice, int rightEdge, int middle);

    QPushButton* closeButton() const { return close_; }

  private:
    QPushButton* close_;
};
