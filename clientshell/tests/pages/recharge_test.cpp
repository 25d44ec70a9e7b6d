// The recharge page against the scripted CoreLink: banners, tiers, the payment requests and
// their replies, the QR panel's expiry, gifts and the recharge check.
#include <QDesktopServices>
#include <QDir>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "WidgetShots.h"
#include "core/CurrentUser.h"
#include "core/Workers.h"
#include "pages/Banners.h"
#include "pages/Gift.h"
#include "pages/OVUserInfo.h"
#include "pages/Payment.h"
#include "pages/QRCode.h"
#include "pages/Recharge.h"
#include "pages/RechargeCheck.h"
#include "pages/RechargeStall.h"
#include "platform/DataFolder.h"
#include "widgets/BaseDlg.h"
#include "widgets/Toast.h"

using testing_support::serveEventsUntil;
using testing_support::whenModalShows;

namespace {

// Records the addresses the program hands the desktop's browser.
class Browser : public QObject {
    Q_OBJECT

  public:
    // Registers this object as the desktop handler for the four schemes, so an address the page
    // opens reaches open() instead of a real browser. The file and javascript schemes are included
    // so that a test can also see a non-web address if one gets through.
    Browser() {
        for (const char* scheme : {"http", "https", "file", "javascript"}) {
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
        }
    }
    // Unsets the same four schemes, so no handler is left pointing at a Browser that no longer
    // exists once the test ends.
    ~Browser() override {
        for (const char* scheme : {"http", "https", "file", "javascript"}) {
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        }
    }
    // Holds the addresses in the order they arrived; tests clear it before each action they check.
    QList<QUrl> opened;

  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Three tiers in the order the service lists them; the member tier's be_vip as libcorelink
// writes it, a number.
const char kTiers[] =
    R"({"data":[{"recharge_num":12,"pay_money":10,"desc":"小试","gift_desc":"","corner_icon":"","be_vip":0},)"
    R"({"recharge_num":"60","pay_money":"50","desc":"超值","gift_desc":"<p>赠送10星贝</p>","corner_icon":"","be_vip":1},)"
    R"({"recharge_num":330,"pay_money":300,"desc":"豪华","gift_desc":"<b>无线键鼠</b>","corner_icon":"","be_vip":0}]})";

class RechargeTest : public ::testing::Test {
  protected:
    // Points the roaming data folder at a fresh temporary directory and creates the cache folder
    // inside it. It also resets the current pay code, so no code from an earlier test is taken for
    // the page's own.
    void SetUp() override {
        ASSERT_TRUE(core_.started);
        ASSERT_TRUE(dataFolder_.isValid());
        platform::SetRoamingAppDataFolderForTesting(dataFolder_.path().toStdString());
        QDir().mkpath(dataFolder_.filePath(QStringLiteral("OVClientShell/cache")));
        currentPayCode().set("");
    }
    void TearDown() override {
        // Workers are joined first, so no job still running reads the user or the data folder
        // while they are reset below.
        joinWorkers();
        CurrentUser::getInstance()->clear();
        // Delivers what the joined jobs posted while the user is already cleared and the folder
        // override is still set.
        QCoreApplication::processEvents();
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }

    // Every job done and its reply handled.
    static void settle() {
        // A handled reply can post further events, so one pass is not enough; three rounds are run
        // after every worker has finished.
        joinWorkers();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    // The ChargeMoney2 calls as amount, type and gift code.
    std::vector<std::vector<std::string>> orders() const {
        // Keeps the ChargeMoney2 arguments in call order. For example {"50","2","0"} is an order
        // for 50 with type 2 (WeChat, as the tests use it) and gift code 0.
        std::vector<std::vector<std::string>> list;
        for (const auto& [name, arguments] : core_.calls()) {
            if (name == "ChargeMoney2") list.push_back(arguments);
        }
        return list;
    }

    // The member flag becomes preSell, which later decides the page title and whether the 300 tier
    // asks about the gift.
    static void signIn(bool member) {
        UserRecord user;
        user.userName = "ovuser";
        user.avatar = "https://img.test/avatar/ovuser.png";
        user.preSell = member;
        CurrentUser::getInstance()->setUser(user);
    }

    // A page with the tiers loaded; nothing ordered yet.
    std::unique_ptr<Recharge> loadedPage(const char* tiers = kTiers) {
        // The reply is set before the page exists, so the very first reload already sees these
        // tiers.
        core_.fake.setText("GetRechargeStall", tiers);
        auto page = std::make_unique<Recharge>();
        // A short typing pause lets a typed amount be ordered within a test's wait.
        page->stall()->setTypingPauseMs(20);
        page->stall()->reload();
        // Settling here means the grid is filled and the first tier is checked before the caller
        // touches the page.
        settle();
        return page;
    }

    // Declared first, so it is destroyed after the temporary data folder.
    StartedCoreLink core_;
    QTemporaryDir dataFolder_;
};

// ---- Banners

TEST_F(RechargeTest, BannersShowTheFirstReplyThatHoldsSomeAndStop) {
    // Three banners, the middle one without a click target. A reply that holds banners should end
    // fetching after one call.
    core_.fake.setText("GetBannerList", R"({"banners":[{"ad_image":"","click_url":"https://site.test/1","title":"一"},
        {"ad_image":"","click_url":"","title":"二"},{"ad_image":"","click_url":"https://site.test/3","title":"三"}]})");
    Banners strip(2);
    // Retries are kept short even though the first reply already holds banners, so a second call
    // would show up quickly.
    strip.setRetryIntervalMs(5);
    strip.startFetching();
    ASSERT_TRUE(serveEventsUntil([&] { return !strip.fetching(); }));
    EXPECT_EQ(strip.mainLayout()->count(), 3);
    // Exactly one call, with arguments "" and "2"; the 2 is the position given to the strip.
    EXPECT_EQ(core_.calls(), (CallList{{"GetBannerList", {"", "2"}}}));
    EXPECT_EQ(strip.mainLayout()->itemAt(1)->widget()->cursor().shape(), Qt::ArrowCursor) << "no target, no link";
    EXPECT_EQ(strip.mainLayout()->itemAt(2)->widget()->cursor().shape(), Qt::PointingHandCursor);
}

// Replies without banners leave the strip empty and the loop asks again, ten times in all.
TEST_F(RechargeTest, BannersTryTenTimesWhileRepliesHoldNone) {
    // Each case counts as a reply with no banners: an empty list, a field that is not a list, a
    // body that is not JSON, and a failed call with result -3.
    struct Case {
        const char* name;
        int result;
        const char* text;
    } cases[] = {{"empty list", 0, R"({"banners":[]})"},
                 {"no list", 0, R"({"banners":"none"})"},
                 {"not JSON", 0, "<html>502</html>"},
                 {"refused", -3, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_.fake.setResult("GetBannerList", c.result);
        core_.fake.setText("GetBannerList", c.text);
        // The fake's call count runs on across cases, so each case measures only its own calls.
        const int before = core_.fake.count("GetBannerList");
        // A new strip for each case, so every case goes through its own full run of attempts.
        Banners strip(2);
        strip.setRetryIntervalMs(2);
        strip.startFetching();
        ASSERT_TRUE(serveEventsUntil([&] { return !strip.fetching(); }));
        EXPECT_EQ(core_.fake.count("GetBannerList") - before, Banners::kAttempts);
        // After giving up, the strip stays empty and still reports fetching as finished.
        EXPECT_EQ(strip.mainLayout()->count(), 0);
    }
}

// A click opens only a web page, through CoreLink in UTF-8, and is reported with the place.
TEST_F(RechargeTest, BannerClicksOpenWebTargetsOnlyAndAreReported) {
    // Four banners: an https address with a non-ASCII path, an empty target, a file address and a
    // javascript address.
    core_.fake.setText("GetBannerList", R"json({"banners":[{"ad_image":"","click_url":"https://site.test/活动?a=1","title":"春节"},
        {"ad_image":"","click_url":"","title":"无链接"},{"ad_image":"","click_url":"file:///etc/passwd","title":"坏"},
        {"ad_image":"","click_url":"javascript:alert(1)","title":"坏2"}]})json");
    // Both positions are run, to check the place reported with each click.
    for (int position : {2, 1}) {
        Banners strip(position);
        strip.startFetching();
        ASSERT_TRUE(serveEventsUntil([&] { return !strip.fetching(); }));
        ASSERT_EQ(strip.mainLayout()->count(), 4);
        // Clears the events sent while loading, so only the four clicks' reports are compared.
        core_.events.clear();
        const int before = core_.fake.count("GotoUrl");
        for (int i = 0; i < 4; ++i) {
            auto* wrapper = dynamic_cast<ImgWrapperBase*>(strip.mainLayout()->itemAt(i)->widget());
            ASSERT_NE(wrapper, nullptr);
            wrapper->imageButton()->click();
        }
        // Only the https banner reaches GotoUrl. The empty, file and javascript targets do not.
        EXPECT_EQ(core_.fake.count("GotoUrl") - before, 1);
        // The address goes out as the raw UTF-8 text, with the Chinese characters not
        // percent-encoded.
        EXPECT_EQ(core_.fake.calls().back().arguments, std::vector<std::string>{"https://site.test/活动?a=1"});
        // Position 1 is reported as "1" and position 2 as "12".
        const QString place = position == 1 ? "1" : "12";
        // Every click is reported, even those that opened nothing. ad_type is "1" for the banner
        // without a target and "2" for the others.
        EXPECT_EQ(core_.sentEvents(),
                  (EventList{{"PC_ad_utm_app", {{"ad_type", "2"}, {"ad_position", place}, {"ad_title", "春节"}}},
                             {"PC_ad_utm_app", {{"ad_type", "1"}, {"ad_position", place}, {"ad_title", "无链接"}}},
                             {"PC_ad_utm_app", {{"ad_type", "2"}, {"ad_position", place}, {"ad_title", "坏"}}},
                             {"PC_ad_utm_app", {{"ad_type", "2"}, {"ad_position", place}, {"ad_title", "坏2"}}}}));
    }
}

