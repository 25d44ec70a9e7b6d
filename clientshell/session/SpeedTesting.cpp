/*
 * Builds the data-centre page: an intro view holding the slide-to-start control and a tab view
 * with one scrollable grid of IDC buttons per resource group. switchPage swaps the two views in
 * the layout's single slot. The list query, the speed test and the default choice run on detached
 * workers that copy CoreLink's text and come back through onGuiThread, with a QPointer so a
 * destroyed page is skipped. A list creates or refreshes tabs and buttons and writes the shared
 * IdcInfo records. A test result rewrites their delays, re-sorts each grid and picks each tab's
 * best centre, and the first list also applies the delays saved in the settings file.
 */
#include "session/SpeedTesting.h"

#include <QButtonGroup>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <tuple>
#include <utility>

#include "core/APIWrapper.h"
#include "core/Analytics.h"
#include "core/ConfigFile.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/GlobalContext.h"
#include "core/JsonValue.h"
#include "core/Workers.h"
#include "session/IDC.h"
#include "widgets/Fonts.h"
#include "widgets/SliderButton.h"
#include "widgets/Toast.h"
#include "widgets/WidgetHelpers.h"

namespace {

constexpr char kPageName[] = "speed_test";
constexpr int kBaseWidth = 1280;
constexpr int kBaseHeight = 640;
constexpr int kColumns = 4;
constexpr int kLegendRightMargin = 34;
constexpr int kTries = 5;
constexpr int kQuitPollMs = 50;

// Atomic because the worker in pauseBeforeRetry reads it while setRetryPauseForTesting may write
// it from another thread.
std::atomic<int> retryPauseMs{1000};

// Loads application.xml from the cache folder on every call; being the default reader, it runs
// only when applySavedDelays asks.
QString readSavedDelays() {
    ConfigFile settings(QStringLiteral("application.xml"), cacheFolder());
    settings.load();
    return settings.get(QStringLiteral("IdcDelay"));
}

// Sleeps between tries, cut short by the quit.
void pauseBeforeRetry() {
    // Sleeps in slices of at most 50 ms and checks workersClosing between them, so a quit waits at
    // most one slice. Example: a 120 ms pause sleeps 50, 50 and 20.
    for (int waited = 0; waited < retryPauseMs.load() && !workersClosing(); waited += kQuitPollMs) {
        QThread::msleep(static_cast<unsigned long>(std::min(kQuitPollMs, retryPauseMs.load() - waited)));
    }
}

}  // namespace

void SpeedTesting::setRetryPauseForTesting(int milliseconds) { retryPauseMs = milliseconds; }

