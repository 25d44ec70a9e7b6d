// One data centre as the data-centre page knows it (IdcInfo, one per id for the whole run,
// shared by every resource group that lists it) and the button that shows it (IDC).
#pragma once

#include <QPushButton>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QLabel;

struct IdcInfo {
    // The delay of a centre that gave no result in the last test.
    static constexpr int kNoResult = INT_MAX;
    static constexpr int kNotMeasured = -1;

    int id = 0;
    QString title;
    int expqueue_num = 0;
    int feequeue_num = 0;
    int delay = kNotMeasured;
    std::vector<std::function<void()>> listeners;

    // Fewer than five people wait in both queues together.
    bool isFree() const { return static_cast<long long>(expqueue_num) + feequeue_num < 5; }
    bool hasResult() const { return delay != kNoResult; }
    void notify() const;

    // The records by id; they live until the process ends. GUI thread only.
    static std::map<int, std::unique_ptr<IdcInfo>>& all();
    static IdcInfo* find(int id);
    static IdcInfo& findOrCreate(int id);
    // Each known centre's id and delay, for the settings file's "IdcDelay".
    static std::vector<std::pair<int, int>> delays();
};

class IDC : public QPushButton {
    Q_OBJECT

  public:
    // Shows the record and follows its changes while the button lives.
    explicit IDC(IdcInfo* info, QWidget* parent = nullptr);

    IdcInfo* info() const { return info_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* delayLabel() const { return delay_; }
    QLabel* statusDot() const { return dot_; }
    QLabel* failureOverlay() const { return failure_; }
    // Which of the three dots shows: "free", "busy" or "no-data".
    QString dotName() const { return dotName_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void refresh();

    IdcInfo* info_;
    QLabel* dot_;
    QLabel* title_;
    QLabel* delay_;
    QLabel* failure_;
    QString dotName_;
};
