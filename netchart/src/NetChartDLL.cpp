// The object createInstance hands out: the chart window behind the shared interface.
#include "Widget.h"
#include "netchart/SChart.h"

namespace netchart {
namespace {

class NetChartDLL final : public SChart {
  public:
    int setData(const uint8_t* sample) override {
        window_.setData(sample);
        return 0;
    }
    void setVisible(bool visible) override { window_.setVisible(visible); }
    bool isVisible() override { return window_.isVisible(); }
    void clear() override { window_.clear(); }

  private:
    Widget window_;
};

}  // namespace
}  // namespace netchart

SChart* createInstance() {
    auto* chart = new netchart::NetChartDLL;
    chart->setVisible(false);
    return chart;
}
