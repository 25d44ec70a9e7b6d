// A label that shows a picture turned about its centre, a step per tick of a timer its user
// connects and starts: the spinner of the connection speed test. Between ticks it draws as a
// plain label, so stopping the timer leaves its text.
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <memory>

class RotatedLabel : public QLabel {
    Q_OBJECT

  public:
    explicit RotatedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // The picture drawn while turning; its width sets the turning radius.
    void setPicture(const QString& path);
    QTimer* timer() { return &timer_; }
    int angle() const { return angle_; }

  public slots:
    // One step: 60 degrees further, drawn at the next paint.
    void rotate();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QTimer timer_;
    int angle_ = 0;
    std::unique_ptr<QPixmap> picture_;
    int radius_ = 0;
    bool rotating_ = false;
};
