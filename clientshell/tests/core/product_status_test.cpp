/*
 * Drives the product-status stages and the sub-page's actions through the shared registries and
 * global context, then checks the records, queued code and object entries each one leaves. Before
 * each case, setState clears both registries and seeds the records and queued code. After it,
 * statuses and objectKeys take snapshots of them, and TearDown clears them again so no case sees
 * another's products. Status changes sent from other threads are checked to land only once the GUI
 * thread serves its events. The service-status query is checked to run on a worker, with its reply
 * applied to the product it asked about.
 */
#include <QJsonObject>
#include <QThread>
#include <map>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "core/ConnectionSources.h"
#include "core/CurrentUser.h"
#include "core/GlobalContext.h"
#include "core/GlobalSignal.h"
#include "core/ProductStatus.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "pages/SubPage.h"

using testing_support::serveEventsUntil;

namespace {

using Statuses = std::map<std::string, PD_Status>;

// A case's records by product code, and the queue's product code, where an empty code means no
// queue.
struct State {
    Statuses statuses;
    std::string queued;
};

// Clearing both registries first means each case starts from only the records it names;
// productRecord makes the record a code lacks, as the seeding of an empty registry relies on.
void setState(const State& state) {
    ProductRegistry::instance()->clear();
    ProductObjectRegistry::instance()->clear();
    for (const auto& [code, status] : state.statuses) productRecord(code).status = status;
    GlobalContext::instance().queueProductCode.set(state.queued);
}

// Every record's status by code, compared whole, so an extra record made by an event also fails
// the case.
Statuses statuses() {
    Statuses now;
    for (const auto& [code, record] : *ProductRegistry::instance()) now[code] = record.status;
    return now;
}

// Keys in the registry's own iteration order; no case expects more than one.
std::vector<std::string> objectKeys() {
    std::vector<std::string> keys;
    for (const auto& entry : *ProductObjectRegistry::instance()) keys.push_back(entry.first);
    return keys;
}

class ProductStatusTest : public ::testing::Test {
  protected:
    // Resets every global the events touch, the current product code included, which the sub-page
    // tests set.
    void TearDown() override {
        ProductRegistry::instance()->clear();
        ProductObjectRegistry::instance()->clear();
        GlobalContext::instance().queueProductCode.set({});
        GlobalContext::instance().currentProductCode.set({});
    }
};

TEST_F(ProductStatusTest, EachStageMovesTheRecordsAsTheConnectionGoes) {
    struct Case {
        const char* what;
        State before;
        std::function<void()> event;
        State after;
        std::vector<std::string> objects;
    };
    using namespace productStatus;
    // Each row gives the state before, one event, then the full expected records, queued code and
    // object keys. Several rows check that an event naming no product, or a queue whose record has
    // moved on, leaves the records as they were.
    const Case cases[] = {
        {"joins a queue", {{}, ""}, [] { joinedQueue("A"); }, {{{"A", 2}}, "A"}, {}},
        {"joins the same queue again", {{{"A", 2}}, "A"}, [] { joinedQueue("A"); }, {{{"A", 2}}, "A"}, {}},
        {"switches queues", {{{"A", 2}}, "A"}, [] { joinedQueue("B"); }, {{{"A", 0}, {"B", 2}}, "B"}, {}},
        {"switches from a product no longer queued", {{{"A", 1}}, "A"}, [] { joinedQueue("B"); },
         {{{"A", 1}, {"B", 2}}, "B"}, {}},
        {"joins with no product named", {{{"A", 2}}, "A"}, [] { joinedQueue(""); }, {{{"A", 2}}, "A"}, {}},
        {"leaves the queue", {{{"A", 2}}, "A"}, [] { leftQueue(); }, {{{"A", 0}}, ""}, {}},
        {"leaves with no queue", {{{"A", 1}}, ""}, [] { leftQueue(); }, {{{"A", 1}}, ""}, {}},
        {"leaves a queue whose product moved on", {{{"A", 1}}, "A"}, [] { leftQueue(); }, {{{"A", 1}}, "A"}, {}},
        {"the queue gives a machine", {{{"A", 2}}, "A"}, [] { queueSucceeded("A"); }, {{{"A", 1}}, ""}, {"A"}},
        {"the queue gives a machine, no product named", {{{"A", 2}}, "A"}, [] { queueSucceeded(""); },
         {{{"A", 2}}, ""}, {}},
        {"connected", {{}, ""}, [] { connected("C"); }, {{{"C", 1}}, ""}, {"C"}},
        {"connected, no product named", {{}, ""}, [] { connected(""); }, {{}, ""}, {}},
        {"in use while queued for it", {{{"A", 2}}, "A"}, [] { serviceStatusHeard("A", true); },
         {{{"A", 1}}, ""}, {}},
        {"not in use while queued for it", {{{"A", 2}}, "A"}, [] { serviceStatusHeard("A", false); },
         {{{"A", 2}}, "A"}, {}},
        {"in use", {{{"B", 0}}, "A"}, [] { serviceStatusHeard("B", true); }, {{{"B", 1}}, "A"}, {}},
        {"no longer in use", {{{"B", 1}}, ""}, [] { serviceStatusHeard("B", false); }, {{{"B", 0}}, ""}, {}},
        {"sign-out", {{{"A", 2}, {"B", 1}}, "A"}, [] { resetProductsOnSignOut(false); },
         {{{"A", 0}, {"B", 0}}, ""}, {}},
        {"a sign-in changes nothing", {{{"A", 2}}, "A"}, [] { resetProductsOnSignOut(true); }, {{{"A", 2}}, "A"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setState(c.before);
        // Only the sign-out row seeds an object entry, under B, so its empty expected keys show
        // that sign-out drops entries it did not make itself.
        if (std::string(c.what) == "sign-out") (*ProductObjectRegistry::instance())["B"] = nullptr;
        c.event();
        EXPECT_EQ(statuses(), c.after.statuses);
        EXPECT_EQ(GlobalContext::instance().queueProductCode.get(), c.after.queued);
        EXPECT_EQ(objectKeys(), c.objects);
    }
}

TEST_F(ProductStatusTest, AWorkerChangesAStatusOnTheGuiThread) {
    GlobalSignal* relay = GlobalSignal::createGlobalSignal();
    // A second call hands back the same relay as the first.
    EXPECT_EQ(GlobalSignal::createGlobalSignal(), relay);
    PD_Data& record = productRecord("P7");
    // The emit happens wholly on the worker, which is joined before the check. The unchanged
    // status then shows the change was queued for the GUI thread, not made on the emitting thread.
    std::thread worker([&] { emit relay->SigSetProductStatus(&record, kStatusInUse); });
    worker.join();
    EXPECT_EQ(record.status, kStatusNone) << "not before the GUI thread runs it";
    EXPECT_TRUE(serveEventsUntil([&] { return record.status == kStatusInUse; }));
}

// The sub-page's actions, run by name as CoreLink's handlers run them.
class SubPageTest : public ProductStatusTest {
  protected:
    void SetUp() override {
        setSignedIn(true);
        // The connecting product is always P1, and each product handed to ballProduct is recorded,
        // so a test can see which product an action passes on.
        connectionSources().connectingProduct = [] { return std::string("P1"); };
        connectionSources().ballProduct = [this](const std::string& code) { ballProducts.push_back(code); };
    }
    void TearDown() override {
        // Workers are joined before the sources are reset and the user cleared, since a worker
        // still running could yet reach them.
        joinWorkers();
        CurrentUser::getInstance()->clear();
        connectionSources() = ConnectionSources{};
        ProductStatusTest::TearDown();
    }

    // The fake behind core answers the calls the actions make and records the events they send.
    StartedCoreLink core;
    SubPage page;
    std::vector<std::string> ballProducts;
};

TEST_F(SubPageTest, TheProgressActionsRunOnTheGuiThreadWhoeverRunsThem) {
    GlobalContext::instance().currentProductCode.set("P1");
    std::thread handler([] {
        runAction(actions::kConnectInQueue);
        runAction(actions::kQueueSuccess);
    });
    handler.join();
    // Run from another thread, the actions take effect only once the GUI thread serves its events.
    EXPECT_TRUE(serveEventsUntil([] { return productRecord("P1").status == kStatusInUse; }));
    EXPECT_EQ(GlobalContext::instance().queueProductCode.get(), "");
    EXPECT_EQ(ballProducts, std::vector<std::string>{"P1"});

    // Run on the GUI thread itself, they take effect at once: the status is checked with no events
    // served.
    runAction(actions::kConnectInQueue);
    runAction(actions::kQuitQueue);
    EXPECT_EQ(productRecord("P1").status, kStatusNone);
}

TEST_F(SubPageTest, ASuccessfulConnectionIsReportedWithTheLastMachinesAddress) {
    GlobalContext::instance().currentProductCode.set("P9");
    // An empty last address is reported as server address "0"; any other is sent as it stands.
    for (const auto& [address, serverIp] : {std::pair{"", "0"}, {"10.0.0.5", "10.0.0.5"}}) {
        core.fake.setText("GetLastConnection", address);
        // Events are cleared each round, so exactly this action's single event is counted.
        core.events.clear();
        runAction(actions::kConnectSuccess);
        EXPECT_EQ(productRecord("P9").status, kStatusInUse);
        const EventList events = core.sentEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "connection_succeeded");
        EXPECT_EQ(events[0].second, (QJsonObject{{"enter_type", "0"},
                                                 {"product_code", "P9"},
                                                 {"serverIp", serverIp},
                                                 {"idc", "0"}}));
    }
}

TEST_F(SubPageTest, TheServiceStatusIsAskedOffTheGuiThreadAndAppliedToTheProductAskedAbout) {
    struct Case {
        const char* what;
        std::string current;
        bool signedIn;
        int result;
        std::string reply;
        bool asked;
        PD_Status after;
    };
    const Case cases[] = {
        {"in use as a number", "P2", true, 0, R"({"status":1,"time_slot_status":0,"mode":0})", true, 1},
        {"in use as a bool", "P2", true, 0, R"({"status":true})", true, 1},
        {"in use as text", "P2", true, 0, R"({"status":"1"})", true, 1},
        {"not in use", "P2", true, 0, R"({"status":false})", true, 0},
        {"not JSON", "P2", true, 0, "<html>502</html>", true, 1},
        {"an array", "P2", true, 0, "[1]", true, 1},
        {"refused", "P2", true, -3, R"({"status":0})", true, 1},
        {"signed out", "P2", false, 0, R"({"status":0})", false, 1},
        {"no product open", "", true, 0, R"({"status":0})", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        productRecord("P2").status = kStatusInUse;
        GlobalContext::instance().currentProductCode.set(c.current);
        setSignedIn(c.signedIn);
        core.fake.setResult("GetUserServiceStatus", c.result);
        core.fake.setText("GetUserServiceStatus", c.reply);
        // Taken as a difference, since the fake's count runs on across rounds.
        const int before = core.fake.count("GetUserServiceStatus");
        // As the event handlers ask: a fresh delay the action releases (the leak checker sees it).
        runAction(actions::kGetProductStatus, new int(1));
        // The query runs on a worker: joining it, then serving events, lets its result reach the
        // record before the check.
        joinWorkers();
        QCoreApplication::processEvents();
        EXPECT_EQ(core.fake.count("GetUserServiceStatus") - before, c.asked ? 1 : 0);
        EXPECT_EQ(productRecord("P2").status, c.after);
    }
    // The last query named P2, the product open when it was asked, and the reply was applied to
    // that record.
    const auto calls = core.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().second, std::vector<std::string>{"P2"});
}

}  // namespace
