/*
 * Builds a frameless, draggable window that runs six environment probes and shows each row's
 * status, a failure count and per-row advice. Clicking the test button moves a small state machine
 * from Start or Restart to Cancel and then Cancelling. In a run, four probes go in turn on the GUI
 * thread, then a tracked thread runs the two video probes, checking the atomic state for a cancel
 * between them and posting each outcome back to the GUI thread. The job's last post sets the
 * button to "start" or "restart", which ends the run, and the destructor marks Cancelling and
 * waits for the job's future. createEvnDetect builds the window, replays a saved result text into
 * the rows and registers the show action.
 */
#include "session/EvnDetect.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QVariant>
#include <QStyle>
#include <QVBoxLayout>
#include <QtDebug>

#include "core/ActionBinding.h"
#include "core/GlobalContext.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "session/TestItem.h"
#include "session/TestSolution.h"
#include "widgets/Fonts.h"
#include "widgets/WidgetHelpers.h"

namespace {

// Shown under the title when the window opens and again each time a run starts.
constexpr char kDefaultDescription[] = "检查电脑是否符合使用岚机的条件。";
constexpr char kSlowDecodeSymptom[] = "使用时有延迟、卡顿现象";
constexpr char kHwAccelAdvice[] = "关闭客户端【硬件加速】功能";

// One row's fixed texts: its label, the resource path of its picture, the symptom a failure causes
// and the advice the solution box shows.
struct RowText {
    const char* name;
    const char* picture;
    const char* symptom;
    const char* advice;
};

// Indexed by row, so this order is the order of the tests in buildRows and of the indexes in the
// result text. Rows 2 and 3 share a symptom and advice.
const RowText kRowTexts[EvnDetect::kRows] = {
    {"鼠标", ":/icons/evn_detect/input_dev.png", "鼠标无法使用", "1、更换鼠标后重新尝试\n2、安装非精简版的操作系统"},
    {"显卡渲染", ":/icons/evn_detect/gpu.png", "连接服务后报错，无法使用",
     "1、安装推荐的显卡，安装最新显卡驱动，可以使用鲁大师等软件检测安装\n2、安装direct9运行环境，并开启directX加速\n3、"
     "安装非精简的操作系统"},
    {"硬件加速", ":/icons/evn_detect/hw_accel.png", kSlowDecodeSymptom, kHwAccelAdvice},
    {"硬件解码", ":/icons/evn_detect/h_decode.png", kSlowDecodeSymptom, kHwAccelAdvice},
    {"软件解码", ":/icons/evn_detect/s_decode.png", kSlowDecodeSymptom, "降低帧数，或升级硬件"},
    {"音频", ":/icons/evn_detect/audio.png", "游戏没有声音", "安装声卡及声卡驱动"},
};

// The rows the GUI thread tests, in this order; the two video tests follow on a job.
constexpr int kGuiThreadRows[] = {0, 1, 2, 5};
// Rows 3 and 4 are left out of kGuiThreadRows and run, in that order, on the video job.
constexpr int kHardwareDecodeRow = 3;
constexpr int kSoftwareDecodeRow = 4;

// The names follow the order of State, so a state's value picks its own name. The same strings
// travel through SigRefreshTestButtonStatus and are set as status_text.
const char* stateName(int state) {
    static const char* const names[] = {"start", "cancel", "cancelling", "restart"};
    return names[state];
}

// The style sheet reads status_text as a property, and Qt applies a changed property to style
// rules only after unpolish and polish.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

// A frame time of 1 ms or more counts as low when it gives under 60 whole frames a second. For
// example, 17 ms gives 1000/17 = 58, which is low, while 16 ms gives 62, which is not. Zero or a
// negative value is never low and is never divided by.
bool EvnDetect::isLowPerformance(int averageFrameMs) {
    return averageFrameMs >= 1 && 1000 / averageFrameMs < 60;
}

// The 766x470 window keeps an 18-pixel margin around the 730x434 panel for the drop shadow set
// below: 18 + 730 + 18 = 766 and 18 + 434 + 18 = 470.
EvnDetect::EvnDetect(ProbeKitFunctions probeKit) : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Window) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("环境检测"));
    setObjectName(QStringLiteral("evn_detect"));
    setFixedSize(766, 470);
    loadStyleSheet(this, QStringLiteral("evn_detect"));

    panel_ = new QWidget(this);
    panel_->setProperty("class", QStringLiteral("EvnDetect"));
    panel_->setAttribute(Qt::WA_StyledBackground);
    panel_->setGeometry(18, 18, 730, 434);
    setDropShadow(panel_, this, 18);
    auto* panelLayout = new QVBoxLayout(panel_);
    panelLayout->setContentsMargins(47, 43, 47, 40);
    panelLayout->setSpacing(36);
    panelLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* close = new QPushButton(panel_);
    close->setObjectName(QStringLiteral("btClose"));
    // Pinned to the panel's top-right corner: x = 730 - 32 = 698.
    close->setGeometry(panel_->width() - 32, 0, 32, 32);
    close->setIcon(QIcon(QStringLiteral(":/icons/close_window.png")));
    close->setIconSize(QSize(32, 32));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    auto* header = new QWidget(panel_);
    // The panel width less both side margins is 730 - 94 = 636, wide enough for the test button,
    // which ends at 502 + 126 = 628.
    header->setFixedSize(panel_->width() - 47 - 47, 65);
    title_ = new QLabel(QStringLiteral("本地环境检测"), header);
    title_->setObjectName(QStringLiteral("lbTitle"));
    title_->setWordWrap(true);
    title_->setFont(namedFont("t28"));
    title_->setGeometry(0, 0, 480, 38);
    description_ = new QLabel(QString::fromUtf8(kDefaultDescription), header);
    description_->setObjectName(QStringLiteral("lbDesc"));
    description_->setFont(namedFont("t16"));
    description_->setTextFormat(Qt::RichText);
    description_->setGeometry(0, 42, 480, 23);
    testButton_ = new QPushButton(QStringLiteral("开始检测"), header);
    testButton_->setObjectName(QStringLiteral("btTest"));
    testButton_->setProperty("status_text", QStringLiteral("start"));
    testButton_->setGeometry(502, 8, 126, 38);
    testButton_->setFont(namedFont("t16"));
    testButton_->setCursor(Qt::PointingHandCursor);
    panelLayout->addWidget(header);

    rowsArea_ = new QWidget(panel_);
    auto* rowsLayout = new QVBoxLayout(rowsArea_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(18);
    rowsLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The rows are made before they are added, so the layout takes them in row order.
    buildRows(probeKit);
    for (TestItem* item : rows_) rowsLayout->addWidget(item);
    panelLayout->addWidget(rowsArea_);

    solution_ = new TestSolution(panel_);

    connect(testButton_, &QPushButton::clicked, this, &EvnDetect::onTestClicked);
    // Sender and receiver are this object on the GUI thread, so the button, the labels and state_
    // change as soon as the signal is emitted.
    connect(this, &EvnDetect::SigRefreshTestButtonStatus, this, &EvnDetect::refreshTestButton);
}

