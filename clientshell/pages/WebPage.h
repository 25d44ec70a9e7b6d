// The home page: the service's own web site in an embedded web view, with the client's bridge
// object `apijs` published to it on a web channel as "context". The view keeps to the site's origin,
// so only the service's pages ever reach the bridge: other addresses and new windows open in
// the desktop's browser.
#pragma once

#include <QUrl>
#include <utility>
#include <QWebEnginePage>

#include "widgets/Page.h"

class QScrollArea;
class apijs;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

// The address the home page loads: the front page's root with "?fromType=qt&a=<draw>".
QUrl homePageAddress(const QString& frontPage, int draw);

// The web page of the home view: it stays on its origin and trusts a certificate only when
// its chain verifies against the deployment's CA.
class HomeWebEnginePage : public QWebEnginePage {
    Q_OBJECT
  public:
    HomeWebEnginePage(QWebEngineProfile* profile, const QUrl& home, QObject* parent);

    // Whether a navigation was kept out since the last call: the view then reports a load
    // that did not finish, though the page shown is still the service's.
    bool takeKeptOut() { return std::exchange(keptOut_, false); }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool certificateError(const QWebEngineCertificateError& error) override;

  private:
    QUrl home_;
    bool keptOut_ = false;
};

class WebPage : public Page {
    Q_OBJECT

  public:
    // `frontPage`: the deployment's unless a test gives another.
    explicit WebPage(QWidget* parent = nullptr);
    WebPage(QWidget* parent, const QString& frontPage);

    // A load that failed is tried again each time the page is shown.
    void showPage() override;
    void startUp() override {}

    QWebEngineView* view() const { return view_; }
    apijs* bridge() const { return bridge_; }
    const QUrl& address() const { return address_; }

  signals:
    void SigLoaded(bool ok);

  private:
    void load();

    QWidget* content_;
    QScrollArea* scrollArea_;
    QWebChannel* channel_;
    apijs* bridge_;
    QWebEngineView* view_;
    QUrl address_;
    bool loadFailed_ = false;
};

// The home view's profile: its storage in the user's data folder, made once.
QWebEngineProfile* homeProfile();
