// The data-centre page on the scripted CoreLink: its tabs and buttons from the service's list,
// the delays of a test and of the last run, the order and the automatic choice, the user's
// own choice and the global test, offscreen.
#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "WidgetShots.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkCallbacks.h"
#include "core/Workers.h"
#include "pages/MainWindow.h"
#include "pages/SubWindow.h"
#include "session/IDC.h"
#include "session/SpeedTesting.h"
#include "widgets/Fonts.h"
#include "widgets/MsgBox.h"
#include "widgets/SliderButton.h"
#include "widgets/Toast.h"

using testing_support::clickWhenShown;
using testing_support::serveEventsUntil;
using testing_support::Shown;

namespace {

struct Centre {
    int id;
    const char* title;
    int expqueue = 0;
    int feequeue = 0;
    bool isDefault = false;
};

struct Group {
    int resid;
    const char* description;
    std::vector<Centre> centres;
};

// The list as the service sends it: ids and queue lengths as text, as it often does.
QByteArray listOf(const std::vector<Group>& groups) {
    QByteArray text = R"({"success":true,"status":100,"data":[)";
    for (size_t g = 0; g < groups.size(); ++g) {
        if (g) text += ",";
        text += QStringLiteral(R"({"resid":"%1","config_desc":"%2","idc_list":[)")
                    .arg(groups[g].resid)
                    .arg(QString::fromUtf8(groups[g].description))
                    .toUtf8();
        for (size_t c = 0; c < groups[g].centres.size(); ++c) {
            const Centre& centre = groups[g].centres[c];
            if (c) text += ",";
            text += QStringLiteral(R"({"id":"%1","title":"%2","expqueue_num":"%3","feequeue_num":%4,"is_default":%5})")
                        .arg(centre.id)
                        .arg(QString::fromUtf8(centre.title))
                        .arg(centre.expqueue)
                        .arg(centre.feequeue)
                        .arg(centre.isDefault ? "true" : "false")
                        .toUtf8();
        }
        text += "]}";
    }
    return text + "]}";
}

QByteArray delaysOf(const std::vector<std::pair<int, int>>& delays) {
    QByteArray text = "[";
    for (const auto& [id, delay] : delays) {
        if (text.size() > 1) text += ",";
        text += QStringLiteral(R"({"id":%1,"delay":%2,"title":"x"})").arg(id).arg(delay).toUtf8();
    }
    return text + "]";
}

class SpeedTestingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MsgPopup::instance();
        SpeedTesting::setRetryPauseForTesting(1);
        subWindow_ = window_.subWindow();
        page_ = qobject_cast<SpeedTesting*>((*PageRegistry::instance())["speed_test"]);
        ASSERT_NE(page_, nullptr) << "the main window builds the data-centre page";
        page_->setSavedDelaysReader([this] { return saved_; });
    }

    void TearDown() override {
        joinWorkers();
        reopenWorkersForTesting();
        IdcInfo::all().clear();
        MsgPopup::release();
        EventHandlers::instance()->clear();
        ConnectHandlers::instance()->clear();
        ActionRegistry::instance()->clear();
        setSignedIn(false);
        SpeedTesting::setRetryPauseForTesting(1000);
    }

    IDC* button(int tab, int id) const { return static_cast<IDC*>(page_->groupOf(tab)->button(id)); }
    std::vector<int> order(int tab) const {
        std::vector<int> ids;
        for (IDC* idc : page_->buttonsOf(tab)) ids.push_back(idc->info()->id);
        return ids;
    }
    // The data centres CoreLink was asked to choose, with their resource groups.
    std::vector<std::vector<std::string>> choices() const {
        std::vector<std::vector<std::string>> list;
        for (const FakeCoreLink::Call& call : core_.fake.calls()) {
            if (call.name != "SetDefaultIdc2") continue;
            EXPECT_NE(call.thread, std::this_thread::get_id()) << "SetDefaultIdc2 on the GUI thread";
            list.push_back(call.arguments);
        }
        return list;
    }
    static QString toastText() {
        MsgPopup* toast = MsgPopup::current();
        return toast && toast->isVisible() ? toast->label()->text() : QString();
    }

    StartedCoreLink core_;
    // The page, the sub-window and the boxes' actions, as the program builds them.
    const bool noLeftoverPanel_ = testing_support::removeLeftoverPanel();
    MainWindow window_;
    SubWindow* subWindow_ = nullptr;
    SpeedTesting* page_ = nullptr;
    QString saved_;
};

