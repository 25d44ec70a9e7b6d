// The slide-to-start control of the data-centre page and the progress bar of the connection
// speed test: a press while idle starts it, it then steps towards its end on a timer, and says
// when the end is reached.
#pragma once

#include <QLabel>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QVariant>

class SliderButton : public QSlider {
    Q_OBJECT

  public:
    explicit SliderButton(QWidget* parent = nullptr);

    void setStepInterval(int milliseconds) { stepInterval_ = milliseconds; }
    void setStepSize(int size) { stepSize_ = size; }
    // 0 idle, 1 busy; also the "status" property the style sheets read.
    int status() const { return property("status").toInt(); }
    QLabel* label() const { return label_; }

    // Back to idle at the start: the test it stood for has ended.
    void reset();

  signals:
    void SigOnClicked();
    void SigOnMaxValue();

  public slots:
    void start();
    void stop();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void setStatus(int status);
    void step();

    QString idleText_;
    QString busyText_;
    int stepInterval_ = 500;
    int stepSize_ = 5;
    QLabel* label_;
    QTimer timer_;
};
