// NetChart's window: three live line charts (delay, packet loss, download rate) over the last
// minute, redrawn once a second from the latest statistics sample, with a separate close
// button window beside it.
#pragma once

#include <QFont>
#include <QTimer>
#include <QWidget>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <array>
#include <cstdint>
#include <memory>

#include "protocol/PlayerPipeMessage.h"

class QPushButton;

namespace Ui {
class Widget;
}

namespace netchart {

class Widget : public QWidget {
    Q_OBJECT

  public:
    Widget();
    ~Widget() override;

    void setData(const uint8_t* sample);
    void clear();
    // The close button follows the window: shown after it, above it, and hidden first.
    void setVisible(bool visible) override;

  public slots:
    // One refresh tick: every chart moves on by one point.
    void timerDeal();

  private:
    struct Chart {
        QtCharts::QChart* chart = nullptr;
        QtCharts::QLineSeries* series = nullptr;
        QtCharts::QDateTimeAxis* time = nullptr;
    };

    void setUpWindow();
    void setUpCloseButton();
    // `figureRow`: the height of the chart's name and figure at the top of the view, which the
    // plot keeps clear of.
    Chart createChart(QtCharts::QChartView* view, const QColor& pen, int xTicks, int yTicks, int xRange,
                      double yCeiling, int figureRow);
    void updateCharts();

    std::unique_ptr<Ui::Widget> ui_;
    // A window of its own, so it can take clicks while the charts let them through.
    std::unique_ptr<QPushButton> closeButton_;
    Chart delay_;
    Chart loss_;
    Chart download_;
    QFont axisFont_;
    QTimer timer_;
    std::array<uint8_t, protocol::kPsTrackDataSize> latest_{};
};

}  // namespace netchart
