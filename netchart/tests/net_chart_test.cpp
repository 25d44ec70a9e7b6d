// The plug-in as the front end uses it: loaded by absolute path, driven only through SChart,
// its window read back through Qt's object tree. Refresh ticks are run by invoking the timer's
// slot, so no test waits for the clock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <array>
#include <string>
#include <vector>

#include "netchart/SChart.h"
#include "platform/Process.h"
#include "protocol/PlayerPipeMessage.h"

namespace {

// Any address inside the test binary will do: it goes to platform::ProgramBeside with the
// library's file name to build the path that dlopen loads.
void FunctionInTheTestBinary() {}

// dlopen hands back the same library each time; each test gets a chart object of its own,
// kept reachable (the interface has no destructor).
SChart* NewChart() {
    // Static, so every chart handed out stays referenced until the process ends; SChart's
    // destructor is protected, so nothing here could delete them anyway.
    static std::vector<SChart*> charts;
    const std::string path = platform::ProgramBeside(reinterpret_cast<const void*>(&FunctionInTheTestBinary),
                                                     netchart::kLibraryFileName);
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at
    // first use; RTLD_LOCAL keeps the library's symbols out of later global lookups.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // On this null return dlerror() still holds the reason, which SetUp prints when its assertion
    // fails.
    if (!library) return nullptr;
    auto create = reinterpret_cast<CreateChartFunction>(dlsym(library, netchart::kCreateInstanceExport));
    if (!create) return nullptr;
    charts.push_back(create());
    return charts.back();
}

// Builds the sample with the protocol's own encoder, so the plug-in decodes exactly the bytes the
// player would send; fps is fixed at 60 and no test here reads it back.
std::array<uint8_t, protocol::kPsTrackDataSize> Sample(int16_t delay, float loss, int16_t rate) {
    protocol::PsTrackData sample;
    sample.delay = delay;
    sample.packetLoss = loss;
    sample.netflow = rate;
    sample.fps = 60;
    return protocol::EncodePsTrackData(sample);
}

class NetChartTest : public ::testing::Test {
  protected:
    // Earlier tests' windows are still alive, so the new chart's two top-level windows are found
    // by comparing the top-level list before and after creation, matched by the object names
    // Widget and btnClose. A fatal failure here skips the test body.
    void SetUp() override {
        const QWidgetList before = QApplication::topLevelWidgets();
        chart_ = NewChart();
        ASSERT_NE(chart_, nullptr) << dlerror();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (before.contains(widget)) continue;
            if (widget->objectName() == "Widget") window_ = widget;
            if (widget->objectName() == "btnClose") closeButton_ = qobject_cast<QPushButton*>(widget);
        }
        ASSERT_NE(window_, nullptr);
        ASSERT_NE(closeButton_, nullptr);
    }
    // Hides the window and its button so the next test's windows are the only ones shown; the
    // chart object itself is never freed.
    void TearDown() override {
        if (chart_) chart_->setVisible(false);
    }

    // Calls the timer's slot through Qt's meta-object system, which works because timerDeal is a
    // public slot; invokeMethod returns false if no such method is found.
    void Tick() { ASSERT_TRUE(QMetaObject::invokeMethod(window_, "timerDeal")); }

    // The view's object name picks the chart; each view holds one chart with one line series.
    // Returns null when no view has that name.
    QtCharts::QLineSeries* Series(const char* view) const {
        auto* chartView = window_->findChild<QtCharts::QChartView*>(view);
        return chartView ? qobject_cast<QtCharts::QLineSeries*>(chartView->chart()->series().value(0))
                         : nullptr;
    }
    // Assumes the series holds at least one point, so call it only after a Tick.
    double LastY(const char* view) const { return Series(view)->points().last().y(); }
    QString Label(const char* name) const { return window_->findChild<QLabel*>(name)->text(); }