SpeedTesting::SpeedTesting(QWidget* parent)
    : Page(parent),
      layout_(new QVBoxLayout(this)),
      tabs_(new QTabWidget),
      slider_(new SliderButton),
      restart_(new QPushButton(QStringLiteral("全局测速"), tabs_)),
      legend_(new QWidget(tabs_)),
      savedDelays_(readSavedDelays) {
    setObjectName(QStringLiteral("speed_testing"));
    setProperty("class", "Page");
    title = QStringLiteral("手动选区");

    layout_->setContentsMargins(0, 15, 0, 0);
    layout_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout_->setSpacing(20);

    auto* intro = new QWidget;
    intro->setProperty("class", "Page");
    auto* introLayout = new QVBoxLayout(intro);
    introLayout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* text = new QLabel(QStringLiteral(
        "<p style='line-height:10px'>为了保证流畅的游戏体验，建议选择延迟较低的优质路线。</p>"
        "<p style='line-height:10px'>体验用户较多，排队需要等待较长时间，成为会员可以减少等待时间。</p>"
        "<p style='line-height:10px'>高等级VIP会员，可快速获得资源。</p>"));
    text->setStyleSheet(QStringLiteral("color:#cbcaca;"));
    text->setContentsMargins(0, 152, 0, 0);
    text->setFixedHeight(384);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setFont(namedFont("t18"));
    introLayout->addWidget(text, 0, Qt::AlignHCenter);
    slider_->setFixedSize(300, 60);
    slider_->setFont(namedFont("t26"));
    introLayout->addWidget(slider_, 0, Qt::AlignHCenter);
    // views_[0] is the intro and views_[1] the tabs; switchPage keeps exactly one of them in the
    // layout.
    views_[0] = intro;

    tabs_->setObjectName(QStringLiteral("speed_testing"));
    tabs_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tabs_->setFont(namedFont("t18"));
    views_[1] = tabs_;

    buildLegend();
    restart_->setObjectName(QStringLiteral("RestartButton"));
    restart_->setFixedSize(200, 50);
    restart_->setFont(namedFont("t24"));
    // A fixed place on the 1280-pixel page; resizeEvent re-centres the button once the page is at
    // least that wide.
    restart_->move(524, 576);

    // The page starts on the tabs. The intro stays hidden and has no parent until switchPage first
    // adds it to the layout.
    intro->hide();
    layout_->addWidget(tabs_);

    connect(this, &SpeedTesting::SigRecvIDCList, this, &SpeedTesting::slotRecvIDCList);
    connect(this, &SpeedTesting::SigExecSpeedTest, this, &SpeedTesting::execSpeedTest);
    connect(this, &SpeedTesting::SigFinishSpeedTest, this, &SpeedTesting::slotFinishSpeedTest);
    // Sliding starts a list request whose arrival then runs the test.
    connect(slider_, &SliderButton::SigOnClicked, this, [this] { requestIdcList(true); });
    connect(restart_, &QPushButton::clicked, this, &SpeedTesting::startGlobalTest);

    QPointer<SpeedTesting> self(this);
    // The listener holds a QPointer, so a status change after the page is destroyed does nothing.
    CurrentUser::getInstance()->addListener([self] {
        if (self) self->onStatusRefresh();
    });
    (*PageRegistry::instance())[kPageName] = this;
}

SpeedTesting::~SpeedTesting() {
    auto& pages = *PageRegistry::instance();
    // An entry that another page has since replaced is left alone.
    if (const auto found = pages.find(kPageName); found != pages.end() && found->second == this) pages.erase(found);
    // The view not in the layout has no parent to go with.
    for (QWidget* view : views_) {
        if (!view->parent()) delete view;
    }
}

void SpeedTesting::startGlobalTest() {
    // A test is running while the control is busy: another would only race it.
    if (slider_->status() != 0) return;
    // Shows the intro with the control, then emits its click as if the user had slid it, taking
    // the same list-then-test path.
    switchPage(0);
    emit slider_->SigOnClicked();
}

void SpeedTesting::requestIdcList(bool runTest) {
    QPointer<SpeedTesting> self(this);
    // The worker holds a QPointer rather than this, and copies CoreLink's text before handing it
    // to the GUI thread.
    runDetached([self, runTest] {
        const std::string token = APIWrapper::instance()->token();
        const char* text = nullptr;
        unsigned int length = 0;
        const int result = coreLink().GetIDCList2(token.c_str(), &text, &length, "");
        // A failed call or a null text gives an empty array; the result code still travels, so the
        // slot can tell a failure from an empty reply.
        const QByteArray copy = result >= 0 && text ? QByteArray(text, static_cast<int>(length)) : QByteArray();
        onGuiThread(self, [result, copy, runTest](SpeedTesting* page) { emit page->SigRecvIDCList(result, copy, runTest); });
    });
}

void SpeedTesting::onStatusRefresh() {
    // Signing out changes nothing on the page; signing in shows the tabs and reloads the list
    // without running a test.
    if (!CurrentUser::getInstance()->isLogin()) return;
    switchPage(1);
    requestIdcList(false);
}

void SpeedTesting::execSpeedTest() {
    QPointer<SpeedTesting> self(this);
    runDetached([self] {
        // Each try reads the token afresh and uploads the button event, so five failed tries send
        // five events.
        for (int attempt = 1; attempt <= kTries; ++attempt) {
            const std::string token = APIWrapper::instance()->token();
            const char* text = nullptr;
            unsigned int length = 0;
            const int result = coreLink().IdcSpeedTest2(token.c_str(), &text, &length);
            analytics().uploadEvent("PC_setting_speedtest_button", std::string(), std::string());
            if (result >= 0) {
                const QByteArray copy = text ? QByteArray(text, static_cast<int>(length)) : QByteArray();
                onGuiThread(self, [copy](SpeedTesting* page) { emit page->SigFinishSpeedTest(true, copy); });
                return;
            }
            qDebug("speed test: try %d failed with %d", attempt, result);
            // No pause follows the last try, and a quit during a pause ends the loop early. Either
            // way the failure below is reported.
            if (attempt < kTries) pauseBeforeRetry();
            if (workersClosing()) break;
        }
        // Reached after every try failed or on quit; the false result makes the slot free the
        // control.
        onGuiThread(self, [](SpeedTesting* page) { emit page->SigFinishSpeedTest(false, QByteArray()); });
    });
}