// Nine centres fill rows of four; a centre two groups list is one record, so a test's delay
// shows on both of its buttons; the service's current choice is checked.
// Whether the control draws nothing but its bar where its caption goes, wherever the bar's fill
// ends: each column of the caption's room is one colour (no track crossing it, no handle).
bool nothingDrawnUnderTheCaption(SliderButton* slider) {
    QLabel* caption = slider->label();
    const QRect text = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                           caption->fontMetrics().boundingRect(caption->text()).size(),
                                           caption->geometry());
    const int value = slider->value();
    bool clean = true;
    for (const int percent : {0, 20, 50, 80, 100}) {
        slider->setValue(slider->minimum() + (slider->maximum() - slider->minimum()) * percent / 100);
        QImage bar(slider->size(), QImage::Format_RGB32);
        bar.fill(Qt::black);
        slider->render(&bar, QPoint(), QRegion(), QWidget::DrawWindowBackground);  // without the caption
        for (int x = text.left(); x <= text.right(); ++x) {
            const QRgb top = bar.pixel(x, text.top());
            for (int y = text.top(); y <= text.bottom(); ++y) {
                const QRgb here = bar.pixel(x, y);
                const int difference = std::abs(qRed(here) - qRed(top)) + std::abs(qGreen(here) - qGreen(top)) +
                                       std::abs(qBlue(here) - qBlue(top));
                if (difference > 12) {
                    ADD_FAILURE() << "at " << percent << "%, something is drawn at (" << x << ", " << y
                                  << ") under the caption";
                    clean = false;
                    y = text.bottom();
                    x = text.right();
                }
            }
        }
    }
    slider->setValue(value);
    return clean;
}

TEST_F(SpeedTestingTest, ListedCentresFillTheirGroupsTabs) {
    std::vector<Centre> nine;
    for (int id = 1; id <= 9; ++id) nine.push_back({id, "华东一区"});
    nine[6].title = "华南一区";
    nine[6].isDefault = true;
    page_->slotRecvIDCList(0, listOf({{3, "4核8G", nine}, {5, "8核16G", {{7, "华南一区"}, {20, "西南一区"}}}}), false);

    ASSERT_EQ(page_->tabCount(), 2);
    EXPECT_EQ(page_->tabWidget()->tabText(1), QStringLiteral("8核16G"));
    EXPECT_EQ(page_->tabWidget()->widget(1)->property("resid").toInt(), 5);
    std::vector<int> perRow(3, 0);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) perRow[row] += page_->gridOf(0)->itemAtPosition(row, column) != nullptr;
    }
    EXPECT_EQ(perRow, (std::vector<int>{4, 4, 1}));
    EXPECT_TRUE(button(0, 7)->isChecked());
    EXPECT_EQ(button(0, 7)->info(), button(1, 7)->info());

    page_->slotFinishSpeedTest(true, delaysOf({{7, 35}, {1, 40}, {20, 50}}));
    for (int tab : {0, 1}) {
        EXPECT_EQ(button(tab, 7)->delayLabel()->text(), QStringLiteral("延时 35ms"));
        EXPECT_EQ(button(tab, 7)->dotName(), QStringLiteral("free"));
    }
    subWindow_->switchPage("speed_test");
    // The dots over the tabs' right end say what they mean.
    QStringList captions;
    for (QLabel* label : page_->legend()->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) captions << label->text();
    }
    EXPECT_EQ(captions, (QStringList{"空闲", "繁忙", "无数据"}));
    EXPECT_LE(page_->legend()->geometry().right(), page_->tabWidget()->width());
    checkAndShoot(subWindow_, "speed_test_page");
}

// After a test: free centres first by delay, then busy ones (3 + 2 waiting is busy), then
// those without a result, which show "无数据" under the failure picture and are never chosen.
TEST_F(SpeedTestingTest, ATestSortsEachGroupAndChoosesItsBestMeasuredCentre) {
    page_->slotRecvIDCList(0,
                           listOf({{3, "标准型", {{7, "华北一区"}, {1, "华东一区"}, {2, "华东二区", 3, 2}, {3, "华南一区"}}},
                                   {5, "高配型", {{2, "华东二区", 3, 2}, {8, "西北一区"}}},
                                   {6, "旗舰型", {{9, "东北一区"}}}}),
                           false);
    page_->slotFinishSpeedTest(true, delaysOf({{1, 50}, {2, 10}, {3, 20}}));

    EXPECT_EQ(order(0), (std::vector<int>{3, 1, 2, 7}));
    EXPECT_EQ(order(1), (std::vector<int>{2, 8}));
    EXPECT_EQ(button(0, 2)->dotName(), QStringLiteral("busy"));
    IDC* silent = button(0, 7);
    EXPECT_EQ(silent->delayLabel()->text(), QStringLiteral("无数据"));
    EXPECT_EQ(silent->dotName(), QStringLiteral("no-data"));
    EXPECT_TRUE(silent->failureOverlay()->isVisibleTo(silent));
    EXPECT_FALSE(silent->isCheckable());
    ASSERT_TRUE(core_.fake.waitForCalls("SetDefaultIdc2", 2));
    joinWorkers();
    // The third group has no centre with a result: nothing is chosen for it. Each choice has
    // a worker of its own, so they reach CoreLink in any order.
    std::vector<std::vector<std::string>> chosen = choices();
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::vector<std::string>>{{"2", "5"}, {"3", "3"}}));
    EXPECT_TRUE(button(0, 3)->isChecked());
    EXPECT_TRUE(button(1, 2)->isChecked());

    // A press on a centre without a result asks nothing and chooses nothing.
    QTest::mousePress(silent, Qt::LeftButton);
    joinWorkers();
    EXPECT_EQ(choices().size(), 2u);
    EXPECT_FALSE(silent->isChecked());
}

