// The home page against the test bed's front page: loaded with its query, kept on its origin
// (other sites and new windows go to the browser), and refused behind an impostor's
// certificate.
#include <QDesktopServices>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "core/Deployment.h"
#include "core/Origin.h"
#include "pages/WebPage.h"
#include "platform/DataFolder.h"
#include "testbed/HomePage.h"

using testing_support::serveEventsUntil;

// Stands in for the desktop's browser.
class Browser : public QObject {
    Q_OBJECT
  public:
    // Each URL handed to the desktop's browser, in order; the tests count and compare these to see
    // what left the page.
    QList<QUrl> opened;
  public slots:
    // setUrlHandler names this slot as "open", so Qt calls it for every http or https URL passed
    // to QDesktopServices::openUrl.
    void open(const QUrl& url) { opened << url; }
};

namespace {

class HomePageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The roaming data folder points into the temporary directory, which goes away with the
        // test.
        platform::SetRoamingAppDataFolderForTesting(data.path().toStdString());
        // installTlsDefaults changes the default SSL configuration; the saved copy is put back in
        // TearDown so later tests don't inherit the test CA.
        original = QSslConfiguration::defaultConfiguration();
        const QString caFile = data.filePath("ca.pem");
        ca.WriteCaFile(caFile.toStdString());
        Deployment deployment;
        deployment.caFile = caFile;
        // The deployment sets only caFile, pointing at the CA file written above.
        installTlsDefaults(deployment);
        home.Start();
        // Anything the page sends out of the view lands in browser.opened rather than in a real
        // browser.
        for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, &browser, "open");
    }
    void TearDown() override {
        // The handlers hold a pointer to browser, so they are removed before the fixture and its
        // members go away.
        for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
        home.Stop();
        QSslConfiguration::setDefaultConfiguration(original);
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }

    // Waits for the page's next load to end; its outcome.
    static std::optional<bool> nextLoad(WebPage& page) {
        // The spy is made before events are served, so a SigLoaded emitted while waiting is
        // caught; it returns the first load's success flag, or nullopt when the wait gives up.
        QSignalSpy loaded(&page, &WebPage::SigLoaded);
        if (!serveEventsUntil([&] { return !loaded.isEmpty(); })) return std::nullopt;
        return loaded.first().at(0).toBool();
    }

    static QVariant evaluate(WebPage& page, const QString& script) {
        QVariant result;
        bool done = false;
        // runJavaScript answers asynchronously; the callback stores the value and sets done, and
        // the loop below serves events until then. If the wait runs out, an invalid QVariant comes
        // back.
        page.view()->page()->runJavaScript(script, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        serveEventsUntil([&] { return done; });
        return result;
    }

    QTemporaryDir data;
    QSslConfiguration original;
    testbed::TestCa ca;
    // home is built from ca, so ca must be declared above it: members are constructed in
    // declaration order.
    testbed::HomePage home{ca};
    Browser browser;
};

TEST_F(HomePageTest, LoadsTheFrontPageWithItsQueryAndPublishesTheChannel) {
    WebPage page(nullptr, QString::fromStdString(home.FrontPage()));
    page.resize(1280, 640);
    page.show();
    ASSERT_EQ(nextLoad(page), std::optional<bool>(true));
    const auto request = home.WaitForRequest("/", std::chrono::seconds(5));
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(request->tls);
    const QUrlQuery query(QString::fromStdString(request->query));
    EXPECT_EQ(query.queryItemValue("fromType"), QStringLiteral("qt"));
    bool number = false;
    const int draw = query.queryItemValue("a").toInt(&number);
    // toInt must succeed and the draw must lie in 0..99; homePageAddress(..., 7) below puts a=7
    // into the query.
    EXPECT_TRUE(number && draw >= 0 && draw <= 99) << request->query;
    EXPECT_EQ(page.view()->title(), QString::fromUtf8(testbed::HomePage::kTitle));
    // The script is true only when the page sees the qt object and its webChannelTransport.
    EXPECT_EQ(evaluate(page, "typeof qt === 'object' && typeof qt.webChannelTransport === 'object'"), QVariant(true))
        << "the page gets the channel the bridge is published on";
}

TEST_F(HomePageTest, OtherSitesAndNewWindowsGoToTheBrowserWhileTheServicesPagesStay) {
    WebPage page(nullptr, QString::fromStdString(home.FrontPage()));
    page.show();
    ASSERT_EQ(nextLoad(page), std::optional<bool>(true));
    const QUrl elsewhere(QString::fromStdString(home.ElsewhereUrl()));

    // A plain link to another site and a new-window link both go to the browser with the same URL,
    // and the view stays on "/".
    evaluate(page, "document.getElementById('elsewhere').click()");
    ASSERT_TRUE(serveEventsUntil([&] { return browser.opened.size() == 1; }));
    EXPECT_EQ(browser.opened.last(), elsewhere);
    evaluate(page, "document.getElementById('popup').click()");
    ASSERT_TRUE(serveEventsUntil([&] { return browser.opened.size() == 2; }));
    EXPECT_EQ(browser.opened.last(), elsewhere);
    EXPECT_EQ(page.view()->url().path(), QStringLiteral("/"));

    evaluate(page, "document.getElementById('service').click()");
    // A link to the service's own page loads inside the view, and the browser gets nothing more.
    ASSERT_EQ(nextLoad(page), std::optional<bool>(true));
    EXPECT_EQ(page.view()->url().path(), QString::fromLatin1(testbed::HomePage::kServicePath));
    EXPECT_EQ(browser.opened.size(), 2);
    // The other site's path never reached the test bed, so the view did not load it itself.
    for (const auto& request : home.Requests()) EXPECT_NE(request.path, testbed::HomePage::kElsewherePath);
}

TEST_F(HomePageTest, AnImpostorsCertificateIsRefusedAndTheLoadTriedAgainWhenShown) {
    WebPage page(nullptr, QString::fromStdString(home.ImpostorFrontPage()));
    page.show();
    // The impostor's certificate fails the load; showPage starts a second attempt, which fails
    // too, and no request reaches its server.
    EXPECT_EQ(nextLoad(page), std::optional<bool>(false));
    page.showPage();
    EXPECT_EQ(nextLoad(page), std::optional<bool>(false)) << "tried again";
    EXPECT_TRUE(home.Requests().empty()) << "nothing reached the impostor";
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST(HomePageAddressTest, TheOriginIsSchemeHostAndPort) {
    EXPECT_EQ(homePageAddress("https://www.example.net/", 7).toString(),
              QStringLiteral("https://www.example.net/?fromType=qt&a=7"));
    const QUrl home("https://www.example.net");
    struct Case {
        const char* target;
        bool same;
    };
    // Same origin only for the same scheme, host and port: a host in other case and an explicit
    // 443 match; http, port 8443, another subdomain, a host with a suffix appended, a javascript
    // URL and an empty one don't.
    for (const Case& c : {Case{"https://www.example.net/a?b=1", true}, {"https://WWW.example.net:443/", true},
                          {"http://www.example.net/", false}, {"https://www.example.net:8443/", false},
                          {"https://evil.example.net/", false}, {"https://www.example.net.evil.test/", false},
                          {"javascript:alert(1)", false}, {"", false}}) {
        EXPECT_EQ(isSameOrigin(home, QUrl(QString::fromLatin1(c.target))), c.same) << c.target;
    }
}

}  // namespace

#include "homepage_test.moc"
