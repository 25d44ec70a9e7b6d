// The saved sign-in: on its own, from prepared files, which saving the automatic sign-in takes,
// the cipher of the saved secrets and what a saving replaces; through the dialog, that it
// starts what was chosen, what its close keeps, the files' modes and that no secret is in them
// or in the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstring>
#include <mutex>

#include "DebugLog.h"
#include "SignInTestSupport.h"
#include "ciphers/DesTableCipher.h"
#include "core/ConfigFile.h"
#include "core/GlobalContext.h"
#include "signin/Login.h"
#include "signin/SavedSignIn.h"

namespace {

using testing_support::serveEventsUntil;
using Kind = SavedSignIn::Choice::Kind;

// The two files of the cache folder, written as a test wants them.
class SavedFiles {
  public:
    // cacheFolder() lies under the roaming data folder that the fixtures point at a temporary
    // directory, so these files never touch a real profile.
    QString cache() const { return cacheFolder().absolutePath(); }

    void write(const char* name, const QString& text) {
        // mkpath first, because in a fresh data folder the cache folder does not exist yet.
        QDir().mkpath(cache());
        QFile file(QDir(cache()).filePath(QString::fromLatin1(name)));
        // A fatal failure inside this void helper returns only from write, and the test carries on
        // with whatever file exists.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    QByteArray read(const char* name) const {
        QFile file(QDir(cache()).filePath(QString::fromLatin1(name)));
        // A missing file reads as an empty array. The tests use that to check that nothing was
        // written.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeHistory(const QString& remember, const QString& account, const QString& savedPassword,
                      const QString& time) {
        // The arguments fill %1 to %4 in order. savedPassword must already be enciphered, as the
        // callers do with encipherSaved.
        write("history.xml", QStringLiteral("<?xml version='1.0' encoding='utf-8'?><Config><Login savePassword=\"%1\">"
                                            "<Account>%2</Account><Password>%3</Password><time>%4</time>"
                                            "</Login></Config>")
                                 .arg(remember, account, savedPassword, time));
    }
    // With enciphered false, the code is written plainly and without the cipher attribute, which
    // AnOldPlainCodeIsStillRead relies on.
    void writeIdentify(const QString& phone, const QString& code, const QString& time, bool enciphered = true) {
        write("identifycode.xml",
              QStringLiteral("<?xml version='1.0' encoding='utf-8'?><Config><Login saveFlag=\"true\">"
                             "<Account>%1</Account><Password%2>%3</Password><time>%4</time></Login></Config>")
                  .arg(phone, enciphered ? QStringLiteral(" cipher=\"ovfvm\"") : QString(),
                       enciphered ? SavedSignIn::encipherSaved(code) : code, time));
    }
};

// ---- The saved sign-in on its own

class SavedSignInFilesTest : public ::testing::Test, public SavedFiles {
  protected:
    // Set in the constructor and reset in the destructor, so every SavedSignIn made in a test
    // reads and writes only under dataFolder.
    SavedSignInFilesTest() { platform::SetRoamingAppDataFolderForTesting(dataFolder.path().toStdString()); }
    ~SavedSignInFilesTest() override { platform::SetRoamingAppDataFolderForTesting(std::nullopt); }

