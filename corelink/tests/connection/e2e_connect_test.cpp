// ConnectServer through CoreLink's C interface: a signed-in user asks for a machine, joins the
// queue, hears the places over the push channel and declines the machine the queue then
// offers, which goes back to the service.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreLinkFixture.h"

namespace {

using namespace std::chrono_literals;
using testbed::kDefaultUser;

// A copy of one pushed event. The text is copied out of the callback's buffer, so it stays valid
// after the callback returns.
struct Event {
    int code, value1, value2;
    std::string text;
};

// The mutex guards both vectors. Library callbacks fill them on their threads while the test
// thread reads them. g_changed wakes WaitForEvents after each event.
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Event> g_events;
std::vector<int> g_asked;

// Records every event and declines every question.
int RecordEvent(int code, const void* data, int length, int value1, int value2) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const char* text = static_cast<const char*>(data);
        // Copies exactly length bytes; a null pointer or a non-positive length gives empty text.
        g_events.push_back(Event{code, value1, value2, text && length > 0 ? std::string(text, length) : ""});
    }
    g_changed.notify_all();
    return 1;
}

// Answers every connection question with yes.
int Agree(int code, const char*, int) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Records each question's code, so the test can check which questions were asked and in what
    // order.
    g_asked.push_back(code);
    return 0;
}

// Rescans every recorded event on each wake, for at most 10 s. On timeout it returns what it
// found, so callers check the size.
std::vector<Event> WaitForEvents(int code, size_t count) {
    std::unique_lock<std::mutex> lock(g_mutex);
    std::vector<Event> found;
    g_changed.wait_for(lock, 10s, [&] {
        found.clear();
        for (const Event& e : g_events) {
            if (e.code == code) found.push_back(e);
        }
        return found.size() >= count;
    });
    return found;
}

class ConnectEndToEndTest : public CoreLinkTest {
  protected:
    void SetUp() override {
        CoreLinkTest::SetUp();
        std::lock_guard<std::mutex> lock(g_mutex);
        // The globals outlive each test, so they are emptied before the next session's callbacks
        // can run.
        g_events.clear();
        g_asked.clear();
    }

};

TEST_F(ConnectEndToEndTest, QueuedUserHearsThePlacesAndDeclinesTheMachine) {
    StartAndSignIn(RecordEvent);
    testbed::ConnectPlan plan;
    plan.statuses = {105};
    api_->SetConnectPlan(kDefaultUser, "D2001", plan);
    testbed::QueuePlan queue;
    queue.places = {2, 1};
    queue.interval = 50ms;
    api_->SetQueuePlan(kDefaultUser, queue);

    ASSERT_EQ(ConnectServer(token_.c_str(), "D2001", Agree, "", 0), 0) << LastError().message;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // With the plan's status 105, ConnectServer first asks about no free machine, then about
        // joining the queue.
        EXPECT_EQ(g_asked, (std::vector<int>{CONNECT_CODE_NO_FREE_MACHINE, CONNECT_CODE_QUEUE_JOINED}));
    }

    const std::vector<Event> ready = WaitForEvents(EVENT_CODE_QUEUE_READY, 1);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].text, queue.txt);
    EXPECT_EQ(ready[0].value1, 60);
    const std::vector<Event> places = WaitForEvents(EVENT_CODE_QUEUE_PLACE, 1);
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places.back().value1, 1);
    EXPECT_EQ(places.back().value2, 30);

    // RecordEvent returns 1 to the machine the queue offers. That decline should show up at the
    // service as a single cancellation, with nothing set aside and no connect-by-queue request.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (api_->Connections(kDefaultUser).cancelled.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(api_->Connections(kDefaultUser).cancelled.size(), 1u);
    EXPECT_TRUE(api_->Connections(kDefaultUser).setAside.empty());
    EXPECT_TRUE(api_->RequestsTo("/api/index.php/service/connect_service_by_queue").empty());
}

}  // namespace
