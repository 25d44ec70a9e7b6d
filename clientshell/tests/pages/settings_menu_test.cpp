// The settings menu against the scripted CoreLink: the settings file it keeps, the install
// date, the bandwidth, the switches, the version entry and the customer-service address.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "WidgetShots.h"
#include "core/ActionBinding.h"
#include "core/ConfigFile.h"
#include "core/ConnectionSettings.h"
#include "core/CurrentUser.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "pages/Menu.h"
#include "pages/MenuEntry.h"
#include "platform/DataFolder.h"
#include "widgets/Buttons.h"
#include "widgets/Toast.h"

using testing_support::serveEventsUntil;

namespace {

const QDate kToday(2026, 12, 15);

// Opens what the browser would be given.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Every URL handed to the "https" handler, in order; each test clears it before a click.
    QList<QUrl> opened;
  public slots:
    // The slot name must match the string passed to QDesktopServices::setUrlHandler, which finds
    // the slot by name.
    void open(const QUrl& url) { opened.push_back(url); }
};

UserRecord someone() {
    UserRecord user;
    user.userName = "ovuser";
    user.avatar = "https://img.test/avatar/ovuser.png";
    return user;
}

// Searches every descendant button and returns the first one whose text matches exactly, trailing
// spaces included. It returns nullptr when there is none.
QPushButton* itemButton(Menu* menu, const QString& text) {
    for (QPushButton* button : menu->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

class SettingsMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(core_.started);
        ASSERT_TRUE(dataFolder_.isValid());
        // The roaming data folder points into the temporary directory, so the application.xml each
        // test reads and writes starts out absent. TearDown undoes this with nullopt.
        platform::SetRoamingAppDataFolderForTesting(dataFolder_.path().toStdString());
        QDir().mkpath(cacheFolderPath());
        // These flags are global and checkInstallDate sets them, so each test starts with both
        // false.
        GlobalContext::instance().isFirstStart = false;
        GlobalContext::instance().isFirstDay = false;
        // Each request for the sign-in dialog bumps a counter instead of opening a dialog.
        registerAction(actions::kShowLoginDialog, &window_, [this](void*) { ++signInShown_; });
    }
    void TearDown() override {
        // Worker jobs are joined before the entry is destroyed, so no job outlives the object it
        // reports to. Then the actions are erased, the user is signed out and the queued sign-out
        // events are served, all before the folder is reset.
        joinWorkers();
        entry_.reset();
        ActionRegistry::instance()->erase(actions::kShowLoginDialog.text());
        ActionRegistry::instance()->erase(actions::kShowUpdateDialog.text());
        CurrentUser::getInstance()->clear();
        QCoreApplication::processEvents();
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }

    QString settingsPath() const { return QDir(cacheFolderPath()).filePath(QStringLiteral("application.xml")); }

    // "application.xml" with these keys, before the holder reads it.
    void writeSettings(const std::map<QString, QString>& values) {
        // load() before set() keeps whatever keys the file already holds; only the given keys are
        // overwritten.
        ConfigFile file(QStringLiteral("application.xml"), cacheFolder());
        file.load();
        for (const auto& [key, value] : values) file.set(key, value);
        ASSERT_TRUE(file.flush());
    }
    // A key as the file on disk holds it; nullopt when absent.
    std::optional<QString> stored(const QString& key) const {
        ConfigFile file(QStringLiteral("application.xml"), cacheFolder());
        file.load();
        // "\x01" is the default returned for a missing key. Since a stored value is never expected
        // to equal it, getting it back means the key is absent.
        const QString value = file.get(key, nullptr, "\x01");
        if (value == QLatin1String("\x01")) return std::nullopt;
        return value;
    }
    QByteArray fileBytes() const {
        QFile file(settingsPath());
        // An absent or unreadable file gives empty bytes, which lets a test compare the whole file
        // before and after a click.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    MenuEntry& makeEntry() {
        // Replacing entry_ destroys any earlier entry first, and it builds the new one from the
        // file as it is now on disk.
        entry_ = std::make_unique<MenuEntry>(&window_);
        return *entry_;
    }
    void settle() {
        // Jobs are joined first. The three event passes then deliver what the jobs queued to the
        // GUI thread, plus anything those slots queue in turn.
        joinWorkers();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        // Only the names are kept, in the order CoreLink received them.
        for (const auto& [name, data] : core_.sentEvents()) names.push_back(name);
        return names;
    }

    StartedCoreLink core_;
    QTemporaryDir dataFolder_;
    QWidget window_;
    // The test holds the entry so that TearDown, or a test calling reset(), decides when it is
    // destroyed and saves.
    std::unique_ptr<MenuEntry> entry_;
    int signInShown_ = 0;
};