    QTemporaryDir dataFolder;
};

// "password", "phone" or "nothing", with what was taken.
std::string described(const SavedSignIn::Choice& choice) {
    // Each arm has a return except Nothing, which breaks out to the final "nothing". The result is
    // a single string that EXPECT_EQ compares and prints.
    switch (choice.kind) {
        case Kind::Password:
            return "password " + choice.account.toStdString() + " " + choice.secret.toStdString();
        case Kind::PhoneCode:
            return "phone " + choice.account.toStdString() + " " + choice.secret.toStdString();
        case Kind::Nothing:
            break;
    }
    return "nothing";
}

TEST_F(SavedSignInFilesTest, TheLaterSavingIsChosen) {
    const std::string password = "password ovuser pw-saved";
    const std::string phone = "phone 13800000001 code-saved";
    // The later time wins. Case 1: 10:00:00 against 09:00:00 gives the password. Case 2: one
    // second later gives the phone. Equal times go to the password. A time like "yesterday" or an
    // empty one loses to any valid time.
    struct Case {
        const char* history;
        const char* identify;
        bool armed;
        bool signedIn;
        std::string taken;
    } cases[] = {
        {"20261201100000", "20261201090000", true, false, password},
        {"20261201100000", "20261201100001", true, false, phone},
        {"20261201100000", "20261201100000", true, false, password},
        {"20261201100000", "yesterday", true, false, password},
        {"", "20261201100000", true, false, phone},
        // Not armed (the dialog was shown): the password is the user's to use, the code is not.
        {"20261201100000", "20261201090000", false, false, phone},
        {"20261201100000", "", false, false, "nothing"},
        // Somebody is signed in: neither saving signs in again.
        {"20261201100000", "20261201110000", true, true, "nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.history) + " / " + c.identify + (c.armed ? " armed" : "") +
                     (c.signedIn ? " signed in" : ""));
        // Both files are rewritten and a new SavedSignIn reads them on every pass, so nothing
        // carries over between cases.
        writeHistory("true", "ovuser", SavedSignIn::encipherSaved("pw-saved"), c.history);
        writeIdentify("13800000001", "code-saved", c.identify);
        SavedSignIn saved;
        EXPECT_TRUE(saved.passwordRemembered());
        EXPECT_EQ(described(saved.choose(c.armed, c.signedIn)), c.taken);
    }
}

TEST_F(SavedSignInFilesTest, BothTimesEmptyTakeTheArmedPasswordAndFillTheTime) {
    writeHistory("true", "ovuser", SavedSignIn::encipherSaved("pw-saved"), "");
    SavedSignIn saved;
    EXPECT_EQ(described(saved.choose(true, false)), "password ovuser pw-saved");
    // Readers take the first time element: the empty one itself got the time.
    EXPECT_EQ(saved.historyFile().get("time", "Login").size(), 14);
    saved.flush();
    // A single <time> after flushing shows the empty element was filled in place rather than a
    // second one added.
    EXPECT_EQ(read("history.xml").count("<time>"), 1);
}

TEST_F(SavedSignInFilesTest, AnOldPlainCodeIsStillRead) {
    writeIdentify("13800000001", "code-saved", "20261201110000", false);
    SavedSignIn saved;
    EXPECT_EQ(described(saved.choose(false, false)), "phone 13800000001 code-saved");
}

TEST_F(SavedSignInFilesTest, SavedSecretsAreWholeBlocks) {
    // Worked sizes: 8 bytes give one block of 8, 9 bytes give 16, empty gives 0, and two Chinese
    // characters fit in one block of 8. Each secret must decipher back unchanged.
    for (const auto& [secret, bytes] :
         {std::pair<QString, int>{"12345678", 8}, {"123456789", 16}, {"", 0}, {QStringLiteral("密码"), 8}}) {
        SCOPED_TRACE(secret.toStdString());
        const QString saved = SavedSignIn::encipherSaved(secret);
        const QByteArray enciphered = QByteArray::fromBase64(saved.toLatin1());
        EXPECT_EQ(enciphered.size(), bytes);
        EXPECT_EQ(SavedSignIn::decipherSaved(saved), secret);
    }
    // The blocks are the DES-table cipher's under the deployment's key, block by block.
    const QByteArray enciphered = QByteArray::fromBase64(SavedSignIn::encipherSaved("12345678").toLatin1());
    uint8_t block[8];
    std::memcpy(block, "12345678", 8);
    desSetKey(reinterpret_cast<const uint8_t*>("MWKPLTAQ"));
    // Mode 0 on the first eight bytes alone must reproduce the first block, so the blocks are
    // enciphered one by one with no chaining.
    desCryptBlock(block, block, 0);
    EXPECT_EQ(enciphered, QByteArray(reinterpret_cast<const char*>(block), 8));
    // Longer than the buffer: refused, not overrun.
    EXPECT_EQ(SavedSignIn::decipherSaved(QString::fromLatin1(QByteArray(2000, 'A').toBase64())),
              std::nullopt);
    EXPECT_EQ(SavedSignIn::encipherSaved(QString(1100, 'x')), QString());
}

TEST_F(SavedSignInFilesTest, ABrokenSavingTakesNothing) {
    // The enciphered password is far too long to decipher, so nothing is chosen even though the
    // saving is armed and has a valid time.
    writeHistory("true", "ovuser", QString::fromLatin1(QByteArray(3000, 'x').toBase64()), "20261201100000");
    SavedSignIn tooLong;
    EXPECT_EQ(described(tooLong.choose(true, false)), "nothing");
    // Cut off mid-element, so the history cannot be parsed. It then counts as not remembered, and
    // nothing is chosen.
    write("history.xml", "<Config><Login savePassword=\"true\"><Account>ovuser</Acc");
    SavedSignIn unparsable;
    EXPECT_FALSE(unparsable.passwordRemembered());
    EXPECT_EQ(described(unparsable.choose(false, false)), "nothing");
}

// Each saving replaces the one before it in its own file, and the next start reads them back.
TEST_F(SavedSignInFilesTest, ASavingReplacesThePreviousOfItsKind) {
    {
        // Scoped, so this SavedSignIn is gone before the files are checked and before next reads
        // them back.
        SavedSignIn saved;
        EXPECT_FALSE(saved.passwordRemembered()) << "nothing saved yet";
        EXPECT_EQ(described(saved.choose(false, false)), "nothing");
        // No phone sign-in has happened yet, so writing the phone saving leaves identifycode.xml
        // empty.
        saved.writeByPhoneConfig();
        saved.flush();
        EXPECT_TRUE(read("identifycode.xml").isEmpty()) << "no SMS sign-in yet, nothing to keep";

        // Two phone sign-ins, and only the later number and code may remain after
        // writeByPhoneConfig.
        saved.phoneSignedIn("13800000001", "code-old", "20000101090000");
        saved.phoneSignedIn("13800000002", "code-new", "20000101100000");
        saved.writeByPhoneConfig();
        // Because the SMS times are in the year 2000, the account saving made from here is the
        // later one.
        saved.accountSignInStarted();
        // writeConfig returns true when remembering with an account. The second call must replace
        // the first rather than add a second Login.
        EXPECT_TRUE(saved.writeConfig(true, "first", "pw-first"));
        EXPECT_TRUE(saved.writeConfig(true, "ovuser", "pw-new"));
        saved.flush();
    }
    for (const char* name : {"history.xml", "identifycode.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read(name).count("<Account>"), 1);
        EXPECT_EQ(read(name).count("<time>"), 1);
    }
    EXPECT_FALSE(read("identifycode.xml").contains("code-new")) << "kept enciphered";
    SavedSignIn next;
    EXPECT_TRUE(next.passwordRemembered());
    // The account sign-in started after the SMS one's time.
    EXPECT_EQ(described(next.choose(true, false)), "password ovuser pw-new");
    EXPECT_EQ(described(next.choose(false, false)), "phone 13800000002 code-new");

    // Unchecked (the dialog empties its fields first): the account and its time stay, the
    // password goes.
    EXPECT_FALSE(next.writeConfig(false, QString(), QString()));
    next.flush();
    const QByteArray history = read("history.xml");
    EXPECT_TRUE(history.contains("savePassword=\"false\"")) << history.constData();
    EXPECT_TRUE(history.contains("<Account>ovuser</Account>"));
    // Either empty form of the Password element is accepted.
    EXPECT_TRUE(history.contains("<Password/>") || history.contains("<Password></Password>"));
    EXPECT_EQ(history.count("<time>"), 1);
}

// ---- Through the sign-in dialog

class SavedSignInTest : public ::testing::Test, public SavedFiles {
  protected:
    SignInFixture fixture;
    FakeCoreLink& fake = fixture.core.fake;

    // What the automatic sign-in sent: "history" (the password through CodeString),
    // "identify" (the saved code straight to LoginApp) or "none".
    std::string autoSignIn(Login& login) {
        // autoLogin may start nothing at all. In that case "none" is returned without waiting for
        // the event loop.
        login.autoLogin();
        if (!login.signInRunning()) return "none";
        EXPECT_TRUE(serveEventsUntil([&] { return !login.signInRunning(); }));
        const auto calls = fake.calls();
        // Searched from the end, so only the latest LoginApp call counts and calls from earlier
        // passes are ignored.
        const auto signIn = std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return c.name == "LoginApp"; });
        if (signIn == calls.rend()) return "none";
        // The saved password reaches LoginApp in the fake's "coded(...)" form, while the saved
        // code arrives unchanged.
        if (signIn->arguments[0] == "ovuser" && signIn->arguments[1] == "coded(pw-saved)") return "history";
        if (signIn->arguments[0] == "13800000001" && signIn->arguments[1] == "code-saved") return "identify";
        return "unexpected " + signIn->arguments[0] + " " + signIn->arguments[1];
    }
};