EvnDetect::~EvnDetect() {
    // Cancelling makes the job skip any video test it has not started. The wait then blocks until
    // the current test, if any, ends and the job reports done.
    state_.store(Cancelling);
    if (videoJob_.valid()) videoJob_.wait();
}

void EvnDetect::buildRows(const ProbeKitFunctions& probeKit) {
    // One callable per row, in kRowTexts order. Each passes zeroed outputs and returns the probe's
    // result, which counts as a pass when it is 0.
    std::function<int()> tests[kRows] = {
        [test = probeKit.testDirectInput] {
            int last = 0;
            return test(&last);
        },
        [test = probeKit.testD3D9Video] {
            int last = 0;
            return test(&last, 0);
        },
        [test = probeKit.testD3D9Video] {
            int last = 0;
            return test(&last, 1);
        },
        [test = probeKit.testVideoPerformance] {
            int worst = 0, average = 0, decode = 0, show = 0;
            return test(&worst, &average, &decode, &show, 1);
        },
        [this, test = probeKit.testVideoPerformance] {
            int worst = 0, average = 0, decode = 0, show = 0;
            const int result = test(&worst, &average, &decode, &show, 0);
            rows_[kSoftwareDecodeRow]->setLowPerformance(isLowPerformance(average));
            return result;
        },
        [test = probeKit.testCoreAudio] {
            int last = 0;
            return test(&last);
        },
    };
    for (int i = 0; i < kRows; ++i) {
        const RowText& text = kRowTexts[i];
        rows_[i] = new TestItem(QString::fromUtf8(text.name), QString::fromLatin1(text.picture),
                                QString::fromUtf8(text.symptom), QString::fromUtf8(text.advice), std::move(tests[i]),
                                rowsArea_);
        // i is captured by value, so each row's solution button opens that row's own advice.
        connect(rows_[i], &TestItem::SigSolutionClicked, this, [this, i] { showSolution(i); });
    }
    rows_[kSoftwareDecodeRow]->setNote(QStringLiteral("     性能不足"));
}

