// The connection speed-test dialog driven by the real connection handlers: the scripted
// CoreLink raises ConnectCodes 12, 23 and 22 inside ConnectServer on a thread of its own, the
// dialog shows offscreen, and what it answers is what ConnectServer's callback returned.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "PromptTestSupport.h"
#include "WidgetShots.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkCallbacks.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "pages/MainWindow.h"
#include "session/ConnSpeedTest.h"
#include "widgets/Fonts.h"
#include "widgets/RotatedLabel.h"
#include "widgets/SliderButton.h"

using testing_support::serveEventsUntil;
using Step = FakeCoreLink::ConnectStep;

namespace {

const std::string kCentre = R"({"id":"7","title":"华东一区","resid":"3"})";

const Step kWanted{CONNECT_CODE_SPEED_TEST_WANTED, std::string("请先测速"), true, std::nullopt};
const Step kMeasured{CONNECT_CODE_SPEED_TEST_DONE, std::nullopt, false, 0};
const Step kNothingMeasured{CONNECT_CODE_SPEED_TEST_DONE, std::nullopt, false, -1};
const Step kChosen{CONNECT_CODE_IDC_CHOSEN, kCentre, true, std::nullopt};

// Runs `act` on the open dialog, from inside the event loop that runs it, once `ready` holds.
void whenDialog(std::function<bool(ConnSpeedTest*)> ready, std::function<void(ConnSpeedTest*)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, ready = std::move(ready), act = std::move(act)] {
        ConnSpeedTest* dialog = ConnSpeedTest::getInstance();
        if (!dialog || !dialog->isVisible() || !ready(dialog)) return;
        poll->stop();
        poll->deleteLater();
        act(dialog);
    });
    poll->start(5);
}

bool showsCentre(ConnSpeedTest* dialog) { return dialog->resultLabel()->text() == QStringLiteral("华东一区"); }

class ConnSpeedTestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registerNamedFonts();
        registerCopyingAction<std::string>(actions::kShowSubWindow, &gui_,
                                           [this](const std::string& page) { subWindowPages_.push_back(page); });
    }

    void TearDown() override {
        if (ConnSpeedTest* dialog = ConnSpeedTest::getInstance()) dialog->close();
        serveEventsUntil([] { return !ConnSpeedTest::getInstance(); });
        joinWorkers();
        reopenWorkersForTesting();
        EventHandlers::instance()->clear();
        ConnectHandlers::instance()->clear();
        ActionRegistry::instance()->clear();
    }

    // ConnectServer with the script on a thread of its own, the GUI thread served meanwhile.
    int connectWith(std::vector<Step> steps) {
        core_.fake.setConnectScript(std::move(steps));
        auto done = std::async(std::launch::async,
                               [] { return APIWrapper::instance()->ConnectServer("P100", connCallback, "", 0); });
        EXPECT_TRUE(serveEventsUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return done.get();
    }

    std::vector<int> answers() const { return core_.fake.answers("ConnectServer"); }

    StartedCoreLink core_;
    QObject gui_;
    // CoreLink's handlers and the dialog's actions, as the program installs them.
    const bool noLeftoverPanel_ = testing_support::removeLeftoverPanel();
    MainWindow window_;
    std::vector<std::string> subWindowPages_;
    size_t answersBefore_ = 0;
};