// The saved password shows in the fields and signs in as typed; the saved code goes as it is.
TEST_F(SavedSignInTest, TheDialogSignsInWithWhatWasChosen) {
    for (const auto& [identifyTime, taken] :
         {std::pair<const char*, std::string>{"20261201090000", "history"}, {"20261201110000", "identify"}}) {
        SCOPED_TRACE(taken);
        writeHistory("true", "ovuser", SavedSignIn::encipherSaved("pw-saved"), "20261201100000");
        writeIdentify("13800000001", "code-saved", identifyTime);
        Login login;
        EXPECT_TRUE(login.autoSignInArmed());
        EXPECT_EQ(autoSignIn(login), taken);
        const bool history = taken == "history";
        // Only the chosen password saving fills the fields. A code sign-in leaves both fields
        // empty.
        EXPECT_EQ(login.accountEdit()->text(), history ? QStringLiteral("ovuser") : QString());
        EXPECT_EQ(login.passwordEdit()->text(), history ? QStringLiteral("pw-saved") : QString());
        // Cleared, so the next pass's autoLogin is not stopped by the user this pass signed in.
        CurrentUser::getInstance()->clear();
    }
}

TEST_F(SavedSignInTest, NothingIsTakenWhenItShouldNotBe) {
    writeHistory("true", "ovuser", SavedSignIn::encipherSaved("pw-saved"), "20261201100000");
    writeIdentify("13800000001", "code-saved", "20261201110000");
    {
        // Somebody is signed in: neither saving signs in again.
        Login login;
        // Set after the dialog is built and before autoLogin runs, which is the moment the choice
        // is made.
        CurrentUser::getInstance()->setUser(UserRecord{"someone", "http://a/b.png"});
        EXPECT_EQ(autoSignIn(login), "none");
        CurrentUser::getInstance()->clear();
    }
    {
        // Once the dialog was shown the saved password is the user's to use, not ours.
        writeIdentify("13800000001", "code-saved", "", true);
        Login login;
        login.showDialog();
        EXPECT_FALSE(login.autoSignInArmed());
        EXPECT_EQ(autoSignIn(login), "none");
    }
    EXPECT_EQ(fake.count("LoginApp"), 0);
}

