// The one-key hide: the "hotkeyconf" file and its bad forms, the capture on the hot-key page,
// a combination the system refuses, and what a press hides and brings back. The hot key is the
// platform's fake; the player window a stand-in (the real ones meet in the end-to-end test).
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "ClientLogTail.h"
#include "EventLoop.h"
#include "FakeGlobalHotkey.h"
#include "FakePlayerControl.h"
#include "WidgetShots.h"
#include "core/ActionBinding.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/HotkeySetting.h"
#include "core/PromptActions.h"
#include "pages/MainWindow.h"
#include "platform/DataFolder.h"
#include "session/HotkeyConf.h"
#include "widgets/ButtonEdit.h"

using testing_support::serveEventsUntil;

namespace {

// Reads the whole file as Latin-1, or returns "(none)" when it cannot be opened, so a missing file
// never matches an expected text such as "2068" or an empty one.
QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QStringLiteral("(none)");
}

// One key event as the keyboard sends it; QTest would press the held modifiers again first.
void sendKey(QWidget* edit, QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers held = Qt::NoModifier,
             const QString& text = QString()) {
    // QApplication::sendEvent delivers the event synchronously, so the edit has handled the key
    // before the caller's next line reads its text.
    QKeyEvent event(type, key, held, text);
    QApplication::sendEvent(edit, &event);
}

// Covers three things: a missing file reads as the default and is created owner-only; each written
// text reads back as its setting and display name; a save narrows a widened mode back to
// owner-only.
TEST(HotkeySettingTest, FileTextsReadAsTheirCombinationOrAsNone) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("hotkeyconf"));
    namespace fs = std::filesystem;
    // Masks the status down to the permission bits so that only the read, write and execute bits
    // of owner, group and others are compared.
    const auto mode = [&path] { return fs::status(path.toStdString()).permissions() & fs::perms::mask; };
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    // No file exists yet in the fresh temporary folder. Reading it returns kDefaultHotkey and also
    // writes that default as "2068" with owner read and write only.
    EXPECT_EQ(readHotkeyFile(path), kDefaultHotkey) << "a fresh profile";
    EXPECT_EQ(readAll(path), QStringLiteral("2068"));
    EXPECT_EQ(mode(), ownerOnly) << "the user's alone";

    // In the valid texts the first digit is the modifier set and the rest is the key code. For
    // example, 6116 reads as 6 (Ctrl+Shift) and 116 (F5), and 7101 reads as 7 (Ctrl+Alt+Shift) and
    // 101 (Num5). So 1 is Alt, 2 is Ctrl and 4 is Shift. {2,32} keeps its read value but is still
    // named as none.
    const struct {
        const char* text;
        HotkeySetting setting;
        const char* shown;
    } cases[] = {
        {"268", {2, 68}, "Ctrl+D"},
        {"6116", {6, 116}, "Ctrl+Shift+F5"},
        {"6192", {6, 192}, "Ctrl+Shift+`"},
        {"7101", {7, 101}, "Ctrl+Alt+Shift+Num5"},
        {"1220", {1, 220}, "Alt+\\"},
        {"00", {0, 0}, "空"},
        {"232", {2, 32}, "空"},  // the space bar is no hot key
        // Not a setting: none, whatever the rest says.
        {"", {0, 0}, "空"},
        {"2", {0, 0}, "空"},
        {"2a68", {0, 0}, "空"},
        {"21234", {0, 0}, "空"},
        {"-268", {0, 0}, "空"},
        {"\xff\xfe", {0, 0}, "空"},
    };
    // Each pass reopens with Truncate, so a short text such as "2" is not followed by bytes left
    // over from a longer earlier case.
    for (const auto& c : cases) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        file.close();
        const HotkeySetting read = readHotkeyFile(path);
        EXPECT_EQ(read, c.setting) << c.text;
        EXPECT_EQ(hotkeyText(read), QString::fromUtf8(c.shown)) << c.text;
    }
    // Adds others_read first, so the next check proves that writeHotkeyFile sets owner-only itself
    // rather than keeping whatever mode the file had.
    fs::permissions(path.toStdString(), ownerOnly | fs::perms::others_read);
    ASSERT_TRUE(writeHotkeyFile(path, {6, 192}));
    EXPECT_EQ(readAll(path), QStringLiteral("6192"));
    EXPECT_EQ(mode(), ownerOnly) << "a saved choice too";
}

