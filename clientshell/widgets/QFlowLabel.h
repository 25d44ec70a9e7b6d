// The return card's product name: a text wider than the label scrolls to the left without end,
// its next start following its end after a small gap; a text that fits stays still.
#pragma once

#include <QFont>
#include <QLabel>
#include <QPen>

class QTimer;

class QFlowLabel : public QLabel {
    Q_OBJECT

  public:
    explicit QFlowLabel(QWidget* parent = nullptr);

    // How far the text has scrolled, in pixels.
    int offset() const { return offset_; }

  public slots:
    // One step of the scroll: 5 pixels further, back to the start once the text and its gap
    // have passed.
    void slotTiktock();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int textWidth() const;

    int offset_ = 0;
    const int gap_ = 10;
    QTimer* timer_;
    QFont font_;
    QPen pen_;
};