// The install date and the first start decide the analytics flags; a first start also makes
// the bandwidth 15M, writing "Protocol" only when it was something else.
TEST_F(SettingsMenuTest, InstallDateAndProtocolAtStart) {
    struct Case {
        const char* name;
        bool firstStart;
        const char* installDate;  // null: none stored
        const char* protocol;     // null: none stored
        const char* dateAfter;
        const char* protocolAfter;
        // firstStartFlag is true only for a first start with no stored date. firstDayFlag is true
        // when the date stored afterwards equals kToday.
        bool firstStartFlag, firstDayFlag;
        const char* bandwidthShown;
        // The event is sent only when a first start changes a stored "RUDP" to "UDP".
        bool bandwidthEvent;
    };
    // A later start with no date or an unreadable one stores the day before kToday, so it never
    // counts as the first day. An absent protocol stays unwritten on every row.
    const Case cases[] = {
        {"first start, new install", true, nullptr, nullptr, "2026-12-15", nullptr, true, true, "15M", false},
        {"first start, UDP", true, nullptr, "UDP", "2026-12-15", "UDP", true, true, "15M", false},
        {"first start, RUDP", true, nullptr, "RUDP", "2026-12-15", "UDP", true, true, "15M", true},
        {"first start, installed today", true, "2026-12-15", "RUDP", "2026-12-15", "UDP", false, true, "15M", true},
        {"first start, older install", true, "2026-11-02", nullptr, "2026-11-02", nullptr, false, false, "15M", false},
        {"later start, no date", false, nullptr, "RUDP", "2026-12-14", "RUDP", false, false, "10M", false},
        {"later start, unreadable date", false, "15/12/2026", nullptr, "2026-12-14", nullptr, false, false, "15M", false},
        {"later start, installed today", false, "2026-12-15", nullptr, "2026-12-15", nullptr, false, true, "15M", false},
        {"later start, older install", false, "2026-11-02", "UDP", "2026-11-02", "UDP", false, false, "15M", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with a file holding only its own keys.
        QFile::remove(settingsPath());
        std::map<QString, QString> values;
        if (c.installDate) values[QStringLiteral("InstallDate")] = QString::fromLatin1(c.installDate);
        if (c.protocol) values[QStringLiteral("Protocol")] = QString::fromLatin1(c.protocol);
        writeSettings(values);
        GlobalContext::instance().isFirstStart = false;
        GlobalContext::instance().isFirstDay = false;
        // Events from the previous case are dropped so eventNames() sees only this one.
        core_.events.clear();

        MenuEntry& entry = makeEntry();
        entry.checkInstallDate(c.firstStart, kToday);

        EXPECT_EQ(stored(QStringLiteral("InstallDate")), QString::fromLatin1(c.dateAfter));
        EXPECT_EQ(stored(QStringLiteral("Protocol")),
                  c.protocolAfter ? std::optional<QString>(QString::fromLatin1(c.protocolAfter)) : std::nullopt);
        EXPECT_EQ(GlobalContext::instance().isFirstStart, c.firstStartFlag);
        EXPECT_EQ(GlobalContext::instance().isFirstDay, c.firstDayFlag);
        EXPECT_EQ(entry.bandwidthEntry()->valueButton()->text(), QString::fromLatin1(c.bandwidthShown));
        // "10M" goes with RUDP, held as 4; "15M" goes with UDP, held as 1.
        EXPECT_EQ(ConnectionSettings::instance().protocol.load(), QLatin1String(c.bandwidthShown) == "10M" ? 4 : 1);
        EXPECT_EQ(eventNames(), c.bandwidthEvent ? std::vector<std::string>{"PC_setting_bandwidth_button"}
                                                 : std::vector<std::string>{});
    }
}

// Missing values are written at start; what a connect request passes follows the file.
TEST_F(SettingsMenuTest, ConnectionSettingsComeFromTheFile) {
    makeEntry();
    // The defaults for the hardware-decode and frame-rate keys are written to disk as soon as the
    // entry is built.
    EXPECT_EQ(stored(QStringLiteral("OpenHwAccel")), QStringLiteral("0"));
    EXPECT_EQ(stored(QStringLiteral("FrapsLevel")), QStringLiteral("1"));
    EXPECT_EQ(stored(QStringLiteral("Protocol")), std::nullopt) << "a missing protocol reads as UDP, unwritten";
    EXPECT_FALSE(entry_->hwAccelSwitch()->isOpen());
    ConnectSettings now = ConnectionSettings::instance().snapshot();
    EXPECT_EQ(now.protocol, 1);
    EXPECT_EQ(now.frameRate, 1);
    EXPECT_EQ(now.hwDecode, 0);

    // The old entry is destroyed so the next one reads the file written below rather than its own
    // state.
    entry_.reset();
    writeSettings({{QStringLiteral("OpenHwAccel"), QStringLiteral("1")},
                   {QStringLiteral("FrapsLevel"), QStringLiteral("3")},
                   {QStringLiteral("Protocol"), QStringLiteral("RUDP")}});
    makeEntry();
    EXPECT_TRUE(entry_->hwAccelSwitch()->isOpen());
    now = ConnectionSettings::instance().snapshot();
    // RUDP maps to 4, FrapsLevel passes through as the frame rate, and OpenHwAccel 1 turns
    // hardware decoding on.
    EXPECT_EQ(now.protocol, 4);
    EXPECT_EQ(now.frameRate, 3);
    EXPECT_EQ(now.hwDecode, 1);

    // Flipping the switch is on disk at once: the quit never destroys the holder.
    QTest::mouseClick(entry_->hwAccelSwitch(), Qt::LeftButton);
    EXPECT_EQ(stored(QStringLiteral("OpenHwAccel")), QStringLiteral("0"));
    EXPECT_EQ(ConnectionSettings::instance().hwDecode.load(), false);
    ASSERT_EQ(core_.sentEvents().size(), 1u);
    EXPECT_EQ(core_.sentEvents()[0], (std::pair<std::string, QJsonObject>{
                                         "PC_setting_hardware_acceleration", {{"setting_hardware_acceleration", "0"}}}));
}

// Choosing the bandwidth already shown writes nothing and reports nothing.
TEST_F(SettingsMenuTest, BandwidthSubMenu) {
    // With RUDP stored, the entry shows 10M.
    writeSettings({{QStringLiteral("Protocol"), QStringLiteral("RUDP")}});
    MenuEntry& entry = makeEntry();
    Menu* bandwidth = entry.bandwidthMenu();
    EXPECT_EQ(entry.bandwidthEntry()->valueButton()->text(), QStringLiteral("10M"));
    // The whole file is captured so that choosing the current value can be shown to leave every
    // byte unchanged.
    const QByteArray before = fileBytes();

    // itemButton is not null-checked here, so these texts must match the sub-menu's buttons
    // exactly.
    QTest::mouseClick(itemButton(bandwidth, QStringLiteral("低带宽（10M）")), Qt::LeftButton);
    EXPECT_EQ(fileBytes(), before);
    EXPECT_TRUE(core_.sentEvents().empty());
    EXPECT_EQ(ConnectionSettings::instance().protocol.load(), 4);

    QTest::mouseClick(itemButton(bandwidth, QStringLiteral("高带宽（15M）")), Qt::LeftButton);
    EXPECT_EQ(stored(QStringLiteral("Protocol")), QStringLiteral("UDP"));
    EXPECT_EQ(entry.bandwidthEntry()->valueButton()->text(), QStringLiteral("15M"));
    EXPECT_EQ(ConnectionSettings::instance().protocol.load(), 1);
    // The event data "1" goes with switching to 15M.
    EXPECT_EQ(core_.sentEvents(), (EventList{{"PC_setting_bandwidth_button", {{"setting_bandwidth_button", "1"}}}}));
    EXPECT_FALSE(bandwidth->isVisible()) << "an entry's button closes its menu";
}

// The switch follows the service: read after each sign-in, closed at sign-out, and put back
// when the service refuses a change. Pressed while signed out, it asks for a sign-in and
// keeps the state it flipped to until the service's setting is read.
TEST_F(SettingsMenuTest, QueueAssistFollowsTheService) {
    core_.fake.setText("GetDefaultSettings", "1 0");
    MenuEntry& entry = makeEntry();
    SwitchButton* assist = entry.queueAssistSwitch();
    // The entry asks for the settings only after a sign-in, never at construction.
    EXPECT_EQ(core_.fake.count("GetDefaultSettings"), 0) << "nobody signed in to ask about";

    // Signed out: the sign-in dialog, and nothing sent.
    QTest::mouseClick(assist, Qt::LeftButton);
    settle();
    EXPECT_EQ(signInShown_, 1);
    // The flipped state stays even though nothing was sent.
    EXPECT_TRUE(assist->isOpen());
    EXPECT_EQ(core_.fake.count("SetQueueAssist"), 0);

    CurrentUser::getInstance()->setUser(someone());
    settle();
    EXPECT_EQ(core_.fake.count("GetDefaultSettings"), 1);
    EXPECT_FALSE(assist->isOpen()) << "the service's setting";
    QTest::mouseClick(assist, Qt::LeftButton);
    settle();
    ASSERT_TRUE(assist->isOpen());

    struct Case {
        const char* name;
        int result;
        bool openAfter;
        bool toast;
    };
    MsgPopup* toast = MsgPopup::instance();
    // Traced in order: open and refused (-3) sends "0" and stays open; accepted sends "0" and
    // closes; closed and accepted sends "1" and opens; transport failure (-2) sends "0" and stays
    // open. Each refusal or failure shows the toast.
    for (const Case& c : {Case{"refused", -3, true, true}, Case{"accepted", 0, false, false},
                          Case{"accepted again", 0, true, false}, Case{"failed in transport", -2, true, true}}) {
        SCOPED_TRACE(c.name);
        toast->label()->clear();
        core_.fake.setResult("SetQueueAssist", c.result);
        const bool wasOpen = assist->isOpen();
        QTest::mouseClick(assist, Qt::LeftButton);
        settle();
        // The single argument is the requested new state: "1" to open, "0" to close.
        EXPECT_EQ(core_.fake.calls().back().arguments, std::vector<std::string>{wasOpen ? "0" : "1"});
        EXPECT_EQ(assist->isOpen(), c.openAfter);
        EXPECT_EQ(toast->label()->text(), c.toast ? QStringLiteral("排队辅助失败") : QString());
    }
    // The toast singleton is released so later tests get a fresh one.
    MsgPopup::release();

    CurrentUser::getInstance()->clear();
    settle();
    // Signing out closes the switch without asking the service.
    EXPECT_FALSE(assist->isOpen());
}

TEST_F(SettingsMenuTest, MenuSlidesOpenWithRoomForItsNineEntriesAndOpensTheBandwidthToItsLeft) {
    MenuEntry& entry = makeEntry();
    Menu* menu = entry.menu();
    window_.resize(1280, 700);
    window_.show();
    // menuGeometry() is a fixed rectangle, independent of the window's size.
    const QRect target(1060, 45, 120, 324);
    EXPECT_EQ(MenuEntry::menuGeometry(), target);
    entry.toggleMenu();
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->height(), 0) << "it slides down from its top edge";
    // The menu slides open over time, so events are served until it reaches its final geometry.
    ASSERT_TRUE(serveEventsUntil([&] { return menu->geometry() == target; }));
    // An event without data carries {"": ""}, which the tool tells from {}.
    EXPECT_EQ(core_.sentEvents(), (EventList{{"PC_tab_mine", QJsonObject{{"", ""}}}}));
    int entries = 0;
    // Only visible direct children count as entries; each must lie wholly inside the menu.
    for (QWidget* child : menu->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible()) continue;
        ++entries;
        EXPECT_TRUE(menu->rect().contains(child->geometry())) << "an entry falls outside the menu";
    }
    EXPECT_EQ(entries, 9);

    QEvent enter(QEvent::Enter);
    // Hovering the bandwidth entry opens its sub-menu with no click.
    QCoreApplication::sendEvent(entry.bandwidthEntry(), &enter);
    Menu* bandwidth = entry.bandwidthMenu();
    ASSERT_TRUE(bandwidth->isVisible());
    // The sub-menu's right edge meets the menu's left edge (1060 - 120 = 940), and its top lines
    // up with the hovered entry.
    EXPECT_EQ(bandwidth->geometry(), QRect(1060 - 120, 45 + entry.bandwidthEntry()->y(), 120, 72));
    EXPECT_EQ(menu->hoveredItem(), entry.bandwidthEntry());

    entry.toggleMenu();
    EXPECT_FALSE(bandwidth->isVisible()) << "closing the menu closes its sub-menu";
    ASSERT_TRUE(serveEventsUntil([&] { return !menu->isVisible(); }));
}

