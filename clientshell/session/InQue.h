// The queue dialog: which queue the user waits in, the place (updated live from the service's
// pushes), and the buttons to top up or leave the queue. At most one exists; it frees itself
// when closed.
#pragma once

#include <optional>

#include "widgets/BaseDlg.h"

class QLabel;
class QPushButton;
class QWidget;

class InQue : public BaseDlg {
    Q_OBJECT

  public:
    // The open queue dialog; with a request and none open, a new one on that request.
    // GUI thread.
    static InQue* getInstance(_MSGBOX_PARAM_* request = nullptr);
    ~InQue() override;

    QLabel* kindLabel() const { return kindLabel_; }
    QLabel* positionLabel() const { return positionLabel_; }
    QPushButton* closeButton() const { return closeButton_; }

  signals:
    void SigOnQueueUpdate(int position);
    void SigClose();

  protected:
    void buildContent() override;
    void hideEvent(QHideEvent* event) override;

  private:
    explicit InQue(_MSGBOX_PARAM_* request);
    void showPosition(int position);

    QLabel* kindLabel_ = nullptr;
    QLabel* positionLabel_ = nullptr;
    QLabel* noteLabel_ = nullptr;
    QWidget* content_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    // Nothing until a place was shown: the first one always shows, whatever its number.
    std::optional<int> lastPosition_;
};

// The queue dialog on a request of CoreLink's queue text ("show_inque_dg"): "去充值" opens
// the recharge page, "取消排队" (or Escape) leaves the queue; closed any other way, nothing
// is done and the user stays queued. GUI thread; returns when the dialog has closed.
void showInQueDialog(_MSGBOX_PARAM_* request);
