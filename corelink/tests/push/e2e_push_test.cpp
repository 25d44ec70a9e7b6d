// The push channel through CoreLink's C interface: a sign-in opens it at the test bed's push
// server with the push token the service issued, queue places reach the front end, a loss is
// reported once, and CloseCoreLink closes it without a report.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "CoreLinkFixture.h"

namespace {

using namespace std::chrono_literals;
using testbed::kDefaultUser;

constexpr int kQueuePlace = EVENT_CODE_QUEUE_PLACE;
constexpr int kPushClosed = EVENT_CODE_PUSH_CLOSED;

// One callback invocation: the event code and its two integer values.
struct Event {
    int code, value1, value2;
};

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Event> g_events;

// Appends under the mutex and notifies after releasing it, so woken waiters do not block on the
// lock. Returns 1 to the library.
int RecordEvent(int code, const void*, int, int value1, int value2) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.push_back(Event{code, value1, value2});
    }
    g_changed.notify_all();
    return 1;
}

std::vector<Event> EventsOf(int code) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Event> found;
    for (const Event& e : g_events) {
        if (e.code == code) found.push_back(e);
    }
    return found;
}

// True once at least count events with this code have been seen. The count is rechecked on every
// notify, and the function gives up with false after 5 s.
bool WaitForEvent(int code, size_t count) {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, 5s, [&] {
        size_t seen = 0;
        for (const Event& e : g_events) seen += e.code == code ? 1 : 0;
        return seen >= count;
    });
}

class PushEndToEndTest : public CoreLinkTest {
  protected:
    void SetUp() override {
        CoreLinkTest::SetUp();
        std::lock_guard<std::mutex> lock(g_mutex);
        // The event list is global and outlives each test, so it is emptied after the base set-up.
        g_events.clear();
    }


    void Close() {
        ASSERT_EQ(CloseCoreLink(token_.c_str()), 0);
        token_.clear();
    }
};

TEST_F(PushEndToEndTest, SignInOpensTheChannelWithTheIssuedTokenAndPlacesReachTheFrontEnd) {
    StartAndSignIn(RecordEvent);
    // The user's push token on the test bed has changed from its default, so the sign-in used a
    // freshly issued one.
    EXPECT_NE(api_->User(kDefaultUser)->wssToken, testbed::kDefaultWssToken) << "a fresh token was issued";

    // QueueOrder(4, 80) must arrive as a queue-place event with values 4 and 80.
    ASSERT_TRUE(api_->Push().Push(kDefaultUser, testbed::pushes::QueueOrder(4, 80)));
    ASSERT_TRUE(WaitForEvent(kQueuePlace, 1));
    EXPECT_EQ(EventsOf(kQueuePlace)[0].value1, 4);
    EXPECT_EQ(EventsOf(kQueuePlace)[0].value2, 80);
    EXPECT_TRUE(api_->Push().WaitForHeartbeats(kDefaultUser, 1, 5s));

    Close();
    EXPECT_TRUE(api_->Push().WaitForClosed(kDefaultUser, 5s));
    EXPECT_TRUE(EventsOf(kPushClosed).empty()) << "closing the library is no loss";
}

TEST_F(PushEndToEndTest, ALossIsReportedOnceAndNotMended) {
    StartAndSignIn(RecordEvent);
    // The server drops the connection. After the single loss report, Close adds no second report,
    // and the server still sees only the one connection, so nothing reconnected.
    api_->Push().Disconnect(kDefaultUser);
    ASSERT_TRUE(WaitForEvent(kPushClosed, 1));
    Close();
    EXPECT_EQ(EventsOf(kPushClosed).size(), 1u);
    EXPECT_EQ(api_->Push().Connections().size(), 1u);
}

}  // namespace