// ---- Tiers

TEST_F(RechargeTest, TitleNamesTheFirstChargeAmount) {
    // The title shows the pay_money of the last tier whose be_vip is 1, whether given as a number
    // or as text. With no such tier it uses the first tier, and with no tiers it falls back to 39.
    // A member sees another text.
    struct Case {
        const char* name;
        const char* tiers;
        bool member;
        const char* title;
    } cases[] = {
        {"no member tier: the first tier", R"({"data":[{"pay_money":20},{"pay_money":30}]})", false, "首次充值满20元"},
        {"no tiers", R"({"data":[]})", false, "首次充值满39元"},
        {"member tier as number", R"({"data":[{"pay_money":20},{"pay_money":88,"be_vip":1}]})", false, "首次充值满88元"},
        {"member tier as text, the last wins",
         R"({"data":[{"pay_money":20,"be_vip":"1"},{"pay_money":30},{"pay_money":66,"be_vip":"1"}]})", false,
         "首次充值满66元"},
        {"already a member", R"({"data":[{"pay_money":20}]})", true, "充值满50元即可获得对应成长值"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case signs in and builds a fresh page, so the title is checked for that case's
        // membership and tiers.
        signIn(c.member);
        auto page = loadedPage(c.tiers);
        EXPECT_TRUE(page->stall()->titleLabel()->text().contains(QString::fromUtf8(c.title)))
            << qPrintable(page->stall()->titleLabel()->text());
    }
}

TEST_F(RechargeTest, SevenTiersFillTwoRowsAndTheOtherAmountTakesTheLastPlace) {
    std::string tiers = R"({"data":[)";
    // Builds {"data":[{"pay_money":10},…,{"pay_money":70}]}, seven tiers from 10 to 70.
    for (int i = 0; i < 7; ++i) tiers += (i ? "," : "") + std::string(R"({"pay_money":)") + std::to_string(10 * (i + 1)) + "}";
    auto page = loadedPage((tiers + "]}").c_str());
    QGridLayout* grid = page->stall()->grid();
    // Eight items: the seven tiers plus the other-amount tile.
    ASSERT_EQ(grid->count(), 8);
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    // The grid has four columns. Item i sits at row i/4, column i%4, so the seventh tier (index 6)
    // is at (1,2) and the other amount (index 7) is at (1,3).
    grid->getItemPosition(6, &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(std::pair(row, column), std::pair(1, 2));
    grid->getItemPosition(7, &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(std::pair(row, column), std::pair(1, 3));
    EXPECT_EQ(grid->itemAt(7)->widget(), page->stall()->customItem());
    // The other-amount tile takes the id after the tiers' ids 0 to 6.
    EXPECT_EQ(page->stall()->group()->id(page->stall()->customItem()), 7);
    EXPECT_EQ(page->stall()->group()->checkedId(), 0) << "the first tier is chosen";
    EXPECT_TRUE(orders().empty()) << "choosing it requested nothing";
}

TEST_F(RechargeTest, TileShowsCreditAndGiftText) {
    auto page = loadedPage();
    // Button 1 is the second tier, whose recharge_num and pay_money are given as strings.
    auto* tier = qobject_cast<StallItem*>(page->stall()->group()->button(1));
    ASSERT_NE(tier, nullptr);
    // The string "50" still reads as the amount 50.
    EXPECT_EQ(tier->amount(), 50);
    EXPECT_TRUE(tier->amountLabel()->text().contains(QStringLiteral(">60</font>星贝")));
    EXPECT_EQ(tier->giftLabel()->text(), QStringLiteral("<font color=#ff3c3c>额外赠送</font>赠送10星贝"));

    // giftTextOf keeps only the text of the first element when tags are present. So "送<b>一套</b>"
    // gives "一套" and drops the untagged text before the tag. Text without tags and empty text come
    // back unchanged.
    const std::pair<const char*, const char*> cuts[] = {{"<p>赠送10星贝</p>", "赠送10星贝"},
                                                         {"赠送10星贝", "赠送10星贝"},
                                                         {"<b>键鼠</b><i>一套</i>", "键鼠"},
                                                         {"送<b>一套</b>", "一套"},
                                                         {"", ""}};
    for (const auto& [description, text] : cuts) {
        EXPECT_EQ(giftTextOf(QString::fromUtf8(description)), QString::fromUtf8(text)) << description;
    }
}

// A reload made while an earlier one is still on its way fills the grid once.
TEST_F(RechargeTest, OnlyTheLatestReloadFillsTheGrid) {
    // The page has already made one GetRechargeStall call. The hook below blocks only the first
    // call made after it is installed.
    auto page = loadedPage();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    // The lambda holds its own copy of the shared future, so the worker's wait does not depend on
    // the local variable.
    core_.fake.onCall("GetRechargeStall", [&, released] {
        if (calls++ == 0) released.wait();
    });
    page->stall()->reload();
    // A total of two calls means the first reload is now held inside the hook.
    ASSERT_TRUE(core_.fake.waitForCalls("GetRechargeStall", 2));
    page->stall()->reload();
    // Four items are three tiers plus the other amount, filled by the second reload while the
    // first is still held.
    ASSERT_TRUE(serveEventsUntil([&] { return page->stall()->grid()->count() == 4; }));
    // Releasing the stalled reload lets its late reply arrive after the grid is already filled.
    release.set_value();
    settle();
    // The late reply neither adds tiles nor adds buttons to the group.
    EXPECT_EQ(page->stall()->grid()->count(), 4);
    EXPECT_EQ(page->stall()->group()->buttons().size(), 4);
}

// ---- Payment requests

TEST_F(RechargeTest, EachNewChoiceOrdersOnceAndRepeatsOrderNothing) {
    auto page = loadedPage();
    core_.fake.setText("ChargeMoney2", R"({"paycode":"PC1","qrcodeUrl":"http://127.0.0.1:1/qr.png"})");
    core_.events.clear();
    // Clicks the 50 tier twice, Alipay twice, WeChat, then the 10 tier. Expected orders: 50 with
    // WeChat once, 50 with Alipay, 50 with WeChat again, and 10 with WeChat. Choosing what is
    // already chosen orders nothing.
    page->stall()->group()->button(1)->click();
    page->stall()->group()->button(1)->click();
    page->payment()->alipayButton()->click();
    page->payment()->alipayButton()->click();
    page->payment()->wechatButton()->click();
    page->stall()->group()->button(0)->click();
    settle();
    // The workers call CoreLink in any order.
    std::vector<std::vector<std::string>> placed = orders();
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, (std::vector<std::vector<std::string>>{{"10", "2", "0"}, {"50", "1", "0"}, {"50", "2", "0"},
                                                              {"50", "2", "0"}}));
    // The first event carries amount "2" and payment type "2".
    EXPECT_EQ(core_.sentEvents().front(),
              (EventList::value_type{"PC_recharge_page",
                                     {{"recharge_page_amount", "2"}, {"recharge_page_paymenttype", "2"}}}));
    // The panel shows the amount of the last choice, 10.
    EXPECT_EQ(page->qrCode()->amountLabel()->text(),
              QStringLiteral("共支付：<font color=#f84f19 size='22'><b>10元</b></font>"));
    // Every order got the same PC1 reply, so the stored code is PC1 whichever reply was handled
    // last.
    EXPECT_EQ(currentPayCode().get(), "PC1");
    EXPECT_TRUE(page->qrCode()->valid());
}

// A user who is not yet a member chooses the 300 tier's gift each time; the device gift goes
// to the service as gift code 5. A member is not asked.
TEST_F(RechargeTest, The300TierAsksANonMemberForTheGiftEveryTime) {
    signIn(false);
    auto page = loadedPage();
    int asked = 0;
    // Sets up a handler for the next modal dialog. It counts the prompt, checks that it is the
    // choose-gift dialog, picks a gift and closes the dialog with its close button.
    auto answer = [&](bool device) {
        whenModalShows<QDialog>([&, device](QDialog* dialog) {
            ++asked;
            EXPECT_EQ(dialog, page->chooseGiftDialog());
            (device ? page->deviceGift() : page->currencyGift())->click();
            dialog->findChild<QPushButton*>(QStringLiteral("CloseButton"))->click();
        });
    };
    answer(true);
    // Button 2 is the 300 tier.
    page->stall()->group()->button(2)->click();
    EXPECT_TRUE(page->deviceGift()->checkMark()->isVisible() || !page->chooseGiftDialog()->isVisible());
    answer(true);
    // Choosing the same tier again still asks a second time, but places no second order.
    page->stall()->group()->button(2)->click();
    // The order goes out on a worker: wait for it, not for a quiet moment.
    ASSERT_TRUE(serveEventsUntil([&] { return core_.fake.count("ChargeMoney2") == 1; }));
    settle();
    EXPECT_EQ(asked, 2);
    // The device gift goes out as gift code 5 with WeChat.
    EXPECT_EQ(orders(), (std::vector<std::vector<std::string>>{{"300", "2", "5"}}));

    // Now a member: choosing the 10 tier and then the 300 tier must not open the dialog, so the
    // count stays at 2.
    signIn(true);
    page->stall()->group()->button(0)->click();
    page->stall()->group()->button(2)->click();
    // Each choice orders on a worker of its own, so the two orders may reach CoreLink in either
    // order: the member's 300 is looked for among them.
    const std::vector<std::string> memberOrder{"300", "2", "0"};
    ASSERT_TRUE(serveEventsUntil([&] {
        const auto placed = orders();
        return std::find(placed.begin(), placed.end(), memberOrder) != placed.end();
    }));
    settle();
    EXPECT_EQ(asked, 2);
    // Three orders in all: the earlier 300, then 10 and 300 for the member.
    EXPECT_EQ(orders().size(), 3u);
}

// Typing "150" orders once, for 150, when the typing pauses; an empty field orders nothing.
TEST_F(RechargeTest, ATypedAmountIsOrderedOnceTypingPauses) {
    auto page = loadedPage();
    CustomItem* custom = page->stall()->customItem();
    custom->click();
    // Three edits come faster than the 20 ms pause, so only "150" should be ordered.
    for (const char* typed : {"1", "15", "150"}) custom->lineEdit()->setText(QLatin1String(typed));
    ASSERT_TRUE(serveEventsUntil([&] { return core_.fake.count("ChargeMoney2") == 1; }));
    settle();
    EXPECT_EQ(orders(), (std::vector<std::vector<std::string>>{{"150", "2", "0"}}));

    custom->lineEdit()->clear();
    // Waits for the pending pause to run out, not for a fixed time, before checking that the
    // cleared field ordered nothing.
    ASSERT_TRUE(serveEventsUntil([&] { return !page->stall()->typingPending(); }));
    settle();
    EXPECT_EQ(core_.fake.count("ChargeMoney2"), 1) << "amount 0 orders nothing";
}

// Replies come back in any order: one to an earlier choice is dropped, so the code shown is
// the one of the choice on screen.
TEST_F(RechargeTest, AStalledReplyToAnEarlierChoiceIsDropped) {
    auto page = loadedPage();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    // Holds the first ChargeMoney2, the order for the 50 tier, until it is released.
    core_.fake.onCall("ChargeMoney2", [&, released] {
        if (calls++ == 0) released.wait();
    });
    core_.fake.setText("ChargeMoney2", R"({"paycode":"PC-NEW","qrcodeUrl":"http://127.0.0.1:1/new.png"})");
    page->stall()->group()->button(1)->click();
    ASSERT_TRUE(core_.fake.waitForCalls("ChargeMoney2", 1));
    page->stall()->group()->button(0)->click();
    // The 10 tier's reply, PC-NEW, is handled while the 50 order is still held.
    ASSERT_TRUE(serveEventsUntil([&] { return currentPayCode().get() == "PC-NEW"; }));
    // The held call is given a different code, so its late reply could be told apart if it were
    // applied.
    core_.fake.setText("ChargeMoney2", R"({"paycode":"PC-OLD","qrcodeUrl":"http://127.0.0.1:1/old.png"})");
    release.set_value();
    settle();
    EXPECT_EQ(currentPayCode().get(), "PC-NEW");
    // The amount still shown is 10, the choice on screen.
    EXPECT_TRUE(page->qrCode()->amountLabel()->text().contains(QStringLiteral(">10元<")));
}

// Within the two minutes of a code, showing the page and the refresh button order nothing;
// once it expired the refresh picture shows and the refresh orders the current choice. A
// failed or unreadable reply keeps the code shown.
TEST_F(RechargeTest, TheCodeIsRenewedOnlyOnceExpired) {
    auto page = loadedPage();
    core_.fake.setText("ChargeMoney2", R"({"paycode":"PC1","qrcodeUrl":"http://127.0.0.1:1/qr.png"})");
    // Shown, the page runs the recharge check: hidden again before the jobs are joined.
    page->showPage();
    ASSERT_TRUE(serveEventsUntil([&] { return page->qrCode()->valid(); }));
    // Hiding stops the recharge check, so settle() does not wait on its loop.
    page->setVisible(false);
    settle();
    EXPECT_EQ(orders(), (std::vector<std::vector<std::string>>{{"10", "2", "0"}})) << "shown without a code";
    // The expiry timer runs for QRCode::kValidMs.
    EXPECT_EQ(page->qrCode()->expiryTimer()->interval(), QRCode::kValidMs);
    page->showPage();
    // Showing again and pressing refresh while the code is valid orders nothing, so the count
    // stays at 1.
    page->qrCode()->refreshButton()->click();
    page->setVisible(false);
    settle();
    EXPECT_EQ(core_.fake.count("ChargeMoney2"), 1);

    // A failed result, a body that is not JSON, and a reply without a paycode are all ignored. PC1
    // stays and the panel stays valid.
    for (auto [result, text] : {std::pair{-4, ""}, std::pair{0, "<html>"}, std::pair{0, R"({"paycode":""})"}}) {
        page->qrCode()->onPayReply(99, 2, result, QByteArray(text));
        EXPECT_EQ(currentPayCode().get(), "PC1");
        EXPECT_TRUE(page->qrCode()->valid());
    }

    // setChecked only changes the state without clicking, so the payment change alone orders
    // nothing.
    page->payment()->alipayButton()->setChecked(true);
    page->qrCode()->onExpired();
    EXPECT_FALSE(page->qrCode()->valid());
    // Once expired, the picture shows the refresh icon.
    EXPECT_FALSE(page->qrCode()->picture()->imageButton()->icon().isNull());
    page->qrCode()->refreshButton()->click();
    settle();
    // The refresh orders the current choice with the checked payment type: 10 with type 1.
    EXPECT_EQ(orders().back(), (std::vector<std::string>{"10", "1", "0"}));

    // Shown again once that one expired, the page orders its own code: a WeChat one.
    ASSERT_TRUE(serveEventsUntil([&] { return page->qrCode()->valid(); }));
    page->qrCode()->onExpired();
    page->showPage();
    page->setVisible(false);
    settle();
    // showPage after expiry orders 10 with type 2, even though Alipay is checked.
    EXPECT_EQ(orders().back(), (std::vector<std::string>{"10", "2", "0"}));
}

// ---- Gifts

// Each gift is a tile of 135 x 127 with a picture of up to that size and its name under the
// picture, whole: drawn with and without its name, the tile differs in a band that ends above
// its bottom border and is as tall as the name's letters.
TEST_F(RechargeTest, EachGiftShowsItsPictureAndItsNameWhole) {
    auto page = loadedPage();
    // prepare() and show() lay out the tiles, so they are drawn at their real size.
    page->chooseGiftDialog()->prepare();
    page->chooseGiftDialog()->show();
    for (Gift* gift : {page->currencyGift(), page->deviceGift()}) {
        SCOPED_TRACE(gift->text().toStdString());
        EXPECT_EQ(gift->size(), QSize(135, 127));
        EXPECT_EQ(gift->iconSize(), QSize(135, 127));
        EXPECT_FALSE(gift->icon().isNull());
        // The tile is drawn with and without its name. The pixels that differ mark where the name
        // is painted.
        const QImage named = gift->grab().toImage();
        const QString name = gift->text();
        gift->setText(QString());
        const QImage unnamed = gift->grab().toImage();
        gift->setText(name);
        QRect drawn;
        for (int y = 0; y < named.height(); ++y) {
            for (int x = 0; x < named.width(); ++x) {
                // Uniting 1×1 rectangles builds the bounding box of all changed pixels.
                if (named.pixel(x, y) != unnamed.pixel(x, y)) drawn |= QRect(x, y, 1, 1);
            }
        }
        ASSERT_FALSE(drawn.isEmpty()) << "the name is not drawn";
        // A checked tile has a 2-pixel border, an unchecked one a 1-pixel border.
        const int border = gift->isChecked() ? 2 : 1;
        EXPECT_LT(drawn.bottom(), gift->height() - border) << "the name runs into the border";
        // A band shorter than half the font's ascent is taken to mean the letters are cut off.
        EXPECT_GE(drawn.height(), gift->fontMetrics().ascent() / 2) << "the name is cut";
    }
    page->chooseGiftDialog()->hide();
}

TEST_F(RechargeTest, TheGiftEntryFollowsTheGiftCheckAndOpensOnlyWebPages) {
    Browser browser;
    auto page = loadedPage();
    struct Case {
        const char* name;
        int result;
        const char* text;
        bool shown;
        const char* opened;  // null: nothing opens
    } cases[] = {
        {"offered", 0, R"({"click_url":"https://gift.test/领取?id=1","pic_url":""})", true, "https://gift.test/领取?id=1"},
        {"refused: the address stays", -3, "", false, "https://gift.test/领取?id=1"},
        {"no JSON", 0, "<html>", false, "https://gift.test/领取?id=1"},
        {"not a web page", 0, R"({"click_url":"file:///etc/passwd"})", true, nullptr},
    };
    // The cases share one page and run in order. A refused or unreadable check hides the entry but
    // keeps the address from the case before. A file address shows the entry but opens nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_.fake.setResult("CheckGift", c.result);
        core_.fake.setText("CheckGift", c.text);
        page->checkGiftQualification();
        settle();
        EXPECT_EQ(page->giftEntry()->isVisibleTo(page.get()), c.shown);
        browser.opened.clear();
        page->slotOpenGiftUrl();
        // One round of events delivers anything that opening posted before the recorded list is
        // read.
        QCoreApplication::processEvents();
        EXPECT_EQ(browser.opened, c.opened ? QList<QUrl>{QUrl(QString::fromUtf8(c.opened))} : QList<QUrl>{});
    }
}

// A new member is congratulated with the gift of the tier paid; for the 300 tier "马上领取"
// opens the gift page, once per click however often the congratulation came.
TEST_F(RechargeTest, CongratulationNamesTheGiftAndOpensTheGiftPageOncePerClick) {
    Browser browser;
    signIn(false);
    auto page = loadedPage();
    // The gift check first stores a gift address for the congratulation to open.
    core_.fake.setText("CheckGift", R"({"click_url":"https://gift.test/g"})");
    page->checkGiftQualification();
    settle();
    // Installs the dialog handler, sends the became-member signal, settles, and returns the gift
    // text the dialog showed. accept picks the first button; otherwise the dialog is closed.
    auto congratulate = [&](bool accept) {
        QString shown;
        whenModalShows<QDialog>([&, accept](QDialog* dialog) {
            EXPECT_EQ(dialog, page->giftDialog());
            shown = page->giftLabel()->text();
            if (accept) {
                page->giftDialog()->firstButton()->click();
            } else {
                dialog->close();
            }
        });
        emit page->userCard()->SigBecamePresell();
        settle();
        return shown;
    };

    // Tier 50 names the text cut from its gift_desc. Accepting it opens nothing.
    page->stall()->group()->button(1)->setChecked(true);
    EXPECT_EQ(congratulate(true), QStringLiteral("获得赠品 <font color=#bb9100>赠送10星贝</font>"));
    EXPECT_TRUE(browser.opened.isEmpty()) << "before any 300-tier congratulation the button only closes";

    page->stall()->group()->button(2)->setChecked(true);
    page->deviceGift()->setChecked(true);
    // The 300 tier with the device gift is dismissed without accepting.
    EXPECT_EQ(congratulate(false), QStringLiteral("获得赠品 <font color=#bb9100>无线键鼠一套</font>"));
    page->stall()->group()->button(2)->setChecked(true);
    page->currencyGift()->setChecked(true);
    // The same tier with the currency gift is accepted. Only this accept opens the gift page.
    EXPECT_EQ(congratulate(true), QStringLiteral("获得赠品 <font color=#bb9100>60星贝</font>"));
    // One address, although the 300 tier was congratulated twice.
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl("https://gift.test/g")});

    page->stall()->customItem()->setChecked(true);
    // Here the GetRechargeStall count is the sign of whether a congratulation ran. With the other
    // amount chosen, it must not change.
    const int before = core_.fake.count("GetRechargeStall");
    emit page->userCard()->SigBecamePresell();
    settle();
    EXPECT_EQ(core_.fake.count("GetRechargeStall"), before) << "the other amount has no congratulation";
}

// ---- The recharge check

class RechargeCheckTest : public RechargeTest {
  protected:
    int announcements() const { return announced_.load(); }

    void SetUp() override {
        RechargeTest::SetUp();
        // The toast signal may be emitted from the check's thread. A direct connection counts it
        // in that thread, which is why the counter is atomic.
        popups_ = QObject::connect(
            MsgPopup::instance(), &Toast::SigPopup, MsgPopup::instance(),
            [this](const QString& text) {
                if (text == QStringLiteral("充值成功")) ++announced_;
            },
            Qt::DirectConnection);
    }
    void TearDown() override {
        // Disconnects before releasing the popup singleton, so the lambda cannot run on a finished
        // fixture.
        QObject::disconnect(popups_);
        MsgPopup::release();
        RechargeTest::TearDown();
    }

    std::atomic<int> announced_{0};
    QMetaObject::Connection popups_;
};

TEST_F(RechargeCheckTest, APaymentIsAnnouncedOnceAcrossReopeningAndANewOneAgain) {
    std::atomic<int> refreshes{0};
    // The callback counts balance refreshes. The check starts with PC1 unpaid, since CheckCharge
    // returns -3.
    RechargeCheck check([&] { ++refreshes; }, 5);
    currentPayCode().set("PC1");
    core_.fake.setResult("CheckCharge", -3);
    check.start();
    ASSERT_TRUE(core_.fake.waitForCalls("CheckCharge", 2));
    EXPECT_EQ(announcements(), 0) << "not paid yet";
    EXPECT_EQ(refreshes.load(), 1) << "once at the start";

    // From here CheckCharge returns 0. Several paid checks follow, but PC1 must be announced only
    // once.
    core_.fake.setResult("CheckCharge", 0);
    ASSERT_TRUE(core_.fake.waitForCalls("CheckCharge", 5));
    check.stop();
    // Waits for the thread to end on its own after stop(), so the counts below are final.
    ASSERT_TRUE(serveEventsUntil([&] { return !check.threadAlive(); }));
    EXPECT_EQ(announcements(), 1);
    EXPECT_GE(refreshes.load(), 3) << "the balance is read again after each paid check";
    EXPECT_EQ(check.lastAnnouncedPayCode(), "PC1");

    const int calls = core_.fake.count("CheckCharge");
    // Restarting with the same paid code announces nothing. Switching to PC2 while it runs
    // announces once more.
    check.start();
    ASSERT_TRUE(core_.fake.waitForCalls("CheckCharge", calls + 2));
    EXPECT_EQ(announcements(), 1) << "reopened with the same paid code";
    currentPayCode().set("PC2");
    ASSERT_TRUE(core_.fake.waitForCalls("CheckCharge", calls + 4));
    check.stop();
    ASSERT_TRUE(serveEventsUntil([&] { return !check.threadAlive(); }));
    EXPECT_EQ(announcements(), 2);
}

// Stopped and started again while its thread is still inside CheckCharge, the check goes on
// in that thread: one loop, one announcement.
TEST_F(RechargeCheckTest, StartStopStartKeepsOneLoop) {
    RechargeCheck check([] {}, 5);
    currentPayCode().set("PC9");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    // The first CheckCharge is held, so stop() and start() happen while the thread is inside the
    // call.
    core_.fake.onCall("CheckCharge", [&, released] {
        if (calls++ == 0) released.wait();
    });
    check.start();
    ASSERT_TRUE(core_.fake.waitForCalls("CheckCharge", 1));
    check.stop();
    check.start();
    // start() reports running again while the first loop is still blocked.
    EXPECT_TRUE(check.running());
    release.set_value();
    ASSERT_TRUE(core_.fake.waitForCalls("CheckCharge", 6));
    check.stop();
    ASSERT_TRUE(serveEventsUntil([&] { return !check.threadAlive(); }));
    // Every CheckCharge is recorded with its calling thread. One thread id means the restart went
    // on in the same loop.
    std::set<std::thread::id> threads;
    for (const FakeCoreLink::Call& call : core_.fake.calls()) {
        if (call.name == "CheckCharge") threads.insert(call.thread);
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(announcements(), 1);
}

// The page runs the check while it is visible.
TEST_F(RechargeCheckTest, ThePageChecksOnlyWhileShown) {
    auto page = loadedPage();
    // Showing starts the check and hiding stops it.
    page->showPage();
    EXPECT_TRUE(page->rechargeCheck()->running());
    page->setVisible(false);
    EXPECT_FALSE(page->rechargeCheck()->running());
    // Waits for the loop's thread to end, so it does not outlive the page.
    ASSERT_TRUE(serveEventsUntil([&] { return !page->rechargeCheck()->threadAlive(); }));
    settle();
}

// ---- Shots

TEST_F(RechargeTest, Shots) {
    auto page = loadedPage();
    signIn(false);
    settle();
    // Fixed size, the 300 tier checked, the gift entry shown and a non-member user, so each shot
    // is taken in a known state.
    page->resize(1280, 670);
    page->stall()->group()->button(2)->setChecked(true);
    page->giftEntry()->show();
    checkAndShoot(page.get(), "recharge_page");
    page->chooseGiftDialog()->prepare();
    checkAndShoot(page->chooseGiftDialog(), "recharge_choose_gift");
    page->chooseGiftDialog()->hide();
    // The congratulation text is set directly, because no became-member signal runs in this test.
    page->giftLabel()->setText(QStringLiteral("获得赠品 <font color=#bb9100>无线键鼠一套</font>"));
    page->giftDialog()->prepare();
    checkAndShoot(page->giftDialog(), "recharge_gift");
    page->giftDialog()->hide();
}

}  // namespace

#include "recharge_test.moc"