TEST_F(SettingsMenuTest, VersionEntryOffersOnlyANewerVersion) {
    QObject dialogOwner;
    std::vector<std::string> dialogs;
    // The copy taken by the action is recorded, which shows what the update dialog would be given.
    registerCopyingAction<VersionInfo>(actions::kShowUpdateDialog, &dialogOwner,
                                       [&](const VersionInfo& info) { dialogs.push_back(info.version); });
    for (const char* offered : {"6.2.3.0", "6.2.10.0"}) {
        SCOPED_TRACE(offered);
        MenuEntry& entry = makeEntry();
        EXPECT_EQ(entry.versionEntry()->valueButton()->text(), QString()) << "nothing before an answer";
        VersionInfo info;
        info.version = offered;
        info.description = "修复了若干问题";
        entry.slotRecvVersionInfo(info);
        const bool offeredNewer = std::string(offered) != "6.2.3.0";
        EXPECT_EQ(entry.versionEntry()->valueButton()->text(),
                  offeredNewer ? QStringLiteral("v有更新") : QStringLiteral("v6.2.3.0"));
        core_.events.clear();
        QTest::mouseClick(entry.versionEntry()->valueButton(), Qt::LeftButton);
        EXPECT_EQ(dialogs, offeredNewer ? std::vector<std::string>{offered} : std::vector<std::string>{});
        EXPECT_EQ(eventNames(), offeredNewer ? std::vector<std::string>{"PC_tab_update"} : std::vector<std::string>{});
        // Jobs the click started finish before the next makeEntry destroys this entry.
        joinWorkers();
    }
}