// A shifted symbol maps to its unshifted key's code: ~ gives 192 like `, ! gives '1' and ) gives
// '0'. The keypad flag turns 5 into 101. Keys that no hot key may use give 0.
TEST(HotkeySettingTest, QtKeysMapToTheVirtualKeysOfAUsKeyboard) {
    const struct {
        int qtKey;
        bool keypad;
        int code;
    } cases[] = {
        {Qt::Key_D, false, 'D'},       {Qt::Key_5, false, '5'},         {Qt::Key_5, true, 101},
        {Qt::Key_F5, false, 116},      {Qt::Key_F12, false, 123},       {Qt::Key_QuoteLeft, false, 192},
        {Qt::Key_AsciiTilde, false, 192}, {Qt::Key_Exclam, false, '1'}, {Qt::Key_ParenRight, false, '0'},
        {Qt::Key_Question, false, 191}, {Qt::Key_Bar, false, 220},      {Qt::Key_QuoteDbl, false, 222},
        {Qt::Key_Space, false, 0},     {Qt::Key_F13, false, 0},         {Qt::Key_Plus, true, 0},
        {Qt::Key_Delete, false, 0},    {Qt::Key_Control, false, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(virtualKeyOfQtKey(c.qtKey, c.keypad), c.code) << c.qtKey;
    // Pins the number of named keys, so adding or dropping a name from the table fails here.
    EXPECT_EQ(hotkeyKeyNames().size(), 69u);
}

// Each test gets a temporary roaming data folder and a hot-key opener that builds a
// FakeGlobalHotkey. The six actions that a hide or a show may run are registered so that each run
// appends its text to ran_.
class HotkeyConfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        platform::SetRoamingAppDataFolderForTesting(data_.path().toStdString());
        ASSERT_TRUE(QDir().mkpath(cacheFolderPath()));
        // Called whenever a HotkeyConf registers a combination. The returned unique_ptr owns the
        // fake, and hotkey_ only points at the most recent one, so it follows a re-created
        // HotkeyConf.
        platform::SetGlobalHotkeyOpenerForTesting([this](platform::HotkeyHandler pressed) {
            auto hotkey = std::make_unique<FakeGlobalHotkey>(std::move(pressed));
            hotkey_ = hotkey.get();
            return hotkey;
        });
        for (const ActionName name : {actions::kShowShade, actions::kHideShade, actions::kHideLoginDialog,
                                      actions::kHideMainWindow, actions::kHideSpeedTest, actions::kShowMainWindow}) {
            // DirectConnection records the name on the thread that runs the action, before that
            // run returns.
            registerAction(name, &gui_, [this, name](void*) { ran_.push_back(name.text()); }, Qt::DirectConnection);
        }
        // clientShown is global state that the hot-key presses flip. Every test starts with it
        // true and ends with it true.
        clientShown = true;
    }
    void TearDown() override {
        // The HotkeyConf is destroyed first, while the fake opener and the test data folder are
        // still in place.
        conf_.reset();
        platform::SetGlobalHotkeyOpenerForTesting({});
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
        ActionRegistry::instance()->clear();
        // Cleared because a test points currentWindow at a widget local to that test, which is
        // gone once the test returns.
        currentWindow() = {};
        clientShown = true;
    }

    // The optional file text is written before HotkeyConf is constructed, so construction reads
    // it. The entry's caption is then refreshed for the fixed font.
    void create(const char* fileText = nullptr) {
        if (fileText) {
            QFile file(hotkeyFilePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(fileText);
        }
        conf_ = std::make_unique<HotkeyConf>();
        entry_.setFont(QFont(QStringLiteral("SimHei"), 12));
        conf_->refreshHotkeyLabel(&entry_);
    }

    // Opens the page, starts the capture, lets `keys` type into the edit inside the page's
    // modal run and then saves (or closes); the edit's text and placeholder before the page
    // closed.
    std::pair<QString, QString> capture(const std::function<void(QLineEdit*)>& keys, bool save = true) {
        // The temporary dialog's buttons are clicked inside that modal run. When a button closes
        // the page, that run ends and control returns to the mouseClick line below.
        runAction(actions::kShowHotkeyConf);
        ButtonEdit* edit = conf_->keyEdit();
        std::pair<QString, QString> seen;
        // Queued before the click. The edit button's click enters the page's modal run, whose
        // event loop then fires this timer while the capture is active.
        QTimer::singleShot(0, conf_.get(), [&] {
            keys(edit);
            // Snapshot taken before the save or close click, because closing the page may change
            // the edit's text and placeholder.
            seen = {edit->text(), edit->placeholderText()};
            QTest::mouseClick(save ? conf_->saveButton() : conf_->closeButton(), Qt::LeftButton);
        });
        QTest::mouseClick(edit->button(), Qt::LeftButton);
        return seen;
    }

    int count(const std::string& name) const { return static_cast<int>(std::count(ran_.begin(), ran_.end(), name)); }

    QTemporaryDir data_;
    QObject gui_;
    FakeGlobalHotkey* hotkey_ = nullptr;
    std::unique_ptr<HotkeyConf> conf_;
    // HotkeyConf keeps the button given to refreshHotkeyLabel: later calls with nullptr still
    // update entry_, as the elision test shows.
    QPushButton entry_;
    std::vector<std::string> ran_;
};

TEST_F(HotkeyConfTest, AFreshProfileGetsCtrlDAndTheMenuNamesIt) {
    create();
    EXPECT_EQ(readAll(hotkeyFilePath()), QStringLiteral("2068"));
    // Registered() is an optional combination. 2 with 'D' is Ctrl+D, the same setting as the
    // file's "2068".
    EXPECT_EQ(hotkey_->Registered(), FakeGlobalHotkey::Combination(2, 'D'));
    EXPECT_EQ(entry_.text(), QStringLiteral("一键隐藏(Ctrl+D)"));
}

TEST_F(HotkeyConfTest, AMalformedFileRegistersNothingAndTheMenuSaysSo) {
    // "2x" is not a setting. Construction registers nothing and the menu caption shows the empty
    // marker.
    create("2x");
    EXPECT_FALSE(hotkey_->Registered().has_value());
    EXPECT_EQ(entry_.text(), QStringLiteral("一键隐藏(空)"));
}

TEST_F(HotkeyConfTest, ALongCaptionIsElidedOnTheEntryWhateverItsFont) {
    // 7191 is Ctrl+Alt+Shift with 191 (/), the longest caption the modifiers allow.
    create("7191");
    entry_.setFont(QFont(QStringLiteral("SimHei"), 60));
    // nullptr reuses the entry given in create(). The full caption is returned even when the entry
    // shows it elided to 520 pixels at 60 points.
    const QString caption = conf_->refreshHotkeyLabel(nullptr);
    EXPECT_EQ(caption, QStringLiteral("一键隐藏(Ctrl+Alt+Shift+/)"));
    EXPECT_EQ(entry_.text(), entry_.fontMetrics().elidedText(caption, Qt::ElideRight, 520));
    EXPECT_NE(entry_.text(), caption);
    entry_.setFont(QFont(QStringLiteral("SimHei"), 9));
    conf_->refreshHotkeyLabel(nullptr);
    EXPECT_EQ(entry_.text(), caption) << "a short caption is shown whole";
}

TEST_F(HotkeyConfTest, CapturedCombinationsAreSavedRegisteredAndNamed) {
    const auto press = [](QLineEdit* edit, Qt::Key key, Qt::KeyboardModifiers held = Qt::NoModifier) {
        sendKey(edit, QEvent::KeyPress, key, held);
    };
    const struct {
        const char* what;
        std::function<void(QLineEdit*)> keys;
        const char* file;
        const char* placeholder;
    } cases[] = {
        {"Ctrl+Shift+F5",
         [&](QLineEdit* e) {
             press(e, Qt::Key_Control);
             press(e, Qt::Key_Shift, Qt::ControlModifier);
             press(e, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
         },
         "6116", "Ctrl+Shift+F5"},
        {"Ctrl+Shift+` arrives as ~",
         [&](QLineEdit* e) {
             press(e, Qt::Key_Control);
             press(e, Qt::Key_Shift, Qt::ControlModifier);
             // With Shift held the key arrives as ~. It is saved as 192, the key code of `, so the
             // file reads 6192.
             press(e, Qt::Key_AsciiTilde, Qt::ControlModifier | Qt::ShiftModifier);
         },
         "6192", "Ctrl+Shift+`"},
        {"Alt+keypad 7",
         [&](QLineEdit* e) {
             press(e, Qt::Key_Alt);
             // KeypadModifier makes this the keypad 7, code 103, so Alt (1) gives the file text
             // 1103.
             press(e, Qt::Key_7, Qt::AltModifier | Qt::KeypadModifier);
         },
         "1103", "Alt+Num7"},
        {"a modifier let go starts over",
         [&](QLineEdit* e) {
             press(e, Qt::Key_Shift);
             // Releasing Shift drops it from the combination. Only Ctrl (2) stays, and G is saved
             // as 71, giving "271".
             sendKey(e, QEvent::KeyRelease, Qt::Key_Shift);
             press(e, Qt::Key_Control);
             press(e, Qt::Key_G, Qt::ControlModifier);
         },
         "271", "Ctrl+G"},
    };
    // One HotkeyConf serves all four captures. Repeated openings must therefore not connect its
    // buttons again, as the shade counts below check.
    create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClientLogTail log;
        const auto [text, placeholder] = capture(c.keys);
        // After a save the edit's text is empty. The captured combination shows only as the
        // placeholder.
        EXPECT_EQ(text, QString());
        EXPECT_EQ(placeholder, QString::fromUtf8(c.placeholder));
        EXPECT_EQ(readAll(hotkeyFilePath()), QString::fromLatin1(c.file));
        const HotkeySetting saved = readHotkeyFile(hotkeyFilePath());
        // The registration follows the saved file after each capture, so every save also
        // re-registered.
        EXPECT_EQ(hotkey_->Registered(), FakeGlobalHotkey::Combination(saved.modifiers, saved.key));
        EXPECT_EQ(entry_.text(), QStringLiteral("一键隐藏(%1)").arg(QString::fromUtf8(c.placeholder)));
        EXPECT_TRUE(log.text().contains(QStringLiteral("set_hotkey_success %1 %2").arg(saved.modifiers).arg(saved.key)));
        EXPECT_FALSE(conf_->isVisible());
    }
    EXPECT_EQ(count("setShadeWindowShow"), 4);
    EXPECT_EQ(count("setShadeWindowHide"), 4) << "one per opening: buttons are connected once";

    // A restart registers the saved combination.
    conf_.reset();
    create();
    EXPECT_EQ(hotkey_->Registered(), FakeGlobalHotkey::Combination(2, 'G'));
}

TEST_F(HotkeyConfTest, DeleteAndSaveLeavesNoHotKey) {
    create();
    ClientLogTail log;
    // Delete alone clears the choice. Saving writes "00", unregisters, and logs delete_hotkey.
    const auto [text, placeholder] = capture([](QLineEdit* e) { sendKey(e, QEvent::KeyPress, Qt::Key_Delete); });
    EXPECT_EQ(placeholder, QStringLiteral("空"));
    EXPECT_EQ(readAll(hotkeyFilePath()), QStringLiteral("00"));
    EXPECT_FALSE(hotkey_->Registered().has_value());
    EXPECT_EQ(entry_.text(), QStringLiteral("一键隐藏(空)"));
    EXPECT_TRUE(log.text().contains(QStringLiteral("delete_hotkey")));
    conf_.reset();
    create();
    EXPECT_FALSE(hotkey_->Registered().has_value()) << "the next start registers none";
}

TEST_F(HotkeyConfTest, KeysThatMakeNoHotKeyChangeNothing) {
    create();
    // D alone is typed; the next key without a modifier ends the capture.
    QString typed;
    auto [text, placeholder] = capture([&](QLineEdit* e) {
        // A key without a modifier is typed as ordinary text. The second such key ends the capture
        // with the "暂不支持" placeholder.
        sendKey(e, QEvent::KeyPress, Qt::Key_D, Qt::NoModifier, QStringLiteral("d"));
        typed = e->text();
        sendKey(e, QEvent::KeyPress, Qt::Key_F, Qt::NoModifier, QStringLiteral("f"));
    });
    EXPECT_EQ(typed, QStringLiteral("d"));
    EXPECT_EQ(placeholder, QStringLiteral("暂不支持"));
    // A modifier with a key no hot key may use.
    std::tie(text, placeholder) = capture([](QLineEdit* e) {
        sendKey(e, QEvent::KeyPress, Qt::Key_Control);
        // Space maps to no key code (0 in the mapping test), so Ctrl+Space is refused too.
        sendKey(e, QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier);
    });
    EXPECT_EQ(placeholder, QStringLiteral("暂不支持"));
    // A combination captured, then the page closed without saving.
    capture(
        [](QLineEdit* e) {
            sendKey(e, QEvent::KeyPress, Qt::Key_Control);
            sendKey(e, QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier);
        },
        false);
    // After all three captures the file, the registration and the caption still hold the default
    // Ctrl+D.
    EXPECT_EQ(readAll(hotkeyFilePath()), QStringLiteral("2068"));
    EXPECT_EQ(hotkey_->Registered(), FakeGlobalHotkey::Combination(2, 'D'));
    EXPECT_EQ(entry_.text(), QStringLiteral("一键隐藏(Ctrl+D)"));
}

TEST_F(HotkeyConfTest, ACombinationAnotherProgramHoldsIsRefusedAndTheOldKeyStillFires) {
    create();
    // The fake now refuses 6,116 (Ctrl+Shift+F5). Saving it fails, logs set_hotkey_fail, and
    // leaves the file and current() at Ctrl+D.
    ASSERT_TRUE(hotkey_->HoldElsewhere(6, 116));
    ClientLogTail log;
    capture([](QLineEdit* e) {
        sendKey(e, QEvent::KeyPress, Qt::Key_Control);
        sendKey(e, QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier);
        sendKey(e, QEvent::KeyPress, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    });
    EXPECT_TRUE(log.text().contains(QStringLiteral("set_hotkey_fail 6 116")));
    EXPECT_EQ(readAll(hotkeyFilePath()), QStringLiteral("2068"));
    EXPECT_EQ(entry_.text(), QStringLiteral("一键隐藏(Ctrl+D)"));
    EXPECT_EQ(conf_->current(), (HotkeySetting{2, 68}));

    // Press delivers the combination as the system would. The hide runs through the event loop,
    // which serveEventsUntil drives until clientShown turns false.
    hotkey_->Press(2, 'D');
    EXPECT_TRUE(serveEventsUntil([] { return !clientShown; })) << "the old hot key still hides the client";
}

TEST_F(HotkeyConfTest, EscapeClosesThePageAndTheShade) {
    create();
    runAction(actions::kShowHotkeyConf);
    ASSERT_TRUE(conf_->isVisible());
    // The save button stays hidden until a capture has produced a combination, and the edit shows
    // the current one.
    EXPECT_FALSE(conf_->saveButton()->isVisible());
    EXPECT_EQ(conf_->keyEdit()->text(), QStringLiteral("Ctrl+D"));
    checkAndShoot(conf_.get(), "hotkey_conf");
    QTest::keyClick(conf_.get(), Qt::Key_Escape);
    // Escape closes the page and runs the shade hide exactly once.
    EXPECT_FALSE(conf_->isVisible());
    EXPECT_EQ(count("setShadeWindowHide"), 1);
}

TEST_F(HotkeyConfTest, ThePressHidesThePlayerOffScreenAndTheNextBringsItBack) {
    FakePlayerControl player;
    // A running player makes the press hide the player off screen rather than only the client
    // windows.
    player.running = true;
    create();
    QWidget feedback;
    feedback.show();
    // Points the current window at a visible widget. The hide must hide it, and a show without a
    // player must bring it back.
    currentWindow().window = &feedback;

    hotkey_->Press(2, 'D');
    ASSERT_TRUE(serveEventsUntil([] { return !clientShown; }));
    EXPECT_EQ(player.hiddenOffScreen.size(), 1u);
    EXPECT_FALSE(feedback.isVisible());
    // The order in which one hide runs its actions.
    EXPECT_EQ(ran_, (std::vector<std::string>{"hide_login_dg", "setShadeWindowHide", "hide_mainWindow", "hideSpeedTest"}));

    ran_.clear();
    hotkey_->Press(2, 'D');
    ASSERT_TRUE(serveEventsUntil([] { return clientShown; }));
    EXPECT_EQ(player.broughtForward.size(), 1u);
    EXPECT_TRUE(ran_.empty()) << "the player comes back, not the main window";

    // The main window closed while the player shows: the press hides the player all the same,
    // and the next brings it back.
    clientShown = false;
    hotkey_->Press(2, 'D');
    ASSERT_TRUE(serveEventsUntil([&] { return player.hiddenOffScreen.size() == 2; }));
    EXPECT_FALSE(clientShown);
    hotkey_->Press(2, 'D');
    ASSERT_TRUE(serveEventsUntil([] { return clientShown; }));
    EXPECT_EQ(player.broughtForward.size(), 2u);

    // Without a player the main window and the window the user had open come back.
    player.running = false;
    hotkey_->Press(2, 'D');
    ASSERT_TRUE(serveEventsUntil([] { return !clientShown; }));
    ran_.clear();
    hotkey_->Press(2, 'D');
    ASSERT_TRUE(serveEventsUntil([] { return clientShown; }));
    EXPECT_EQ(ran_, std::vector<std::string>{"show_mainWindow"});
    EXPECT_TRUE(feedback.isVisible());
}

}  // namespace