void SpeedTesting::addResourceTab(int resid, const QString& title) {
    // Each tab is a scroll area that carries its group's resid as a property and holds a grid
    // page. The button group is parented to the scroll area, so it goes with the tab.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setProperty("class", "Page");
    scroll->setProperty("resid", resid);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    auto* page = new QWidget;
    page->setProperty("class", "Page");
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(17, 17, 17, 90);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->setHorizontalSpacing(7);
    grid->setVerticalSpacing(7);
    scroll->setWidget(page);
    tabs_->addTab(scroll, title);
    auto* group = new QButtonGroup(scroll);
    group->setExclusive(true);
    // Tabs are only ever appended, so an index into groups_ is always the same as the tab's index.
    groups_.push_back(Group{scroll, grid, group});
}

void SpeedTesting::slotRecvIDCList(int result, const QByteArray& text, bool runTest) {
    // A failed list goes through SigFinishSpeedTest(false), which shows the tabs and frees the
    // control even when no test was asked for.
    if (result < 0) {
        emit SigFinishSpeedTest(false, QByteArray());
        return;
    }
    const std::optional<QJsonObject> reply = jsonvalue::parseObject(text);
    if (!reply) {
        qDebug("speed test: the data-centre list is no JSON object");
        // No test can start from it: the control must not stay busy.
        if (runTest) slider_->reset();
        return;
    }
    const QJsonArray groups = reply->value(QLatin1String("data")).toArray();
    // An empty list shows the failure toast but carries on, so a requested test still runs.
    if (groups.isEmpty()) popupMsg("%s", "读取区服信息失败");
    for (int i = 0; i < groups.size(); ++i) {
        const QJsonObject group = groups[i].toObject();
        const int resid = jsonvalue::intOf(group, "resid");
        const QString description = jsonvalue::textOf(group, "config_desc");
        // Tabs are matched by position: a new position appends a tab, and an existing one is
        // renamed only when its resid changed. Tabs past the list's length stay as they were.
        if (i >= tabCount()) {
            addResourceTab(resid, description);
        } else if (groups_[i].page->property("resid").toInt() != resid) {
            groups_[i].page->setProperty("resid", resid);
            tabs_->setTabText(i, description);
        }
        const QJsonArray centres = group.value(QLatin1String("idc_list")).toArray();
        for (int j = 0; j < centres.size(); ++j) {
            const QJsonObject entry = centres[j].toObject();
            // Only the title and the queue counts are written here; the delay is left to the test
            // and to the saved values.
            IdcInfo& info = IdcInfo::findOrCreate(jsonvalue::intOf(entry, "id"));
            info.title = jsonvalue::textOf(entry, "title");
            info.expqueue_num = jsonvalue::intOf(entry, "expqueue_num");
            info.feequeue_num = jsonvalue::intOf(entry, "feequeue_num");
            info.notify();
            // A button already in the group under this id is reused. A new one goes to row j/4 and
            // column j%4, so the sixth centre (j 5) lands at row 1, column 1.
            QAbstractButton* button = groups_[i].buttons->button(info.id);
            if (!button) {
                auto* idc = new IDC(&info);
                connect(idc, &IDC::clicked, this, &SpeedTesting::slotIDCClicked);
                groups_[i].buttons->addButton(idc, info.id);
                groups_[i].grid->addWidget(idc, j / kColumns, j % kColumns);
                button = idc;
            }
            // is_default only ever checks a button; the exclusive group then unchecks the previous
            // choice.
            if (jsonvalue::boolOf(entry, "is_default") && button->isCheckable()) button->setChecked(true);
        }
    }
    if (runTest) emit SigExecSpeedTest();
    // Saved delays are applied once, after the first list has written the IdcInfo records they
    // refer to.
    if (firstList_) {
        applySavedDelays();
        firstList_ = false;
    }
}

