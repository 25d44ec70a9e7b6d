/*
 * Exercises the toast popups: the screen-wide MsgPopup and the dialog-attached LoginMsgPop and
 * BindMsgPop, fed by printf-style helpers that can be called from any thread. Tests call a helper,
 * usually from a short-lived thread that is joined at once, then serve events on the test thread
 * until the text appears. This shows the text reaches the widget through this thread's event loop.
 * Hide timers are read from, and fired through, the event dispatcher, so the three-second rule is
 * checked without waiting. The fixture releases MsgPopup after each test, so the next call to
 * instance() starts a fresh toast.
 */
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTimerEvent>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "widgets/Toast.h"

using testing_support::serveEventsUntil;

namespace {

// The toast's pending hide timers, as the event dispatcher holds them.
QList<QAbstractEventDispatcher::TimerInfo> timersOf(QObject* toast) {
    // Asks the dispatcher rather than the toast, so timers started with startTimer show up with
    // their id, interval and type.
    return QAbstractEventDispatcher::instance()->registeredTimers(toast);
}

void fireTimer(QObject* toast, int timerId) {
    // Sent synchronously, the event acts as if the timer with this id had expired just now.
    QTimerEvent event(timerId);
    QApplication::sendEvent(toast, &event);
}

bool anyWidgetNamed(const QString& name) {
    // Searches every live widget, so a toast counts even when no pointer to it is kept.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() == name) return true;
    }
    return false;
}

class ToastTest : public testing::Test {
  protected:
    // Keeps a shown toast or its pending timers from carrying over into the next test.
    void TearDown() override { MsgPopup::release(); }
};

}  // namespace

TEST_F(ToastTest, ATextFromAnotherThreadShowsAtTheTopAndLetsClicksThrough) {
    MsgPopup* toast = MsgPopup::instance();
    EXPECT_FALSE(toast->isVisible()) << "hidden until its first text";

    // The thread is joined before any events are served, so the text can only reach the toast
    // through this thread's queue.
    std::thread([] { popupMsgW(L"%ls", L"更新完成"); }).join();
    ASSERT_TRUE(serveEventsUntil([&] { return toast->isVisible(); }));
    EXPECT_EQ(toast->label()->text(), QStringLiteral("更新完成"));
    const QRect screen = toast->screen()->geometry();
    // 800 by 75 at the top edge, centred horizontally; on a 1920-pixel-wide screen x is 560.
    EXPECT_EQ(toast->geometry(), QRect((screen.width() - 800) / 2, 0, 800, 75));
    EXPECT_TRUE(toast->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(toast->testAttribute(Qt::WA_ShowWithoutActivating));

    // Markup is shown as it is written.
    std::thread([] { popupMsg("%s", "<b>余额不足</b>"); }).join();
    ASSERT_TRUE(serveEventsUntil([&] { return toast->label()->text() == QStringLiteral("<b>余额不足</b>"); }));
    EXPECT_EQ(toast->label()->textFormat(), Qt::PlainText);
}

TEST_F(ToastTest, HidesThreeSecondsAfterTheLatestTextOnly) {
    MsgPopup* toast = MsgPopup::instance();
    popupMsg("%s", "第一条");
    // Each text should start exactly one three-second coarse timer.
    ASSERT_TRUE(serveEventsUntil([&] { return toast->isVisible(); }));
    const auto first = timersOf(toast);
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].interval, 3000);
    EXPECT_EQ(first[0].timerType, Qt::CoarseTimer);

    popupMsg("%s", "第二条");
    ASSERT_TRUE(serveEventsUntil([&] { return toast->label()->text() == QStringLiteral("第二条"); }));
    const auto both = timersOf(toast);
    ASSERT_EQ(both.size(), 2);
    // Makes no assumption about the order of timers in the list: whichever id is not the first
    // text's belongs to the second.
    const int secondId = both[0].timerId == first[0].timerId ? both[1].timerId : both[0].timerId;

    // The first text's three seconds end while the second's still run: the toast stays.
    fireTimer(toast, first[0].timerId);
    EXPECT_TRUE(toast->isVisible());
    fireTimer(toast, secondId);
    EXPECT_FALSE(toast->isVisible());
    // Both timers are gone from the dispatcher once the latest one fires.
    EXPECT_TRUE(timersOf(toast).isEmpty());

    // And on the real clock it hides by itself.
    popupMsg("%s", "第三条");
    ASSERT_TRUE(serveEventsUntil([&] { return toast->isVisible(); }));
    EXPECT_TRUE(serveEventsUntil([&] { return !toast->isVisible(); }));
}

