// The human check the service may demand before it sends an SMS code: a slider the user drags
// to its right end.
#pragma once

#include <QSlider>
#include <QString>

class QHBoxLayout;
class QLabel;

class Slider : public QSlider {
    Q_OBJECT

  public:
    explicit Slider(Qt::Orientation orientation, QWidget* parent = nullptr);

    QLabel* hintLabel() const { return hintLabel_; }

  signals:
    void SigPassCheck();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void initUi();
    void onValueChanged(int value);

    QLabel* hintLabel_ = nullptr;
    QHBoxLayout* layout_ = nullptr;
    const QString hintText_;
    const QString hintStyle_;
    const QString successText_;
    const QString successStyle_;
};