// What the user does once the dialog has reached a state, and what CoreLink then hears.
TEST_F(ConnSpeedTestTest, TheUsersChoiceIsTheAnswerToTheChosenCentre) {
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::function<bool(ConnSpeedTest*)> ready;
        std::function<void(ConnSpeedTest*)> act;
        std::vector<int> answers;
        QString title;
        std::vector<std::string> pagesOpened;
    };
    const auto click = [](bool first) {
        return [first](ConnSpeedTest* dialog) {
            QTest::mouseClick(first ? dialog->firstButton() : dialog->secondButton(), Qt::LeftButton);
        };
    };
    const auto key = [](Qt::Key pressed) {
        return [pressed](ConnSpeedTest* dialog) { QTest::keyClick(dialog, pressed); };
    };
    const std::vector<Case> cases{
        {"连接使用", {kWanted, kMeasured, kChosen}, showsCentre,
         [](ConnSpeedTest* dialog) {
             checkAndShoot(dialog, "conn_speedtest_chosen");
             EXPECT_EQ(dialog->firstButton()->text(), QStringLiteral("连接使用"));
             EXPECT_EQ(dialog->secondButton()->text(), QStringLiteral("更改选区"));
             EXPECT_EQ(dialog->defaultButton(), dialog->firstButton());
             EXPECT_FALSE(dialog->progressBox()->isVisible());
             QTest::mouseClick(dialog->firstButton(), Qt::LeftButton);
         },
         {0, 0, 0}, QStringLiteral("当前已选中"), {}},
        {"Enter", {kWanted, kMeasured, kChosen}, showsCentre, key(Qt::Key_Return), {0, 0, 0}, QStringLiteral("当前已选中"), {}},
        {"更改选区", {kWanted, kMeasured, kChosen}, showsCentre, click(false), {0, 0, 1}, QStringLiteral("当前已选中"),
         {"speed_test"}},
        {"Escape", {kWanted, kMeasured, kChosen}, showsCentre, key(Qt::Key_Escape), {0, 0, 1}, QStringLiteral("当前已选中"),
         {"speed_test"}},
        // No centre measured: ConnectServer fails without a code 22; the buttons only close.
        {"测速失败",
         {kWanted, kNothingMeasured},
         [](ConnSpeedTest* dialog) { return dialog->titleLabel()->text() == QStringLiteral("测速失败"); },
         [](ConnSpeedTest* dialog) {
             checkAndShoot(dialog, "conn_speedtest_failed");
             EXPECT_TRUE(dialog->firstButton()->isVisible());
             QTest::mouseClick(dialog->firstButton(), Qt::LeftButton);
         },
         {0, 0}, QStringLiteral("测速失败"), {}},
        // Code 22 before the measurement ended: CoreLink waits for the dialog all the same.
        {"22 in progress", {kWanted, kChosen}, showsCentre,
         [this](ConnSpeedTest* dialog) {
             EXPECT_EQ(answers().size(), answersBefore_ + 1) << "ConnectServer waits for the dialog";
             checkAndShoot(dialog, "conn_speedtest_progress");
             dialog->firstButton()->click();
         },
         {0, 0}, QStringLiteral("测速选区"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = answersBefore_ = answers().size();
        subWindowPages_.clear();
        QString title;
        bool acted = false;
        whenDialog(c.ready, [&](ConnSpeedTest* dialog) {
            title = dialog->titleLabel()->text();
            c.act(dialog);
            acted = true;
        });
        EXPECT_EQ(connectWith(c.script), 0);
        // A flow that ends without a question returns before the dialog has even shown.
        ASSERT_TRUE(serveEventsUntil([&] { return acted; }));
        const std::vector<int> all = answers();
        EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(before), all.end()), c.answers);
        EXPECT_EQ(title, c.title);
        ASSERT_TRUE(serveEventsUntil([] { return !ConnSpeedTest::getInstance(); })) << "the dialog stays open";
        EXPECT_TRUE(serveEventsUntil([&] { return subWindowPages_ == c.pagesOpened; }));
    }
}

// "取消" during the measurement closes the dialog; the chosen centre that follows finds none
// and is declined at once.
TEST_F(ConnSpeedTestTest, ACancelledDialogDeclinesTheLaterCentre) {
    bool cancelled = false;
    whenDialog([](ConnSpeedTest* dialog) { return dialog->secondButton()->isVisible(); },
               [&](ConnSpeedTest* dialog) {
                   EXPECT_EQ(dialog->secondButton()->text(), QStringLiteral("取消"));
                   EXPECT_FALSE(dialog->firstButton()->isVisible());
                   QTest::mouseClick(dialog->secondButton(), Qt::LeftButton);
                   cancelled = true;
               });
    EXPECT_EQ(connectWith({kWanted}), 0);
    ASSERT_TRUE(serveEventsUntil([&] { return cancelled && !ConnSpeedTest::getInstance(); }));
    EXPECT_EQ(connectWith({kMeasured, kChosen}), 0);
    EXPECT_EQ(answers(), (std::vector<int>{0, 0, 1}));
    EXPECT_TRUE(subWindowPages_.empty()) << "取消 opens no page";
}

