// The process-wide object through which a worker thread changes a product's status: its
// signal is queued to the GUI thread, where the product records live.
#pragma once

#include <QObject>

struct PD_Data;

class GlobalSignal : public QObject {
    Q_OBJECT
  public:
    // Made once, on the thread of the first call (the GUI thread), and never destroyed.
    static GlobalSignal* createGlobalSignal();

  signals:
    void SigSetProductStatus(PD_Data* record, int status);

  public slots:
    void slotSetProductStatus(PD_Data* record, int status);

  private:
    GlobalSignal() = default;
};