    SChart* chart_ = nullptr;
    QWidget* window_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

// Delay is plotted as delay/2 in integer division, capped at 100: 250 gives 125 then 100, 37 gives
// 18, 201 gives 100. Loss is capped at 5. Rate is rate/1500*100, capped at 100: 750 gives 50, 3000
// gives 200 then 100.
TEST_F(NetChartTest, EachTickPlotsTheLatestSampleWithinEachChartsCeiling) {
    struct Case {
        int16_t delay;
        float loss;
        int16_t rate;
        double delayY, lossY, rateY;
        const char *delayText, *lossText, *rateText;
    };
    const Case cases[] = {
        {250, 7.5f, 3000, 100, 5.0, 100, "250ms", "7.50%", "3000KB/s"},
        {37, 0.25f, 750, 18, 0.25, 50, "37ms", "0.25%", "750KB/s"},
        {201, 5.0f, 1500, 100, 5.0, 100, "201ms", "5.00%", "1500KB/s"},
        {0, 0, 0, 0, 0, 0, "0ms", "0.00%", "0KB/s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayText);
        const auto sample = Sample(c.delay, c.loss, c.rate);
        chart_->setData(sample.data());
        Tick();
        EXPECT_DOUBLE_EQ(LastY("graphicsViewTop"), c.delayY);
        EXPECT_DOUBLE_EQ(LastY("graphicsViewLeft"), c.lossY);
        EXPECT_DOUBLE_EQ(LastY("graphicsViewRight"), c.rateY);
        EXPECT_EQ(Label("lbDelayValue"), c.delayText);
        EXPECT_EQ(Label("lbLossInValue"), c.lossText);
        EXPECT_EQ(Label("lbDownloadValue"), c.rateText);
    }
}

// The form gives each figure 80 px at 20 px: longer figures are drawn smaller, never cut.
TEST_F(NetChartTest, FiguresWiderThanTheirLabelShrinkToShowWhole) {
    // These give "32000ms", "100.00%" and "32000KB/s", each wider than its label at 20 px, so
    // ShowFitted lowers the size one pixel at a time until the text fits or it reaches 10 px.
    const auto sample = Sample(32000, 100.0f, 32000);
    chart_->setData(sample.data());
    Tick();
    for (const char* name : {"lbDelayValue", "lbLossInValue", "lbDownloadValue"}) {
        const QLabel* label = window_->findChild<QLabel*>(name);
        SCOPED_TRACE(name);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_LT(label->font().pixelSize(), 20);
    }
    // A short figure on the next tick is back at 20 px, because ShowFitted starts from the form
    // size every time rather than from the last shrunk size.
    const auto small = Sample(5, 0, 3);
    chart_->setData(small.data());
    Tick();
    EXPECT_EQ(window_->findChild<QLabel*>("lbDownloadValue")->font().pixelSize(), 20);
}

// Each chart's name and figure sit over the top of its view: the plot begins below them, so
// neither a line at the ceiling nor the top grid line runs through them.
TEST_F(NetChartTest, TheLinesStayBelowTheirChartsNameAndFigure) {
    const auto sample = Sample(250, 7.5f, 3000);  // every chart at its ceiling
    chart_->setData(sample.data());
    // Showing the window and then processing events lets the views lay out, which fires
    // plotAreaChanged and pushes each plot's top below the figure row.
    chart_->setVisible(true);
    Tick();
    QApplication::processEvents();
    const struct {
        const char* view;
        const char* name;
        const char* figure;
    } charts[] = {{"graphicsViewTop", "lbDelay", "lbDelayValue"},
                  {"graphicsViewLeft", "lbLossIn", "lbLossInValue"},
                  {"graphicsViewRight", "lbDownload", "lbDownloadValue"}};
    for (const auto& c : charts) {
        SCOPED_TRACE(c.view);
        auto* view = window_->findChild<QtCharts::QChartView*>(c.view);
        ASSERT_NE(view, nullptr);
        const QRectF plot = view->chart()->plotArea();
        ASSERT_FALSE(plot.isEmpty());
        // The plot's top-left corner is mapped from the chart's scene into the view, then into
        // window coordinates, before it is compared with the labels' geometry.
        const int plotTop = view->mapTo(window_, view->mapFromScene(plot.topLeft())).y();
        for (const char* label : {c.name, c.figure}) {
            const QRect text = window_->findChild<QLabel*>(label)->geometry();
            EXPECT_TRUE(text.intersects(view->geometry())) << label << " lies over its chart";
            EXPECT_GT(plotTop, text.bottom()) << label;
        }
        EXPECT_GT(plot.height(), view->height() / 2) << "the plot keeps most of its view";
    }
    // For a person to look at.
    if (const QString shots = qEnvironmentVariable("OV_WIDGET_SHOTS"); !shots.isEmpty()) {
        // mkpath creates every missing directory along the path.
        QDir().mkpath(shots);
        EXPECT_TRUE(window_->grab().save(QDir(shots).filePath(QStringLiteral("net_chart.png"))));
    }
}

// Before any tick the labels show the form's own text, so loss reads "0%"; after one tick on the
// zeroed sample it reads "0.00%" because updateCharts formats loss with two decimals.
TEST_F(NetChartTest, WithoutASampleTicksPlotZeros) {
    EXPECT_EQ(Label("lbDelayValue"), "0ms");
    EXPECT_EQ(Label("lbLossInValue"), "0%");
    EXPECT_EQ(Label("lbDownloadValue"), "0KB/s");
    Tick();
    for (const char* view : {"graphicsViewTop", "graphicsViewLeft", "graphicsViewRight"}) {
        ASSERT_EQ(Series(view)->count(), 1) << view;
        EXPECT_EQ(LastY(view), 0) << view;
    }
    EXPECT_EQ(Label("lbDelayValue"), "0ms");
    EXPECT_EQ(Label("lbLossInValue"), "0.00%");
    EXPECT_EQ(Label("lbDownloadValue"), "0KB/s");
}

// setData copies at once, so reusing the buffer afterwards changes nothing, and the null call is
// ignored rather than clearing the sample; 120 ms plots as 60.
TEST_F(NetChartTest, TheSampleIsCopiedAtOnce) {
    auto sample = Sample(120, 1.5f, 300);
    chart_->setData(sample.data());
    sample = Sample(999, 9, 9000);  // the caller reuses its buffer
    chart_->setData(nullptr);
    Tick();
    EXPECT_EQ(Label("lbDelayValue"), "120ms");
    EXPECT_EQ(LastY("graphicsViewTop"), 60);
}

// Ninety ticks run well past the 60 kept points: surplus points are removed before each append, so
// a series settles at 61. The hidden axis spans 59 s, ending at the last tick's time, which is
// also the newest point's x.
TEST_F(NetChartTest, SeriesKeepTheLastMinuteOnTheirTimeAxis) {
    for (int tick = 0; tick < 90; ++tick) Tick();
    for (const char* view : {"graphicsViewTop", "graphicsViewLeft", "graphicsViewRight"}) {
        QtCharts::QLineSeries* series = Series(view);
        EXPECT_EQ(series->count(), 61) << view;
        const auto* time = qobject_cast<QtCharts::QDateTimeAxis*>(series->attachedAxes().value(0));
        ASSERT_NE(time, nullptr) << view;
        EXPECT_FALSE(time->isVisible());
        EXPECT_EQ(time->min().msecsTo(time->max()), 59 * 1000) << view;
        // The newest point sits at the axis's right end, the oldest kept one within its span.
        EXPECT_EQ(static_cast<qint64>(series->points().last().x()), time->max().toMSecsSinceEpoch());
        EXPECT_GE(series->points().first().x(), static_cast<double>(time->min().toMSecsSinceEpoch()) - 1000);
    }
}

// clear empties every series and zeroes the kept sample, so the next tick plots a single point at
// 0 and the label reads "0ms".
TEST_F(NetChartTest, ClearEmptiesTheChartsAndForgetsTheSample) {
    const auto sample = Sample(80, 2.0f, 600);
    chart_->setData(sample.data());
    for (int tick = 0; tick < 5; ++tick) Tick();
    chart_->clear();
    for (const char* view : {"graphicsViewTop", "graphicsViewLeft", "graphicsViewRight"}) {
        EXPECT_EQ(Series(view)->count(), 0) << view;
    }
    Tick();
    EXPECT_EQ(Series("graphicsViewTop")->count(), 1);
    EXPECT_EQ(LastY("graphicsViewTop"), 0);
    EXPECT_EQ(Label("lbDelayValue"), "0ms");
}

// The chart window lets input through while the button, a top-level window of its own, takes it.
// Clicking runs the button's lambda, which closes both; closing a top-level widget hides it, so
// setVisible(true) brings both back.
TEST_F(NetChartTest, CreatedHiddenShownAndClosedWithItsButton) {
    EXPECT_FALSE(chart_->isVisible());
    EXPECT_FALSE(closeButton_->isVisible());

    chart_->setVisible(true);
    EXPECT_TRUE(chart_->isVisible());
    EXPECT_TRUE(closeButton_->isVisible());
    EXPECT_TRUE(window_->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(window_->windowFlags() & Qt::WindowTransparentForInput) << "clicks pass through the charts";
    EXPECT_FALSE(closeButton_->windowFlags() & Qt::WindowTransparentForInput);

    closeButton_->click();
    EXPECT_FALSE(chart_->isVisible());
    EXPECT_FALSE(closeButton_->isVisible());

    chart_->setVisible(true);  // closing only hid them
    EXPECT_TRUE(chart_->isVisible());
    EXPECT_TRUE(closeButton_->isVisible());
}

TEST(NetChartLibraryTest, ExportsCreateInstanceAlone) {
    const std::string path = platform::ProgramBeside(reinterpret_cast<const void*>(&FunctionInTheTestBinary),
                                                     netchart::kLibraryFileName);
    // dlopen returns the library already loaded by the fixture rather than a second copy.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Looked up by its plain name, since the header declares createInstance extern "C".
    EXPECT_NE(dlsym(library, "createInstance"), nullptr);
    // The window's own code stays inside: a front end with its own widgets of the same names
    // cannot pick these up by accident.
    EXPECT_EQ(dlsym(library, "_ZN8netchart6Widget9timerDealEv"), nullptr);
}

}  // namespace