TEST_F(ToastTest, HelpersNeverCreateAToast) {
    // Released first so that no instance exists before the helpers run.
    MsgPopup::release();
    const std::vector<std::function<void()>> helpers = {
        [] { popupMsg("%s", "无"); },      [] { popupMsgW(L"%ls", L"无"); },
        [] { popupLoginMsg("%s", "无"); }, [] { popupLoginMsgW(L"%ls", L"无"); },
        [] { popupBindMsg("%s", "无"); },  [] { popupBindMsgW(L"%ls", L"无"); },
    };
    for (const auto& helper : helpers) std::thread(helper).join();
    // Serves anything the helpers posted before checking that none of them created a toast.
    QCoreApplication::processEvents();
    EXPECT_EQ(MsgPopup::current(), nullptr);
    EXPECT_EQ(LoginMsgPop::current(), nullptr);
    EXPECT_EQ(BindMsgPop::current(), nullptr);
    // Checked by object name as well as through current(), so a toast that exists without being
    // registered would also fail the test.
    for (const char* name : {"MsgPopup", "LoginMsgPop", "BindMsgPop"}) EXPECT_FALSE(anyWidgetNamed(name)) << name;
}

TEST_F(ToastTest, DialogToastsSitAboveTheDialogsMiddleAndDieWithIt) {
    auto* signIn = new QDialog;
    signIn->resize(400, 500);
    auto* bind = new QDialog;
    bind->resize(380, 300);
    signIn->show();
    bind->show();
    LoginMsgPop* login = LoginMsgPop::instance(signIn);
    BindMsgPop* binding = BindMsgPop::instance(bind);
    // instance() with the same dialog returns the toast it already made.
    EXPECT_EQ(LoginMsgPop::instance(signIn), login);

    std::thread([] {
        popupLoginMsgW(L"%ls", L"验证码错误");
        popupBindMsg("%s", "手机号已绑定");
    }).join();
    ASSERT_TRUE(serveEventsUntil([&] { return login->isVisible() && binding->isVisible(); }));
    // Each toast is 330 wide, centred on its dialog and raised 30 pixels. For the 400 by 500
    // dialog that gives x = 35 and y = 195 - 30 = 165.
    EXPECT_EQ(login->geometry(), QRect((400 - 330) / 2, (500 - 110) / 2 - 30, 330, 110));
    EXPECT_EQ(binding->geometry(), QRect((380 - 330) / 2, (300 - 90) / 2 - 30, 330, 90));
    EXPECT_EQ(login->label()->text(), QStringLiteral("验证码错误"));
    EXPECT_EQ(binding->label()->text(), QStringLiteral("手机号已绑定"));

    // A dialog destroyed without releasing its toast takes the toast's pointer with it.
    delete signIn;
    EXPECT_EQ(LoginMsgPop::current(), nullptr);
    // With no login toast left, this text has to be dropped without creating a new toast.
    std::thread([] { popupLoginMsg("%s", "无人接收"); }).join();
    QCoreApplication::processEvents();
    BindMsgPop::release();
    EXPECT_EQ(BindMsgPop::current(), nullptr);
    delete bind;
}

TEST_F(ToastTest, LongTextsAreCutAfter255CharactersNeverInsideOne) {
    MsgPopup* toast = MsgPopup::instance();
    const QString a254(254, QLatin1Char('a'));
    const QString emoji = QString::fromUtf8("😀");
    const QString accented = QStringLiteral("e\u0301");
    struct Case {
        const char* what;
        std::function<void()> send;
        QString expected;
    };
    // The cut falls after 255 UTF-16 units but is extended to keep a surrogate pair, or a letter
    // and its combining mark, whole. So 254 'a' plus the emoji keeps 256 units, and 254 'a' plus e
    // and its accent keeps all three.
    const Case cases[] = {
        {"ascii", [] { popupMsg("%s", std::string(300, 'x').c_str()); }, QString(255, QLatin1Char('x'))},
        {"chinese", [] { popupMsg("%s", QString(300, QChar(0x4E2D)).toUtf8().constData()); }, QString(255, QChar(0x4E2D))},
        {"surrogate pair", [&] { popupMsg("%s%s", a254.toUtf8().constData(), "😀b"); }, a254 + emoji},
        {"combining mark", [&] { popupMsgW(L"%ls%ls", a254.toStdWString().c_str(), L"e\u0301z"); }, a254 + accented},
        {"exactly 255", [] { popupMsgW(L"%ls", std::wstring(255, L'y').c_str()); }, QString(255, QLatin1Char('y'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Waits until the label shows the case's expected text; on failure it reports how many
        // units were shown.
        std::thread(c.send).join();
        EXPECT_TRUE(serveEventsUntil([&] { return toast->label()->text() == c.expected; }))
            << toast->label()->text().size() << " units shown";
    }
}

TEST_F(ToastTest, TextsFromManyThreadsWhileTheToastComesAndGoes) {
    // Four threads send texts nonstop while the toast is created and released twenty times,
    // checking that texts keep arriving across each new instance.
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&stop, i] {
            for (int n = 0; !stop; ++n) popupMsgW(L"发送者%d 第%d条", i, n);
        });
    }
    for (int round = 0; round < 20; ++round) {
        MsgPopup* toast = MsgPopup::instance();
        // Each new instance must pick up one of the ongoing texts and show itself.
        ASSERT_TRUE(serveEventsUntil([&] { return toast->isVisible(); }));
        MsgPopup::release();
        QCoreApplication::processEvents();
    }
    stop = true;
    for (auto& sender : senders) sender.join();
    // Serves any texts queued before the senders were joined.
    QCoreApplication::processEvents();
}
