#include "Widget.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QLabel>
#include <QIcon>
#include <QPen>
#include <QPushButton>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cstring>

#include "netchart/SChart.h"
#include "ui_Widget.h"

namespace netchart {

namespace {

constexpr int kRefreshMs = 1000;
// A series keeps the last minute: 60 points, and the new one appended after trimming.
constexpr int kKeptPoints = 60;
constexpr qint64 kShownSpanMs = 59 * 1000;

constexpr double kDelayCeiling = 100;
constexpr double kLossCeiling = 5.0;
constexpr double kDownloadCeiling = 100;
// The rate that fills the download chart, KB/s.
constexpr double kFullDownloadRate = 1500;

// The value labels' font size in the form, and the least a long figure is shrunk to.
constexpr int kValuePixelSize = 20;
constexpr int kSmallestPixelSize = 10;

const QColor kAxisColour(0x00, 0xD6, 0xD5);
const QColor kGridColour(217, 217, 217, 63);

// Above everything, without a frame or a task-bar entry, and never taking the focus.
constexpr Qt::WindowFlags kOverlayFlags = Qt::Tool | Qt::BypassWindowManagerHint | Qt::FramelessWindowHint |
                                          Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint;

// A figure wider than its label (a rate of thousands of KB/s at the form's 20 px) is drawn in a
// font small enough to show it whole, rather than cut at the window's edge.
void ShowFitted(QLabel* label, const QString& text) {
    QFont font = label->font();
    font.setPixelSize(kValuePixelSize);
    while (font.pixelSize() > kSmallestPixelSize &&
           QFontMetrics(font).horizontalAdvance(text) > label->contentsRect().width()) {
        font.setPixelSize(font.pixelSize() - 1);
    }
    label->setFont(font);
    label->setText(text);
}

QtCharts::QValueAxis* ValueAxis(double ceiling, int ticks, const char* format) {
    auto* axis = new QtCharts::QValueAxis;
    axis->setRange(0, ceiling);
    axis->setTickCount(ticks);
    axis->setLinePenColor(kAxisColour);
    axis->setGridLineColor(kGridColour);
    axis->setGridLineVisible(true);
    axis->setLabelFormat(QString::fromLatin1(format));
    return axis;
}

}  // namespace

Widget::Widget() : ui_(std::make_unique<Ui::Widget>()) {
    setUpWindow();
    setUpCloseButton();

    axisFont_.setFamily(QStringLiteral("Microsoft YaHei"));
    axisFont_.setPixelSize(16);
    // Each chart's name and figure are as tall as the delay's, at the top of their view.
    const int figureRow = ui_->lbDelayValue->geometry().bottom() + 1 - ui_->graphicsViewTop->y();
    delay_ = createChart(ui_->graphicsViewTop, QColor(0xF6, 0x35, 0xFF), 7, 5, 60, kDelayCeiling, figureRow);
    loss_ = createChart(ui_->graphicsViewLeft, QColor(0xFF, 0xFF, 0xFF), 5, 5, 60, kLossCeiling, figureRow);
    download_ =
        createChart(ui_->graphicsViewRight, QColor(0xFF, 0x69, 0x69), 5, 5, 60, kDownloadCeiling, figureRow);

    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, &Widget::timerDeal);
    timer_.start();
}

Widget::~Widget() = default;