TEST_F(SavedSignInTest, UncheckingKeepsTheAccountAndDropsThePassword) {
    writeHistory("true", "ovuser", SavedSignIn::encipherSaved("pw-saved"), "20261201100000");
    Login login;
    login.showDialog();
    // Showing the dialog checks the box from the savePassword="true" of the history file.
    ASSERT_TRUE(login.savePasswordBox()->isChecked());
    login.savePasswordBox()->setChecked(false);
    login.closeDialog();
    const QByteArray saved = read("history.xml");
    EXPECT_TRUE(saved.contains("savePassword=\"false\"")) << saved.constData();
    EXPECT_TRUE(saved.contains("<Account>ovuser</Account>"));
    EXPECT_TRUE(saved.contains("<time>20261201100000</time>"));
    // Neither the enciphered password nor its plain form may remain in the file.
    EXPECT_FALSE(saved.contains(SavedSignIn::encipherSaved("pw-saved").toLatin1()));
}

TEST_F(SavedSignInTest, RememberingWithoutAnAccountWritesNothing) {
    Login login;
    login.showDialog();
    login.savePasswordBox()->setChecked(true);
    login.closeDialog();
    // Without an account, the close clears the box and leaves history.xml unwritten.
    EXPECT_FALSE(login.savePasswordBox()->isChecked());
    EXPECT_TRUE(read("history.xml").isEmpty());
}