// For example, "0:1;3:0;x:2;7:0" sets rows 0 and 3 and skips the last two parts: one is not a
// number and the other is out of range. The whole text is kept as given, skipped parts included.
void EvnDetect::restoreResults(const QString& text) {
    results_ = text;
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList fields = part.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (fields.size() != 2) continue;
        bool indexOk = false;
        bool statusOk = false;
        const int index = fields[0].toInt(&indexOk);
        const int status = fields[1].toInt(&statusOk);
        if (!indexOk || !statusOk || index < 0 || index >= kRows) continue;
        // Statuses outside the range Passed to NotTested are dropped.
        if (status < TestItem::Passed || status > TestItem::NotTested) continue;
        emit rows_[index]->SigRefreshStatus(status);
    }
}

// Start and Restart begin a run, Cancel asks for a cancel, and Cancelling ignores clicks. A new
// run therefore cannot start until the job posts "start" or "restart".
void EvnDetect::onTestClicked() {
    switch (state_.load()) {
        case Start:
        case Restart:
            solution_->hide();
            // Emitted before the run, so state_ is Cancel while the job runs, which is what lets a
            // click cancel it.
            emit SigRefreshTestButtonStatus(QStringLiteral("cancel"));
            startDetect();
            break;
        case Cancel:
            emit SigRefreshTestButtonStatus(QStringLiteral("cancelling"));
            break;
        default:
            break;
    }
}

void EvnDetect::startDetect() {
    // A new run starts from no failures and an empty result text, so a restored text is replaced.
    failures_ = 0;
    results_.clear();
    // ProbeKit's tests run on the caller's thread; these four are short and the GUI waits.
    for (int index : kGuiThreadRows) runRow(index);

    // Both video rows show Testing before their job starts.
    emit rows_[kHardwareDecodeRow]->SigRefreshStatus(TestItem::Testing);
    emit rows_[kSoftwareDecodeRow]->SigRefreshStatus(TestItem::Testing);
    // The video tests run a message loop of their own for seconds: a job of their own, which
    // reads only the cancel state and hands every outcome back to the GUI thread. One test at a
    // time: a new run cannot start before this job reported its end.
    auto done = std::make_shared<std::promise<void>>();
    videoJob_ = done->get_future();
    // Queued to this object, so each posted lambda runs on the GUI thread in the order it was
    // posted.
    const auto post = [this](std::function<void()> work) {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    };
    startTrackedThread([this, done, post] {
        // A cancel marks the remaining rows NotTested and posts "restart", which shows the run as
        // cancelled.
        const auto skip = [this, post](std::initializer_list<int> indexes) {
            post([this, indexes = std::vector<int>(indexes)] {
                for (int index : indexes) emit rows_[index]->SigRefreshStatus(TestItem::NotTested);
                emit SigRefreshTestButtonStatus(QStringLiteral("restart"));
            });
        };
        const auto run = [this, post](int index) {
            const bool passed = rows_[index]->runTest() == 0;
            post([this, index, passed] { recordResult(index, passed); });
        };
        // The state is checked before each video test, so a cancel during a test takes effect only
        // once that test returns. For example, if the user cancels during row 3, row 3's result is
        // recorded and row 4 becomes NotTested.
        if (state_.load() == Cancelling) {
            skip({kHardwareDecodeRow, kSoftwareDecodeRow});
        } else {
            run(kHardwareDecodeRow);
            if (state_.load() == Cancelling) {
                skip({kSoftwareDecodeRow});
            } else {
                run(kSoftwareDecodeRow);
                post([this] { emit SigRefreshTestButtonStatus(QStringLiteral("start")); });
            }
        }
        // Set last, after every post, so the destructor's wait ends only when the job has nothing
        // more to do.
        done->set_value();
    });
}

