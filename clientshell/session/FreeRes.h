// The free-resource dialog: a machine offered while the user queues, taken with "确定" or
// declined with "取消"; after 60 s unanswered it is declined. At most one exists; it frees
// itself when closed.
#pragma once

#include "widgets/MsgBox.h"

class FreeRes : public MsgBox {
    Q_OBJECT

  public:
    // The open free-resource dialog; with a request and none open, a new one on that request.
    // GUI thread.
    static FreeRes* getInstance(_MSGBOX_PARAM_* request = nullptr);
    ~FreeRes() override;

  signals:
    void SigClose();

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    explicit FreeRes(_MSGBOX_PARAM_* request);
};

// The free-resource dialog on a request of the offer's text ("show_fr_dg"): "确定" takes the
// offer and connects to it, anything else declines. GUI thread; returns when it has closed.
void showFreeResDialog(_MSGBOX_PARAM_* request);
