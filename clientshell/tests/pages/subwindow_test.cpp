/*
 * Tests a window that shows one registered page at a time. The fixture puts two hidden pages into
 * PageRegistry under the names "speed_test" and "recharge", and TearDown removes them again. The
 * cases check four things: which page is shown and the title it carries after a request by name,
 * from another thread or through an action; how the window is placed while it is dragged; and the
 * background texture it keeps after a resize.
 */
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <thread>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "WidgetShots.h"
#include "core/GlobalContext.h"
#include "core/PromptActions.h"
#include "pages/SubWindow.h"
#include "widgets/Page.h"
#include "widgets/TitleBar.h"

using testing_support::serveEventsUntil;

namespace {

class TitledPage : public Page {
  public:
    // Made hidden, as the main window makes the sub-window's pages.
    TitledPage(const QString& text, QWidget* parent) : Page(parent) {
        title = text;
        hide();
    }
    void startUp() override {}
};

class SubWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        (*PageRegistry::instance())["speed_test"] = new TitledPage(QStringLiteral("机房测速"), &window);
        (*PageRegistry::instance())["recharge"] = new TitledPage(QStringLiteral("星贝充值"), &window);
    }
    void TearDown() override {
        PageRegistry::instance()->erase("speed_test");
        PageRegistry::instance()->erase("recharge");
    }
    // This uses operator[], so an unregistered name would insert a null entry instead of failing.
    Page* page(const char* name) { return (*PageRegistry::instance())[name]; }

    SubWindow window;
};

TEST_F(SubWindowTest, ShowsOnePageByNameFromAnyThreadUnderItsTitle) {
    EXPECT_EQ(window.objectName(), QStringLiteral("SubWindow"));
    EXPECT_EQ(window.size(), QSize(1280, 720));
    EXPECT_EQ(window.windowModality(), Qt::ApplicationModal);
    // The call is made on another thread and joined before anything is checked. The window only
    // appears once the GUI thread serves its events, so the request reaches the window through the
    // event loop.
    std::thread([] { showSubWindow("speed_test"); }).join();
    ASSERT_TRUE(serveEventsUntil([&] { return window.isVisible(); }));
    EXPECT_TRUE(page("speed_test")->isVisible());
    EXPECT_EQ(window.textBar()->titleLabel()->text(), QStringLiteral("机房测速"));

    std::thread([] { showSubWindow("recharge"); }).join();
    ASSERT_TRUE(serveEventsUntil([&] { return window.textBar()->titleLabel()->text() == QStringLiteral("星贝充值"); }));
    EXPECT_TRUE(page("recharge")->isVisible());
    EXPECT_FALSE(page("speed_test")->isVisible());
    EXPECT_EQ(window.textBar()->titleLabel()->text(), QStringLiteral("星贝充值"));
    checkAndShoot(&window, "sub_window");

    std::string unknown = "nowhere";
    // The action takes a pointer to a std::string that holds the page name.
    runAction(actions::kSwitchSubWindowPage, &unknown);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page("recharge")->isVisible()) << "an unknown name changes nothing";
    window.hide();
}

TEST_F(SubWindowTest, DraggingKeepsItReachable) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int right = area.x() + area.width(), bottom = area.y() + area.height();
    // The press lands 200 px from the left edge and 20 px from the top. An unclamped position is
    // the cursor minus this point, so (500,300) gives (300,280).
    const QPoint grip(200, 20);
    struct Case {
        QPoint cursor, expected;
    };
    // Left: 30 px still on screen keeps x at -1250, while 29 px puts the window back at x 0. Right
    // and bottom: leaving only 9 px visible pulls the whole 1280x720 window back inside the
    // available area. Top: a position of -711 becomes y 5.
    const Case cases[] = {
        {{500, 300}, {300, 280}},
        {{200 - 1280 + 30, 300}, {-1250, 280}},
        {{200 - 1280 + 29, 300}, {0, 280}},
        {{200 + right - 9, 300}, {right - 1280, 280}},
        {{500, 20 - 720 + 9}, {300, 5}},
        {{500, 20 + bottom - 9}, {300, bottom - 720}},
    };
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cursor.x() << "," << c.cursor.y());
        QMouseEvent press(QEvent::MouseButtonPress, grip, window.mapToGlobal(grip), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&window, &press);
        // The drag uses the global cursor position; the local position is left empty.
        QMouseEvent move(QEvent::MouseMove, QPoint(), c.cursor, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &move);
        EXPECT_EQ(window.pos(), c.expected);
    }
    window.hide();
}

TEST_F(SubWindowTest, ANarrowWindowStillHasItsBackgroundCovered) {
    // A 1024x600 window still gets a texture of at least 1280x680. A 1600x900 window gets one at
    // least its own size. In both cases the texture is scaled until one side matches exactly.
    for (const auto& [size, least] : {std::pair{QSize(1024, 600), QSize(1280, 680)}, {QSize(1600, 900), QSize(1600, 900)}}) {
        QResizeEvent resize(size, window.size());
        QApplication::sendEvent(&window, &resize);
        const QPixmap drawn = window.palette().brush(QPalette::Window).texture();
        EXPECT_GE(drawn.width(), least.width());
        EXPECT_GE(drawn.height(), least.height());
        EXPECT_TRUE(drawn.width() == least.width() || drawn.height() == least.height()) << "scaled, not more";
        // The inactive palette must hold the same pixmap, so the background does not change when
        // the window loses focus.
        EXPECT_EQ(window.palette().brush(QPalette::Inactive, QPalette::Window).texture().cacheKey(), drawn.cacheKey());
    }
}

}  // namespace
