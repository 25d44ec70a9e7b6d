// The saved sign-in from prepared files: which saving the automatic sign-in takes, the cipher
// of the saved secrets, what a close writes, the files' modes and that no secret is in them
// or in the log.
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "SignInTestSupport.h"
#include "ciphers/DesTableCipher.h"
#include "core/ConfigFile.h"
#include "signin/Login.h"

namespace {

using testing_support::serveEventsUntil;

class SavedSignInTest : public ::testing::Test {
  protected:
    SignInFixture fixture;
    FakeCoreLink& fake = fixture.core.fake;

    QString cache() const { return fixture.dataFolder.filePath("OVClientShell/cache"); }

    void write(const char* name, const QString& text) {
        QDir().mkpath(cache());
        QFile file(QDir(cache()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    QByteArray read(const char* name) const {
        QFile file(QDir(cache()).filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeHistory(const QString& remember, const QString& account, const QString& savedPassword,
                      const QString& time) {
        write("history.xml", QStringLiteral("<?xml version='1.0' encoding='utf-8'?><Config><Login savePassword=\"%1\">"
                                            "<Account>%2</Account><Password>%3</Password><time>%4</time>"
                                            "</Login></Config>")
                                 .arg(remember, account, savedPassword, time));
    }
    void writeIdentify(const QString& phone, const QString& code, const QString& time, bool enciphered = true) {
        write("identifycode.xml",
              QStringLiteral("<?xml version='1.0' encoding='utf-8'?><Config><Login saveFlag=\"true\">"
                             "<Account>%1</Account><Password%2>%3</Password><time>%4</time></Login></Config>")
                  .arg(phone, enciphered ? QStringLiteral(" cipher=\"ovfvm\"") : QString(),
                       enciphered ? Login::encipherSaved(code) : code, time));
    }

    // What the automatic sign-in sent: "history" (the password through CodeString),
    // "identify" (the saved code straight to LoginApp) or "none".
    std::string autoSignIn(Login& login) {
        login.autoLogin();
        if (!login.signInRunning()) return "none";
        EXPECT_TRUE(serveEventsUntil([&] { return !login.signInRunning(); }));
        const auto calls = fake.calls();
        const auto signIn = std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return c.name == "LoginApp"; });
        if (signIn == calls.rend()) return "none";
        if (signIn->arguments[0] == "ovuser" && signIn->arguments[1] == "coded(pw-saved)") return "history";
        if (signIn->arguments[0] == "13800000001" && signIn->arguments[1] == "code-saved") return "identify";
        return "unexpected " + signIn->arguments[0] + " " + signIn->arguments[1];
    }
};

TEST_F(SavedSignInTest, TheLaterSavingSignsIn) {
    struct Case {
        const char* history;
        const char* identify;
        const char* taken;
    } cases[] = {
        {"20261201100000", "20261201090000", "history"},
        {"20261201100000", "20261201100001", "identify"},
        {"20261201100000", "20261201100000", "history"},
        {"20261201100000", "yesterday", "history"},
        {"", "20261201100000", "identify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.history) + " / " + c.identify);
        writeHistory("true", "ovuser", Login::encipherSaved("pw-saved"), c.history);
        writeIdentify("13800000001", "code-saved", c.identify);
        Login login;
        EXPECT_TRUE(login.autoSignInArmed());
        EXPECT_EQ(autoSignIn(login), c.taken);
        const bool history = std::string(c.taken) == "history";
        EXPECT_EQ(login.accountEdit()->text(), history ? QStringLiteral("ovuser") : QString());
        EXPECT_EQ(login.passwordEdit()->text(), history ? QStringLiteral("pw-saved") : QString());
    }
}

TEST_F(SavedSignInTest, BothTimesEmptyTakeTheArmedPasswordAndFillTheTime) {
    writeHistory("true", "ovuser", Login::encipherSaved("pw-saved"), "");
    Login login;
    EXPECT_EQ(autoSignIn(login), "history");
    // Readers take the first time element: the empty one itself got the time.
    const QString time = login.historyFile()->get("time", "Login");
    EXPECT_EQ(time.size(), 14);
    login.historyFile()->flush();
    EXPECT_EQ(read("history.xml").count("<time>"), 1);
}

TEST_F(SavedSignInTest, NothingIsTakenWhenItShouldNotBe) {
    writeHistory("true", "ovuser", Login::encipherSaved("pw-saved"), "20261201100000");
    writeIdentify("13800000001", "code-saved", "20261201110000");
    {
        // Somebody is signed in: neither saving signs in again.
        Login login;
        CurrentUser::getInstance()->setUser(UserRecord{"someone", "http://a/b.png"});
        EXPECT_EQ(autoSignIn(login), "none");
        CurrentUser::getInstance()->clear();
    }
    {
        // Once the dialog was shown the saved password is the user's to use, not ours.
        writeIdentify("13800000001", "code-saved", "", true);
        Login login;
        login.showDialog();
        EXPECT_EQ(autoSignIn(login), "none");
    }
    // Nothing saved at all.
    QFile::remove(QDir(cache()).filePath("history.xml"));
    QFile::remove(QDir(cache()).filePath("identifycode.xml"));
    Login empty;
    EXPECT_FALSE(empty.autoSignInArmed());
    EXPECT_EQ(autoSignIn(empty), "none");
    EXPECT_EQ(fake.count("LoginApp"), 0);
}

TEST_F(SavedSignInTest, AnOldPlainCodeIsStillRead) {
    writeIdentify("13800000001", "code-saved", "20261201110000", false);
    Login login;
    EXPECT_EQ(autoSignIn(login), "identify");
}

TEST_F(SavedSignInTest, SavedSecretsAreWholeBlocks) {
    for (const auto& [secret, bytes] : {std::pair<QString, int>{"12345678", 8}, {"123456789", 16}, {"", 0},
                                        {QStringLiteral("密码"), 8}}) {
        SCOPED_TRACE(secret.toStdString());
        const QString saved = Login::encipherSaved(secret);
        const QByteArray enciphered = QByteArray::fromBase64(saved.toLatin1());
        EXPECT_EQ(enciphered.size(), bytes);
        EXPECT_EQ(Login::decipherSaved(saved), secret);
    }
    // The blocks are the DES-table cipher's under the deployment's key, block by block.
    const QByteArray enciphered = QByteArray::fromBase64(Login::encipherSaved("12345678").toLatin1());
    uint8_t block[8];
    std::memcpy(block, "12345678", 8);
    desSetKey(reinterpret_cast<const uint8_t*>("MWKPLTAQ"));
    desCryptBlock(block, block, 0);
    EXPECT_EQ(enciphered, QByteArray(reinterpret_cast<const char*>(block), 8));
    // Longer than the buffer: refused, not overrun.
    EXPECT_EQ(Login::decipherSaved(QString::fromLatin1(QByteArray(2000, 'A').toBase64())), std::nullopt);
    EXPECT_EQ(Login::encipherSaved(QString(1100, 'x')), QString());
}

TEST_F(SavedSignInTest, ABrokenSavingSignsNothingIn) {
    writeHistory("true", "ovuser", QString::fromLatin1(QByteArray(3000, 'x').toBase64()), "20261201100000");
    Login tooLong;
    EXPECT_EQ(autoSignIn(tooLong), "none");
    write("history.xml", "<Config><Login savePassword=\"true\"><Account>ovuser</Acc");
    Login unparsable;
    EXPECT_FALSE(unparsable.autoSignInArmed());
    EXPECT_EQ(autoSignIn(unparsable), "none");
}

TEST_F(SavedSignInTest, UncheckingKeepsTheAccountAndDropsThePassword) {
    writeHistory("true", "ovuser", Login::encipherSaved("pw-saved"), "20261201100000");
    Login login;
    login.showDialog();
    ASSERT_TRUE(login.savePasswordBox()->isChecked());
    login.savePasswordBox()->setChecked(false);
    login.closeDialog();
    const QByteArray saved = read("history.xml");
    EXPECT_TRUE(saved.contains("savePassword=\"false\"")) << saved.constData();
    EXPECT_TRUE(saved.contains("<Account>ovuser</Account>"));
    EXPECT_TRUE(saved.contains("<time>20261201100000</time>"));
    EXPECT_FALSE(saved.contains(Login::encipherSaved("pw-saved").toLatin1()));
}

TEST_F(SavedSignInTest, RememberingWithoutAnAccountWritesNothing) {
    Login login;
    login.showDialog();
    login.savePasswordBox()->setChecked(true);
    login.closeDialog();
    EXPECT_FALSE(login.savePasswordBox()->isChecked());
    EXPECT_TRUE(read("history.xml").isEmpty());
}

unsigned modeOf(const QString& path) {
    struct stat status {};
    return ::stat(path.toLocal8Bit().constData(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

// Collects every log line while it lives.
class LogCapture {
  public:
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::keep); }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static QString all() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

  private:
    static void keep(QtMsgType, const QMessageLogContext&, const QString& line) {
        std::lock_guard<std::mutex> guard(lock_);
        lines_ += line + '\n';
    }
    static inline std::mutex lock_;
    static inline QString lines_;
    QtMessageHandler previous_;
};

TEST_F(SavedSignInTest, TheFilesAreTheUsersAloneAndHoldNoSecret) {
    LogCapture log;
    fake.setText("MobileLogin", SignInFixture::userText());
    fake.setText("MobileLogin.password", "resign-7c1e2d");
    fake.setText("LoginApp", SignInFixture::userText());
    Login login;
    login.showDialog();
    login.phoneEdit()->setText("13800000001");
    login.codeEdit()->setText("654321");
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
        EXPECT_FALSE(LogCapture::all().contains(QLatin1String(secret))) << secret;
    }

    // The next start signs in with the later saving, the remembered password.
    CurrentUser::getInstance()->clear();
    Login next;
    next.autoLogin();
    ASSERT_TRUE(serveEventsUntil([&] { return !next.signInRunning(); }));
    EXPECT_EQ(fake.calls().back().arguments[1], "coded(typed-pw-31)");
}

}  // namespace