void Widget::setUpWindow() {
    ui_->setupUi(this);
    setWindowTitle(QStringLiteral("实时监测系统"));
    // The figures' size is set here, not in their style sheets, so a long figure can shrink.
    for (QLabel* value : {ui_->lbDelayValue, ui_->lbLossInValue, ui_->lbDownloadValue}) {
        ShowFitted(value, value->text());
    }
    setAttribute(Qt::WA_TranslucentBackground);
    move(0, 0);
    // Clicks and the keyboard go to whatever lies below: the chart only shows.
    setWindowFlags(kOverlayFlags | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    raise();
    setWindowOpacity(0.7);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void Widget::setUpCloseButton() {
    closeButton_ = std::make_unique<QPushButton>();
    closeButton_->setObjectName(QStringLiteral("btnClose"));
    closeButton_->setWindowTitle(windowTitle());
    closeButton_->setWindowFlags(kOverlayFlags);
    closeButton_->raise();
    closeButton_->setFixedSize(106, 47);
    closeButton_->setIconSize(closeButton_->size());
    closeButton_->move(kWindowWidth - 1 - closeButton_->width(), 0);
    closeButton_->setIcon(QIcon(QStringLiteral(":/img/close.png")));
    closeButton_->setStyleSheet(QStringLiteral("QPushButton{border:2px solid rgba(53, 76, 118, 0.45);}"));
    connect(closeButton_.get(), &QPushButton::clicked, this, [this] {
        closeButton_->close();
        close();
    });
}

Widget::Chart Widget::createChart(QtCharts::QChartView* view, const QColor& pen, int xTicks, int yTicks,
                                  int xRange, double yCeiling, int figureRow) {
    Chart made;
    made.chart = new QtCharts::QChart;
    made.series = new QtCharts::QLineSeries;
    made.chart->addSeries(made.series);
    made.chart->legend()->hide();
    made.chart->setBackgroundVisible(false);
    made.chart->setMargins(QMargins(-20, 0, 0, -5));
    made.chart->setBackgroundRoundness(0);
    // The chart's name and figure sit over the top of its view: the plot begins below them, so
    // that neither a line at the ceiling nor the top grid line runs through their text.
    QtCharts::QChart* chart = made.chart;
    connect(chart, &QtCharts::QChart::plotAreaChanged, chart, [chart, figureRow](const QRectF& plot) {
        const qreal overlap = figureRow + 1 - plot.top();
        if (overlap <= 0) return;
        qreal left = 0, top = 0, right = 0, bottom = 0;
        chart->layout()->getContentsMargins(&left, &top, &right, &bottom);
        chart->layout()->setContentsMargins(left, top + overlap, right, bottom);
    });
    view->setContentsMargins(0, 0, 0, 0);
    view->setRenderHint(QPainter::Antialiasing);
    made.series->setPen(QPen(pen, 1));

    // The seconds the reader sees; the points themselves are placed on the hidden time axis.
    QtCharts::QValueAxis* seconds = ValueAxis(xRange, xTicks, "%us");
    seconds->setLabelsColor(kAxisColour);
    seconds->setLabelsFont(axisFont_);
    made.chart->addAxis(seconds, Qt::AlignBottom);

    made.time = new QtCharts::QDateTimeAxis;
    const QDateTime now = QDateTime::currentDateTime();
    made.time->setRange(now.addSecs(-60), now);
    made.time->setVisible(false);
    made.chart->addAxis(made.time, Qt::AlignBottom);
    made.series->attachAxis(made.time);

    QtCharts::QValueAxis* values = ValueAxis(yCeiling, yTicks, "%d");
    values->setLabelsVisible(false);
    made.chart->addAxis(values, Qt::AlignLeft);
    made.series->attachAxis(values);

    view->setChart(made.chart);  // the view owns the chart from here on
    return made;
}

void Widget::setData(const uint8_t* sample) {
    if (sample) std::memcpy(latest_.data(), sample, latest_.size());
}

void Widget::clear() {
    for (Chart* each : {&delay_, &loss_, &download_}) each->series->clear();
    latest_.fill(0);
}

void Widget::setVisible(bool visible) {
    // The button lies inside the window's corner: it goes first and comes last, above the window.
    if (!visible && closeButton_) closeButton_->setVisible(false);
    QWidget::setVisible(visible);
    if (visible && closeButton_) {
        closeButton_->setVisible(true);
        closeButton_->raise();
    }
}

void Widget::timerDeal() { updateCharts(); }

void Widget::updateCharts() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const protocol::PsTrackData sample = protocol::DecodePsTrackData(latest_);
    const auto advance = [now](const Chart& chart, double y) {
        chart.time->setRange(QDateTime::fromMSecsSinceEpoch(now - kShownSpanMs),
                             QDateTime::fromMSecsSinceEpoch(now));
        const int surplus = chart.series->count() - kKeptPoints;
        if (surplus > 0) chart.series->removePoints(0, surplus);
        chart.series->append(static_cast<qreal>(now), y);
    };

    advance(delay_, std::min(kDelayCeiling, static_cast<double>(sample.delay / 2)));
    ShowFitted(ui_->lbDelayValue, QString::number(sample.delay) + QStringLiteral("ms"));

    const double loss = sample.packetLoss;
    ShowFitted(ui_->lbLossInValue, QString::number(loss, 'f', 2) + QStringLiteral("%"));
    advance(loss_, std::min(kLossCeiling, loss));

    ShowFitted(ui_->lbDownloadValue, QString::number(sample.netflow) + QStringLiteral("KB/s"));
    advance(download_, std::min(kDownloadCeiling, sample.netflow / kFullDownloadRate * 100));
}

}  // namespace netchart