// The delays of the last run come back at the first list only; a part without exactly two
// fields is skipped, and a centre not listed is left alone.
TEST_F(SpeedTestingTest, SavedDelaysRestoreOnlyWellFormedPairs) {
    saved_ = QStringLiteral("3:40;x;5:;9:12;");
    page_->slotRecvIDCList(0, listOf({{3, "标准型", {{5, "华东一区"}, {3, "华南一区"}}}}), false);
    EXPECT_EQ(button(0, 3)->delayLabel()->text(), QStringLiteral("延时 40ms"));
    EXPECT_EQ(button(0, 5)->delayLabel()->text(), QStringLiteral("无数据"));
    EXPECT_EQ(IdcInfo::find(5)->delay, IdcInfo::kNotMeasured);
    EXPECT_EQ(IdcInfo::find(9), nullptr);
    EXPECT_EQ(order(0), (std::vector<int>{5, 3})) << "not measured sorts before measured";
    EXPECT_TRUE(choices().empty()) << "a restore chooses nothing";

    saved_ = QStringLiteral("5:1;");
    page_->slotRecvIDCList(0, listOf({{3, "标准型", {{5, "华东一区"}, {3, "华南一区"}}}}), false);
    EXPECT_EQ(IdcInfo::find(5)->delay, IdcInfo::kNotMeasured) << "read at the first list only";
}

// The global test: the list, then the measurement, with the control busy meanwhile; neither
// the control nor "全局测速" starts a second test, and the control is idle again at the end.
TEST_F(SpeedTestingTest, TheGlobalTestRunsOnceAtATimeAndEndsIdle) {
    core_.fake.setText("GetIDCList2", listOf({{3, "标准型", {{1, "华东一区"}, {2, "华南一区"}}}}).toStdString());
    core_.fake.setText("IdcSpeedTest2", delaysOf({{1, 30}, {2, 20}}).toStdString());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    core_.fake.onCall("IdcSpeedTest2", [released] { released.wait(); });

    page_->restartButton()->click();
    EXPECT_EQ(page_->view(0)->isVisibleTo(page_), true) << "the introduction with its control";
    EXPECT_EQ(page_->slider()->status(), 1);
    ASSERT_TRUE(serveEventsUntil([&] { return core_.fake.count("IdcSpeedTest2") == 1; }));
    subWindow_->switchPage("speed_test");
    checkAndShoot(subWindow_, "speed_test_busy");
    EXPECT_TRUE(nothingDrawnUnderTheCaption(page_->slider()));
    page_->restartButton()->click();
    page_->slider()->resize(300, 60);
    QTest::mousePress(page_->slider(), Qt::LeftButton, {}, QPoint(150, 30));
    release.set_value();
    ASSERT_TRUE(serveEventsUntil([&] { return page_->slider()->status() == 0; }));
    EXPECT_EQ(core_.fake.count("GetIDCList2"), 1);
    EXPECT_EQ(core_.fake.count("IdcSpeedTest2"), 1);
    EXPECT_EQ(page_->slider()->value(), 0);
    EXPECT_TRUE(page_->view(1)->isVisibleTo(page_));
    EXPECT_FALSE(page_->view(0)->isVisibleTo(page_));
    EXPECT_EQ(order(0), (std::vector<int>{2, 1}));
    EXPECT_EQ(core_.sentEvents().front(), (EventList::value_type{"PC_setting_speedtest_button", {{"", ""}}}));

    // Then a second test may start.
    core_.fake.onCall("IdcSpeedTest2", {});
    page_->restartButton()->click();
    ASSERT_TRUE(serveEventsUntil([&] { return core_.fake.count("IdcSpeedTest2") == 2 && page_->slider()->status() == 0; }));
}