void EvnDetect::runRow(int index) {
    emit rows_[index]->SigRefreshStatus(TestItem::Testing);
    recordResult(index, rows_[index]->runTest() == 0);
}

void EvnDetect::recordResult(int index, bool passed) {
    // Appends "index:0;" for a pass and "index:1;" for a failure, so a failed row 4 adds "4:1;".
    results_ += QStringLiteral("%1:%2;").arg(index).arg(passed ? 0 : 1);
    if (!passed) ++failures_;
    emit rows_[index]->SigRefreshStatus(passed ? TestItem::Passed : TestItem::NotPassed);
}

void EvnDetect::refreshTestButton(const QString& state) {
    QString button;
    QString title;
    QString description;
    int next = Start;
    if (state == QLatin1String("cancel")) {
        next = Cancel;
        button = QStringLiteral("取消");
        title = QStringLiteral("正在进行环境检测...");
        description = QString::fromUtf8(kDefaultDescription);
    } else if (state == QLatin1String("cancelling")) {
        next = Cancelling;
        button = QStringLiteral("取消");
        title = QStringLiteral("正在取消...");
    } else if (state == QLatin1String("start") || state == QLatin1String("restart")) {
        // "start" is posted after a full run and "restart" after a cancel. Both show the failure
        // count, red above 0 and green at 0, so 2 failures shows a red 2.
        const bool finished = state == QLatin1String("start");
        next = finished ? Start : Restart;
        button = finished ? QStringLiteral("再次检测") : QStringLiteral("重新检测");
        title = finished ? QStringLiteral("检测完成") : QStringLiteral("检测已取消");
        description = problemsFormat_.arg(failures_ > 0 ? QStringLiteral("#ff5a5a") : QStringLiteral("#00ff90"))
                          .arg(failures_);
    } else {
        qWarning() << "EvnDetect: no test button state" << state;
        return;
    }
    // Only a finished run's results are logged.
    if (next == Start) qDebug("environment check done: %s", qPrintable(results_));
    testButton_->setText(button);
    title_->setText(title);
    description_->setText(description);
    testButton_->setProperty("status_text", QString::fromLatin1(stateName(next)));
    // Stored after the labels change; the job reads this value between its tests.
    state_.store(next);
    repolish(testButton_);
}

void EvnDetect::showSolution(int index) {
    const TestItem* item = rows_[index];
    // item->y() is relative to rowsArea_, so adding rowsArea_->y() and half the row height gives
    // the row's vertical centre in panel coordinates. For example, 144 + 54 + 18 = 216.
    solution_->showAdvice(item->advice(), panel_->width(), rowsArea_->y() + item->y() + item->height() / 2);
}

void EvnDetect::showEvent(QShowEvent* event) {
    // The panel's corners are rounded by its style sheet, 6 pixels.
    fitShadowToDesktop(this, panel_, 6);
    QWidget::showEvent(event);
}

void EvnDetect::mousePressEvent(QMouseEvent* event) {
    // Only a press with the left button alone starts a drag.
    if (event->buttons() == Qt::LeftButton) {
        dragOffset_ = event->globalPos() - frameGeometry().topLeft();
        dragging_ = true;
    }
    event->accept();
}

void EvnDetect::mouseMoveEvent(QMouseEvent* event) {
    // Keeps the grabbed point under the cursor. A press at global (500, 300) with the frame at
    // (400, 250) gives an offset of (100, 50), so the cursor at (520, 310) puts the window at
    // (420, 260).
    if (dragging_ && event->buttons() == Qt::LeftButton) move(event->globalPos() - dragOffset_);
    event->accept();
}

void EvnDetect::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    event->accept();
}

EvnDetect* createEvnDetect(const QString& savedResults, const QWidget* mainWindow) {
    auto* window = new EvnDetect(LoadProbeKit());
    window->restoreResults(savedResults);
    // A QPointer, so a main window destroyed in the meantime is skipped rather than used for
    // centring.
    const QPointer<const QWidget> anchor(mainWindow);
    // The action's argument is unused. Each call makes this window current for the one-key hide,
    // but centres it only when it was hidden, so an open window keeps its place.
    registerAction(actions::kShowEvnDetect, window, [window, anchor](void*) {
        if (window->isHidden()) {
            if (anchor) centerOnWindow(window, anchor);
            window->show();
        }
        currentWindow().window = window;
        window->raise();
        window->activateWindow();
    });
    return window;
}
