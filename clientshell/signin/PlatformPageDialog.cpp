#include "signin/PlatformPageDialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QSslCertificate>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "platform/DataFolder.h"
#include "signin/LoginTitleBar.h"
#include "widgets/Stacking.h"
#include "widgets/WidgetHelpers.h"

namespace {

int portOf(const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); }

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return b.isValid() && a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           portOf(a) == portOf(b);
}

// The platform's page and the service's callback are the only pages the dialog shows: the
// code must come from where the deployment says. Frames inside them are the platform's own.
class SignInWebPage : public QWebEnginePage {
  public:
    SignInWebPage(const PlatformPage& page, QObject* parent)
        : QWebEnginePage(signInProfile(), parent), page_(page.page), callback_(page.callback) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!isMainFrame || sameOrigin(page_, url) || sameOrigin(callback_, url)) return true;
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) {
            QDesktopServices::openUrl(url);
        }
        qDebug("sign-in page: a page of another site went to the browser");
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

    bool certificateError(const QWebEngineCertificateError& error) override {
        // The default TLS configuration trusts the deployment's CA only (installTlsDefaults).
        const QList<QSslCertificate> chain = error.certificateChain();
        const bool trusted = !chain.isEmpty() && QSslCertificate::verify(chain, error.url().host()).isEmpty();
        qWarning("sign-in page certificate %s: %s", trusted ? "verified by the deployment CA" : "refused",
                 qPrintable(error.errorDescription()));
        return trusted;
    }

  private:
    QUrl page_;
    QUrl callback_;
};

}  // namespace

QWebEngineProfile* signInProfile() {
    static QWebEngineProfile* profile = [] {
        auto* made = new QWebEngineProfile(QStringLiteral("OVClientShellSignIn"), QCoreApplication::instance());
        const QString folder =
            QString::fromStdString(platform::RoamingAppDataFolder()) + QStringLiteral("/OVClientShell/web-signin");
        made->setPersistentStoragePath(folder + QStringLiteral("/storage"));
        made->setCachePath(folder + QStringLiteral("/cache"));
        return made;
    }();
    return profile;
}

PlatformPageDialog::PlatformPageDialog(openplatform::Platform platform, const PlatformPage& page)
    : QDialog(nullptr, Qt::SubWindow | Qt::FramelessWindowHint),
      mainLayout_(new QVBoxLayout(this)),
      titleBar_(new LoginTitleBar(this)),
      titleLabel_(new QLabel),
      view_(new QWebEngineView(this)),
      page_(page) {
    const bool wechat = platform == openplatform::WeChat;
    const int width = wechat ? 650 : 832;
    const char* name = wechat ? "WxDialog" : "QQDDialog";
    setObjectName(QLatin1String(name));
    setWindowTitle(wechat ? QStringLiteral("微信登录") : QStringLiteral("QQ登录"));
    ownDialog(this);
    loadStyleSheet(this, QStringLiteral("platformpage"));
    setProperty("class", name);
    setAutoFillBackground(true);
    resize(width, 619);

    mainLayout_->setSpacing(0);
    mainLayout_->setContentsMargins(0, 0, 0, 0);

    titleBar_->setGeometry(0, 0, width, 50);
    titleBar_->setFixedHeight(50);
    titleBar_->setProperty("class", wechat ? "WxDialogTitle" : "QQDialogTitle");
    buildLoginTitleBar(titleBar_, wechat ? LoginTitleBar::WeChat : LoginTitleBar::QQ);
    titleBar_->setCallback([this] { QWidget::close(); });
    titleLabel_->setObjectName(QLatin1String(name));
    titleLabel_->setIndent(15);
    titleLabel_->setFont(QFont(QStringLiteral("SimHei"), 20));
    titleBar_->mainLayout()->insertWidget(0, titleLabel_, 0, Qt::AlignLeft);
    mainLayout_->addWidget(titleBar_);

    view_->setPage(new SignInWebPage(page_, view_));
    // The view fills the dialog under the bar: held at its size hint in the middle, as an
    // aligned item is, it showed a sliver of the page with no QR code in it.
    mainLayout_->addWidget(view_, 1);
    connect(view_, &QWebEngineView::titleChanged, this, &PlatformPageDialog::slotTitleChanged);
    view_->load(page_.page);
}

void PlatformPageDialog::slotTitleChanged(const QString& title) {
    if (taken_) return;
    const std::optional<QString> code =
        openplatform::cutCode(title, view_->url(), page_.callback, page_.ownPageMark, page_.state);
    if (!code) return;
    // Neither the title nor the code goes to the log: the code signs the user in.
    qDebug("sign-in page: the callback brought a code");
    taken_ = true;
    deliverCode(*code);
    QWidget::close();
}