TEST_F(SettingsMenuTest, CustomerServiceCarriesThePhoneOfTheSignedInUser) {
    UrlCatcher browser;
    // Every https URL the code asks to open goes to browser.open instead of a real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    MenuEntry& entry = makeEntry();
    // The label has a trailing space, and itemButton needs it to match exactly.
    QPushButton* button = itemButton(entry.menu(), QStringLiteral("客服帮助 "));
    ASSERT_NE(button, nullptr);

    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    // Signed out, the click asks for a sign-in and opens nothing.
    EXPECT_EQ(signInShown_, 1);
    EXPECT_TRUE(browser.opened.isEmpty());

    CurrentUser::getInstance()->setUser(someone());
    struct Case {
        int result;
        const char* details;
        const char* phone;
    };
    // The phone is passed only when the call succeeds and the JSON holds it as a string. A numeric
    // phone, a failed call or text that is not JSON still opens the page, with an empty phone.
    for (const Case& c : {Case{0, R"({"phone":"+8613800138000"})", "+8613800138000"},
                          Case{0, R"({"phone":13800138000})", ""}, Case{-2, R"({"phone":"1"})", ""},
                          Case{0, "no JSON", ""}}) {
        SCOPED_TRACE(c.details);
        browser.opened.clear();
        core_.fake.setResult("GetUserInfo", c.result);
        core_.fake.setText("GetUserInfo", c.details);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        ASSERT_EQ(browser.opened.size(), 1);
        const QUrlQuery query(browser.opened[0]);
        // FullyDecoded makes the "+" compare as a plus sign rather than in its encoded form.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("phone"), QUrl::FullyDecoded), QString::fromLatin1(c.phone));
        EXPECT_TRUE(query.hasQueryItem(QStringLiteral("name")));
        EXPECT_TRUE(query.hasQueryItem(QStringLiteral("email")));
        EXPECT_EQ(browser.opened[0].host(), QStringLiteral("kefu.example.net"));
        EXPECT_EQ(core_.sentEvents().back(), (EventList::value_type{"PC_tab_customer_service", {{"", ""}}}));
    }
    // Removing the handler keeps later tests from routing to this destroyed catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

// What the data-centre page and the environment check leave is written when the holder saves.
TEST_F(SettingsMenuTest, DelaysAndTheEnvironmentResultAreSaved) {
    // Each centre becomes "id:delay;", a zero delay included, with a trailing semicolon.
    EXPECT_EQ(MenuEntry::idcDelayText({{3, 25}, {7, 0}, {12, 140}}), QStringLiteral("3:25;7:0;12:140;"));
    MenuEntry& entry = makeEntry();
    MenuEntry::IdcDelays delays = {{3, 0}, {7, 0}};
    // The lambda captures delays by reference, so the save on destruction sees the values assigned
    // later.
    entry.setIdcDelaySource([&] { return delays; });
    entry.setEvnDetectSource([] { return QStringLiteral("1,1,0,1"); });
    entry.saveSettings();
    // When every delay is zero, IdcDelay is not written at all.
    EXPECT_EQ(stored(QStringLiteral("IdcDelay")), std::nullopt) << "no centre measured: nothing to keep";
    EXPECT_EQ(stored(QStringLiteral("EvnDetect")), QStringLiteral("1,1,0,1"));
    delays = {{3, 25}, {7, 0}};
    // Destroying the entry saves again, now with a non-zero delay.
    entry_.reset();
    EXPECT_EQ(stored(QStringLiteral("IdcDelay")), QStringLiteral("3:25;7:0;"));
}

TEST_F(SettingsMenuTest, Shots) {
    window_.resize(1280, 420);
    // A fixed dark background makes the shot independent of the platform's default colours.
    window_.setStyleSheet(QStringLiteral("QWidget#shotWindow{background-color:#1f2430;}"));
    window_.setObjectName(QStringLiteral("shotWindow"));
    MenuEntry& entry = makeEntry();
    VersionInfo info;
    info.version = "6.2.4.0";
    entry.slotRecvVersionInfo(info);
    entry.toggleMenu();
    ASSERT_TRUE(serveEventsUntil([&] { return entry.menu()->geometry() == MenuEntry::menuGeometry(); }));
    QEvent enter(QEvent::Enter);
    // Hovering opens the bandwidth sub-menu so that it appears in the shot.
    QCoreApplication::sendEvent(entry.bandwidthEntry(), &enter);
    checkAndShoot(&window_, "settings_menu");
}

}  // namespace

#include "settings_menu_test.moc"
