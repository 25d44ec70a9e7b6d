/*
 * Checks StartFrame, a frameless window with a title bar above an empty 1280 x 640 page. The title
 * bar's close button hides the window. While a frame exists, showMessage called from a worker
 * thread puts up a modal BaseDlg on the GUI thread, and the worker gets the pressed button's index
 * once the box is answered. Once the frame is destroyed, showMessage answers 1 without showing
 * anything.
 */
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "widgets/MsgBox.h"
#include "widgets/StartFrame.h"
#include "widgets/TitleBar.h"

using testing_support::serveEventsUntil;
using testing_support::whenModalShows;

namespace {

// Matches buttons on their dynamic "name" property, not their objectName, and returns nullptr when
// none has it.
QPushButton* titleButton(const TitleBar* bar, const char* name) {
    for (auto* button : bar->findChildren<QPushButton*>()) {
        if (button->property("name").toString() == QLatin1String(name)) return button;
    }
    return nullptr;
}

}  // namespace

TEST(StartFrameTest, ATitleBarOverAnEmptyPageThatClosesTheFrame) {
    StartFrame frame;
    frame.show();
    EXPECT_EQ(frame.objectName(), QStringLiteral("StartFrame"));
    EXPECT_FALSE(frame.windowTitle().isEmpty());
    EXPECT_TRUE(frame.windowFlags() & Qt::FramelessWindowHint);
    // The height is the title bar plus the 640-pixel page.
    EXPECT_EQ(frame.size(), QSize(1280, titleBarHeight + 640));
    EXPECT_EQ(frame.titleBar()->geometry(), QRect(0, 0, 1280, titleBarHeight));
    EXPECT_EQ(frame.page()->geometry(), QRect(0, titleBarHeight, 1280, 640));
    EXPECT_TRUE(frame.page()->children().isEmpty());

    QPushButton* close = titleButton(frame.titleBar(), "close");
    ASSERT_NE(close, nullptr);
    ASSERT_NE(titleButton(frame.titleBar(), "minimize"), nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(frame.isVisible());
}

TEST(StartFrameTest, OwnsTheAlertActionsUntilTheMainWindowLands) {
    std::atomic<int> result{-1};
    {
        StartFrame frame;
        frame.show();
        // The handler is registered before the worker runs so it is in place when the box appears.
        // Pressing the second button gives the answer 1.
        whenModalShows<BaseDlg>([](BaseDlg* box) { QTest::mouseClick(box->secondButton(), Qt::LeftButton); });
        std::thread worker([&] { result = showMessage("初始化失败", kBothButtons, kFirstButton); });
        // The GUI thread must keep serving events for the box to show and be clicked. The worker
        // is joined only after its answer has arrived.
        EXPECT_TRUE(serveEventsUntil([&] { return result.load() != -1; }));
        worker.join();
        EXPECT_EQ(result.load(), 1);
    }
    // With the frame gone, asking shows nothing and answers "no" at once.
    EXPECT_EQ(showMessage("无人回答", kBothButtons, kFirstButton), 1);
}