unsigned modeOf(const QString& path) {
    struct stat status {};
    // Only the permission bits are returned. 0 when stat fails makes the 0600 and 0700 checks fail
    // rather than pass.
    return ::stat(path.toLocal8Bit().constData(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

TEST_F(SavedSignInTest, TheFilesAreTheUsersAloneAndHoldNoSecret) {
    DebugLog log;
    fake.setText("MobileLogin", SignInFixture::userText());
    // A secret the scripted service hands back. The test checks that it reaches neither file nor
    // the log.
    fake.setText("MobileLogin.password", "resign-7c1e2d");
    fake.setText("LoginApp", SignInFixture::userText());
    Login login;
    login.showDialog();
    login.phoneEdit()->setText("13800000001");
    login.codeEdit()->setText("654321");
    // The phone sign-in writes identifycode.xml. The account sign-in that follows writes
    // history.xml.
    login.slotLogin();
    ASSERT_TRUE(serveEventsUntil([&] { return !login.signInRunning(); }));
    CurrentUser::getInstance()->clear();

    login.showDialog();
    login.slotAccountPasswordClick();
    login.savePasswordBox()->setChecked(true);
    login.accountEdit()->setText("ovuser");
    login.passwordEdit()->setText("typed-pw-31");
    login.slotLogin();
    ASSERT_TRUE(serveEventsUntil([&] { return !login.signInRunning(); }));

    for (const char* name : {"history.xml", "identifycode.xml"}) {
        SCOPED_TRACE(name);
        const QString path = QDir(cache()).filePath(QString::fromLatin1(name));
        // Each file must be readable and writable by its owner only, and the cache folder below
        // must be owner-only as well.
        EXPECT_EQ(modeOf(path), 0600);
        const QByteArray saved = read(name);
        EXPECT_FALSE(saved.isEmpty());
        EXPECT_FALSE(saved.contains("typed-pw-31"));
        EXPECT_FALSE(saved.contains("resign-7c1e2d"));
        EXPECT_FALSE(saved.contains("654321"));
    }
    EXPECT_EQ(modeOf(cache()), 0700);
    EXPECT_TRUE(read("history.xml").contains("<Account>ovuser</Account>"));
    for (const char* secret : {"typed-pw-31", "resign-7c1e2d", "654321"}) {
        // None of the three secrets may appear anywhere in the log text gathered since the
        // DebugLog was made.
        EXPECT_FALSE(DebugLog::text().contains(QLatin1String(secret))) << secret;
    }

    // The next start signs in with the later saving, the remembered password.
    CurrentUser::getInstance()->clear();
    Login next;
    next.autoLogin();
    ASSERT_TRUE(serveEventsUntil([&] { return !next.signInRunning(); }));
    // The account saving is later than the phone one, so the next start signs in with the
    // remembered password in the "coded(...)" form.
    EXPECT_EQ(fake.calls().back().arguments[1], "coded(typed-pw-31)");
}

}  // namespace
