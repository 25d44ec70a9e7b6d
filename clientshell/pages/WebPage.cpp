/*
 * Shows the deployment's front-page site in a `QWebEngineView` inside a scroll area, with a
 * `QWebChannel` exposing the `apijs` bridge as "context". `HomeWebEnginePage` lets navigation stay
 * on the home origin, sends other http and https pages to the system browser, and routes new
 * windows through `BrowserHandOff`. Every view uses one persistent profile. A failed load sets
 * `loadFailed_`, and the next `showPage` loads again.
 */
#include "pages/WebPage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSslCertificate>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "core/CurrentUser.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/Origin.h"
#include "platform/DataFolder.h"
#include "session/apijs.h"
#include "widgets/WidgetHelpers.h"

namespace {

// A window the page asked for: its first address goes to the browser, then it goes.
class BrowserHandOff : public QWebEnginePage {
  public:
    BrowserHandOff(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

  protected:
    // Returns false, so the hand-off page never loads anything; it frees itself after passing its
    // first address on.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        QDesktopServices::openUrl(url);
        deleteLater();
        return false;
    }
};

}  // namespace

QUrl homePageAddress(const QString& frontPage, int draw) {
    QString base = frontPage;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + QStringLiteral("/?fromType=qt&a=") + QString::number(draw));
}

QWebEngineProfile* homeProfile() {
    // Made once, on the first call; parented to the application, it lasts until the application
    // object goes.
    static QWebEngineProfile* profile = [] {
        auto* made = new QWebEngineProfile(QStringLiteral("OVClientShell"), QCoreApplication::instance());
        const QString folder = QString::fromStdString(platform::RoamingAppDataFolder()) + QStringLiteral("/OVClientShell/web");
        made->setPersistentStoragePath(folder + QStringLiteral("/storage"));
        made->setCachePath(folder + QStringLiteral("/cache"));
        return made;
    }();
    return profile;
}

HomeWebEnginePage::HomeWebEnginePage(QWebEngineProfile* profile, const QUrl& home, QObject* parent)
    : QWebEnginePage(profile, parent), home_(home) {}

bool HomeWebEnginePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    // Same-origin navigations load in the view.
    if (isSameOrigin(home_, url)) return true;
    // Records a refused main-frame navigation, so the `loadFinished` handler can tell it from a
    // real failure.
    keptOut_ = isMainFrame;
    // A frame of another site stays out; a page of another site is the browser's.
    if (isMainFrame && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))) {
        QDesktopServices::openUrl(url);
    } else {
        qDebug("home page: %s kept out of the view", isMainFrame ? "a page" : "a frame");
    }
    return false;
}

// New windows get a hand-off page on the same profile, owned by this page.
QWebEnginePage* HomeWebEnginePage::createWindow(WebWindowType) { return new BrowserHandOff(profile(), this); }

bool HomeWebEnginePage::certificateError(const QWebEngineCertificateError& error) {
    const QList<QSslCertificate> chain = error.certificateChain();
    // The default TLS configuration trusts the deployment's CA only (installTlsDefaults).
    const bool trusted = !chain.isEmpty() && QSslCertificate::verify(chain, error.url().host()).isEmpty();
    qDebug("home page certificate %s: %s", trusted ? "verified by the deployment CA" : "refused",
           qPrintable(error.errorDescription()));
    return trusted;
}

WebPage::WebPage(QWidget* parent) : WebPage(parent, Deployment::current().frontPage) {}

WebPage::WebPage(QWidget* parent, const QString& frontPage)
    : Page(parent),
      content_(new QWidget),
      scrollArea_(new QScrollArea(this)),
      channel_(new QWebChannel(this)),
      bridge_(new apijs(QUrl(Deployment::current().frontPage), [this] { return view_ ? view_->url() : QUrl(); },
                        this)),
      view_(nullptr) {
    loadStyleSheet(this, QStringLiteral("window"));
    setProperty("class", "Page");
    setMinimumSize(pageSize);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    scrollArea_->setAutoFillBackground(true);
    scrollArea_->setProperty("class", "Page");
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->verticalScrollBar()->setSingleStep(50);
    content_->setProperty("class", "Page");
    auto* contentLayout = new QHBoxLayout(content_);
    contentLayout->setContentsMargins(3, 3, 3, 3);
    scrollArea_->setWidget(content_);
    scrollArea_->setWidgetResizable(true);
    layout->addWidget(scrollArea_);

    channel_->registerObject(QStringLiteral("context"), bridge_);

    // A random number below 100 goes in the query. An empty `frontPage` leaves the address empty,
    // so `load` only warns.
    address_ = frontPage.isEmpty() ? QUrl() : homePageAddress(frontPage, QRandomGenerator::global()->bounded(100));
    view_ = new QWebEngineView(this);
    // The page is a child of the view and goes with it.
    auto* page = new HomeWebEnginePage(homeProfile(), address_, view_);
    page->setWebChannel(channel_);
    // The window's own background until the site draws, not a white sheet.
    page->setBackgroundColor(Qt::transparent);
    view_->setPage(page);
    connect(view_, &QWebEngineView::loadFinished, this, [this, page](bool ok) {
        // A failure that follows a refused main-frame navigation is ignored: `loadFailed_` and
        // `SigLoaded` stay untouched.
        if (!ok && page->takeKeptOut()) return;
        loadFailed_ = !ok;
        if (!ok) qWarning("home page did not load: it is loaded again when next shown");
        emit SigLoaded(ok);
    });
    load();
    qDebug() << "66666666____________________________: " << view_->title();
    contentLayout->addWidget(view_);
}

void WebPage::load() {
    if (address_.isEmpty()) {
        qWarning("no front page in the deployment: the home page stays blank");
        return;
    }
    view_->load(address_);
}

void WebPage::showPage() {
    setVisible(true);
    // The user record exists from the first showing on, signed in or not.
    CurrentUser::getInstance();
    // The flag is cleared before the retry, so each showing retries a failed load once.
    if (loadFailed_) {
        loadFailed_ = false;
        load();
    }
}