void SpeedTesting::applySavedDelays() {
    // The saved text is id:delay pairs separated by ';'. Example: "3:45;7:120" sets centre 3 to 45
    // and centre 7 to 120; pairs that are not two integers, and ids with no record, are skipped.
    const QString saved = savedDelays_ ? savedDelays_() : QString();
    for (const QString& pair : saved.split(QLatin1Char(';'))) {
        const QStringList fields = pair.split(QLatin1Char(':'));
        if (fields.size() != 2) continue;
        bool idRead = false, delayRead = false;
        const int id = fields[0].toInt(&idRead);
        const int delay = fields[1].toInt(&delayRead);
        if (!idRead || !delayRead) continue;
        if (IdcInfo* info = IdcInfo::find(id)) {
            info->delay = delay;
            info->notify();
        }
    }
    // Sorts without choosing, so saved delays reorder the grids but send no default to the
    // service.
    sortIdcButtons(false);
}

void SpeedTesting::slotFinishSpeedTest(bool measured, const QByteArray& text) {
    // Both outcomes show the tabs, and both free the control at the end.
    switchPage(1);
    if (measured) {
        const QJsonDocument document = jsonvalue::fromJson(text);
        if (document.isArray()) {
            std::map<int, int> results;
            for (const QJsonValue& element : document.array()) {
                const QJsonObject result = element.toObject();
                // A missing or negative delay becomes kNoResult.
                const int delay = jsonvalue::intOf(result, "delay", IdcInfo::kNoResult);
                results[jsonvalue::intOf(result, "id")] = delay < 0 ? IdcInfo::kNoResult : delay;
            }
            for (auto& [id, info] : IdcInfo::all()) {
                const auto found = results.find(id);
                if (found != results.end()) {
                    info->delay = found->second;
                } else {
                    info->expqueue_num = 0;
                    info->feequeue_num = IdcInfo::kNoResult;
                    info->delay = IdcInfo::kNoResult;
                }
                info->notify();
            }
            // With choose true, each tab sends its best centre to the service.
            sortIdcButtons(true);
        } else {
            qDebug("speed test: the result is no JSON array");
        }
    }
    slider_->reset();
}

void SpeedTesting::sortIdcButtons(bool choose) {
    for (int tab = 0; tab < tabCount(); ++tab) {
        const Group& group = groups_[tab];
        // The key is (not free, delay). false sorts before true, so free centres come first and
        // lower delays lead within each kind; stable_sort keeps ties in their group order.
        // Example: free 80, busy 20, free 30 becomes free 30, free 80, busy 20.
        std::vector<std::tuple<bool, int, IDC*>> order;
        for (QAbstractButton* button : group.buttons->buttons()) {
            auto* idc = static_cast<IDC*>(button);
            idc->hide();
            // Every button is hidden and taken out of the grid before being re-added, so no cell
            // keeps an old widget.
            group.grid->removeWidget(idc);
            order.emplace_back(!idc->info()->isFree(), idc->info()->delay, idc);
        }
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
        });
        if (choose) {
            // A centre that gave no result cannot carry a connection.
            const auto best = std::find_if(order.begin(), order.end(),
                                           [](const auto& entry) { return std::get<2>(entry)->info()->hasResult(); });
            // A tab with no centre that has a result keeps its current choice.
            if (best != order.end()) {
                IDC* chosen = std::get<2>(*best);
                setDefaultIdc(chosen->info()->id, tab);
                // setChecked does not emit clicked, so slotIDCClicked sends no second request.
                chosen->setChecked(true);
            }
        }
        for (size_t n = 0; n < order.size(); ++n) {
            IDC* idc = std::get<2>(order[n]);
            group.grid->addWidget(idc, static_cast<int>(n) / kColumns, static_cast<int>(n) % kColumns);
            idc->show();
        }
    }
}