// The quit does not wait for the user: the waiting callback is answered "do not connect".
TEST_F(ConnSpeedTestTest, TheQuitAnswersAWaitingCentre) {
    bool answeredOpen = false;
    whenDialog(showsCentre, [&](ConnSpeedTest*) {
        beginClosingWorkers();
        // Still open once CoreLink has its answer; "连接使用" afterwards changes nothing.
        whenDialog([this](ConnSpeedTest*) { return answers().size() == 3; },
                   [&](ConnSpeedTest* dialog) {
                       answeredOpen = true;
                       QTest::mouseClick(dialog->firstButton(), Qt::LeftButton);
                   });
    });
    EXPECT_EQ(connectWith({kWanted, kMeasured, kChosen}), 0);
    EXPECT_TRUE(answeredOpen);
    EXPECT_EQ(answers(), (std::vector<int>{0, 0, 1}));
}

// The progress bar steps to its end and says so once; the data-centre page's control goes
// back to idle when its test ends, and a press starts it only while idle.
TEST(SliderButtonTest, StepsToItsEndAndStartsOnlyWhenIdle) {
    SliderButton slider;
    slider.setStepInterval(1);
    QSignalSpy clicked(&slider, &SliderButton::SigOnClicked);
    QSignalSpy atEnd(&slider, &SliderButton::SigOnMaxValue);
    std::vector<int> values;
    QObject::connect(&slider, &QSlider::valueChanged, [&](int value) { values.push_back(value); });
    slider.resize(300, 60);

    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&slider, &wheel);
    EXPECT_EQ(slider.value(), 0) << "the wheel moves nothing";
    QTest::mousePress(&slider, Qt::RightButton, {}, QPoint(150, 30));
    EXPECT_EQ(clicked.count(), 0);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(150, 30));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(slider.status(), 1);
    EXPECT_EQ(slider.label()->text(), QStringLiteral("测速中..."));
    ASSERT_TRUE(serveEventsUntil([&] { return atEnd.count() > 0; }));
    QTest::qWait(20);
    EXPECT_EQ(atEnd.count(), 1) << "stopped at the end";
    std::vector<int> expected;
    for (int value = 5; value < 99; value += 5) expected.push_back(value);
    expected.push_back(99);
    EXPECT_EQ(values, expected) << "twenty steps, the last clamped";

    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(150, 30));
    EXPECT_EQ(clicked.count(), 1) << "busy: a press starts nothing";
    slider.reset();
    EXPECT_EQ(slider.status(), 0);
    EXPECT_EQ(slider.value(), 0);
    EXPECT_EQ(slider.label()->text(), QStringLiteral("开始测速"));
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(150, 30));
    EXPECT_EQ(clicked.count(), 2);
}

// Each tick turns the picture 60 degrees further: a whole turn in six, drawn on the paint
// after the tick only.
TEST(RotatedLabelTest, TurnsSixtyDegreesATickAndDrawsTheTextOtherwise) {
    RotatedLabel label(QStringLiteral("0%"));
    label.setPicture(QStringLiteral(":/icons/speed_test/loading.png"));
    label.resize(30, 30);
    const auto blueShare = [](const QImage& image) {
        int blue = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) blue += qBlue(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) < 80;
        }
        return blue;
    };
    std::vector<int> angles;
    for (int tick = 0; tick < 6; ++tick) {
        label.rotate();
        angles.push_back(label.angle());
    }
    EXPECT_EQ(angles, (std::vector<int>{60, 120, 180, 240, 300, 0}));
    label.rotate();
    QImage turning(label.size(), QImage::Format_ARGB32);
    turning.fill(Qt::white);
    label.render(&turning);
    QImage plain(label.size(), QImage::Format_ARGB32);
    plain.fill(Qt::white);
    label.render(&plain);
    EXPECT_GT(blueShare(turning), 20) << "the picture shows after a tick";
    EXPECT_EQ(blueShare(plain), 0) << "and the text after that";
}

}  // namespace