// What fails leaves the page usable: five failed tries show the tabs unchanged and choose
// nothing; a failed list shows the tabs; a list that is no JSON changes nothing; an empty one
// says so; a refused choice says so and keeps the button checked.
TEST_F(SpeedTestingTest, FailuresLeaveThePageAsItWas) {
    page_->slotRecvIDCList(0, listOf({{3, "标准型", {{1, "华东一区"}, {2, "华南一区"}}}}), false);
    core_.fake.setText("GetIDCList2", listOf({{3, "标准型", {{1, "华东一区"}, {2, "华南一区"}}}}).toStdString());
    core_.fake.setResult("IdcSpeedTest2", -2);
    page_->restartButton()->click();
    ASSERT_TRUE(serveEventsUntil([&] { return page_->slider()->status() == 0; }));
    EXPECT_EQ(core_.fake.count("IdcSpeedTest2"), 5);
    EXPECT_TRUE(choices().empty());
    EXPECT_EQ(order(0), (std::vector<int>{1, 2}));
    EXPECT_EQ(button(0, 1)->delayLabel()->text(), QStringLiteral("无数据"));
    EXPECT_TRUE(page_->view(1)->isVisibleTo(page_));

    core_.fake.setResult("GetIDCList2", -2);
    page_->restartButton()->click();
    ASSERT_TRUE(serveEventsUntil([&] { return page_->slider()->status() == 0; }));
    EXPECT_TRUE(page_->view(1)->isVisibleTo(page_));
    EXPECT_EQ(toastText(), QString());

    for (const char* text : {"<html>502</html>", "[1,2]", R"({"data":"x"})"}) {
        page_->slotRecvIDCList(0, QByteArray(text), true);
        EXPECT_EQ(page_->tabCount(), 1) << text;
        EXPECT_EQ(page_->slider()->status(), 0) << text;
    }
    EXPECT_EQ(toastText(), QStringLiteral("读取区服信息失败")) << "the empty data list is told";
    page_->slotFinishSpeedTest(true, QByteArray("{not json"));
    EXPECT_EQ(order(0), (std::vector<int>{1, 2}));

    core_.fake.setResult("SetDefaultIdc2", -2);
    clickWhenShown(true);
    QTest::mousePress(button(0, 2), Qt::LeftButton);
    ASSERT_TRUE(serveEventsUntil([&] { return toastText() == QStringLiteral("设置选区失败，请稍后重试！"); }));
    EXPECT_TRUE(button(0, 2)->isChecked());
}

// The user's own choice: asked first for a centre not chosen yet, not asked again for the
// chosen one; the choice goes to the service for the tab's resource group.
TEST_F(SpeedTestingTest, PressingACentreAsksThenChoosesItForTheTabsGroup) {
    page_->slotRecvIDCList(0, listOf({{3, "标准型", {{1, "华东一区", 0, 0, true}}}, {5, "高配型", {{2, "华南一区"}}}}),
                           false);
    page_->tabWidget()->setCurrentIndex(1);
    Shown asked;
    clickWhenShown(false, &asked);
    QTest::mousePress(button(1, 2), Qt::LeftButton);
    EXPECT_EQ(asked.text, QStringLiteral("您将切换到华南一区, 是否确认切换？"));
    EXPECT_TRUE(asked.defaultIsFirst);
    EXPECT_FALSE(button(1, 2)->isChecked());

    clickWhenShown(true);
    QTest::mousePress(button(1, 2), Qt::LeftButton);
    EXPECT_TRUE(button(1, 2)->isChecked());
    // A box that shows anyway is answered, so the test fails rather than hangs; the watch ends
    // with this scope.
    bool askedAgain = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<BaseDlg*>(QApplication::activeModalWidget())) {
            askedAgain = true;
            box->firstButton()->click();
        }
    });
    watch.start(5);
    QTest::mousePress(button(1, 2), Qt::LeftButton);
    joinWorkers();
    watch.stop();
    EXPECT_FALSE(askedAgain) << "a chosen centre is not asked about again";
    QApplication::processEvents();
    EXPECT_EQ(choices(), (std::vector<std::vector<std::string>>{{"2", "5"}, {"2", "5"}}));
}

// Signing in shows the tabs and loads them; signed out, nothing is asked.
TEST_F(SpeedTestingTest, ASignInLoadsTheTabs) {
    core_.fake.setText("GetIDCList2", listOf({{3, "标准型", {{1, "华东一区"}}}}).toStdString());
    page_->switchPage(0);
    setSignedIn(true);
    ASSERT_TRUE(serveEventsUntil([&] { return page_->tabCount() == 1; }));
    EXPECT_TRUE(page_->view(1)->isVisibleTo(page_));
    EXPECT_EQ(core_.fake.count("IdcSpeedTest2"), 0);
    setSignedIn(false);
    QApplication::processEvents();
    joinWorkers();
    EXPECT_EQ(core_.fake.count("GetIDCList2"), 1);
}

}  // namespace