QList<IDC*> SpeedTesting::buttonsOf(int tab) const {
    QList<IDC*> list;
    QGridLayout* grid = groups_[tab].grid;
    // Reads the grid cell by cell rather than the button group, so the list follows the sorted
    // display order.
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < kColumns; ++column) {
            QLayoutItem* item = grid->itemAtPosition(row, column);
            if (item && item->widget()) list.append(static_cast<IDC*>(item->widget()));
        }
    }
    return list;
}

void SpeedTesting::slotIDCClicked(bool) {
    // Clicks come from IDC buttons; a call whose sender is not an IDC does nothing.
    const auto* idc = qobject_cast<IDC*>(sender());
    if (!idc) return;
    setDefaultIdc(idc->info()->id, tabs_->currentIndex());
}

void SpeedTesting::setDefaultIdc(int idcId, int tabIndex) {
    // Out-of-range tabs are ignored, including -1 when the tab widget is empty.
    if (tabIndex < 0 || tabIndex >= tabCount()) return;
    // The resid is read on the GUI thread and copied into the worker along with the id.
    const int resid = groups_[tabIndex].page->property("resid").toInt();
    // SetDefaultIdc2 waits on the service: never on the GUI thread.
    runDetached([idcId, resid] {
        const std::string token = APIWrapper::instance()->token();
        // Only a failure is reported, as a toast; success is silent.
        if (coreLink().SetDefaultIdc2(token.c_str(), idcId, resid) < 0) popupMsg("%s", "设置选区失败，请稍后重试！");
    });
}

void SpeedTesting::switchPage(int index) {
    QWidget* next = views_[index];
    // Takes the layout's only item out and hides its widget. Deleting the item wrapper leaves the
    // widget itself to the page.
    if (QLayoutItem* shown = layout_->takeAt(0)) {
        if (QWidget* widget = shown->widget()) widget->hide();
        delete shown;
    }
    layout_->addWidget(next);
    next->show();
}

// What the centres' dots mean, each dot with its caption, at the tabs' right.
void SpeedTesting::buildLegend() {
    legend_->setObjectName(QStringLiteral("Legend"));
    auto* row = new QHBoxLayout(legend_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const std::pair<const char*, QString> entries[] = {
        {"free", QStringLiteral("空闲")}, {"busy", QStringLiteral("繁忙")}, {"no-data", QStringLiteral("无数据")}};
    for (const auto& [dot, caption] : entries) {
        auto* picture = new QLabel(legend_);
        // Each dot is loaded from :/icons/speed_test/<name>.png.
        picture->setPixmap(QPixmap(QStringLiteral(":/icons/speed_test/%1.png").arg(QLatin1String(dot))));
        auto* text = new QLabel(caption, legend_);
        text->setFont(namedFont("t14"));
        text->setStyleSheet(QStringLiteral("color:#b9b9b9;"));
        row->addWidget(picture);
        row->addWidget(text);
        row->addSpacing(8);
    }
    // The width follows the content and the height is fixed at 23.
    legend_->setFixedSize(legend_->sizeHint().width(), 23);
    placeLegend();
    // The tabs take the page's width, which is the screen's for a page the main window sizes:
    // the legend follows their right end rather than a place on a 1280-pixel page.
    tabs_->installEventFilter(this);
}

// Its right edge 34 pixels short of the tabs' right end, where it ends on a 1280-pixel page.
void SpeedTesting::placeLegend() { legend_->move(tabs_->width() - kLegendRightMargin - legend_->width(), 21); }

bool SpeedTesting::eventFilter(QObject* watched, QEvent* event) {
    // Every resize of the tabs moves the legend, and the event is still passed on.
    if (watched == tabs_ && event->type() == QEvent::Resize) placeLegend();
    return Page::eventFilter(watched, event);
}

void SpeedTesting::resizeEvent(QResizeEvent* event) {
    // Below 1280 pixels the button keeps its last place. From there on it is centred under the
    // tabs, 44 pixels above the 640-pixel base bottom: 1920-wide tabs give x = (1920 - 200) / 2 =
    // 860 and y = 640 - 50 - 44 = 546.
    if (width() >= kBaseWidth) {
        restart_->move((tabs_->width() - restart_->width()) / 2, kBaseHeight - restart_->height() - 44);
    }
    Page::resizeEvent(event);
}
