// What the WeChat and QQ page dialogs share: a frameless dialog that shows an open platform's
// authorisation page in a web view and, once the platform sends the browser back to the
// service's callback page with this attempt's state, hands the code on and closes.
#pragma once

#include <QDialog>
#include <QUrl>

#include "core/OpenPlatform.h"

class QLabel;
class QVBoxLayout;
class QWebEngineProfile;
class QWebEngineView;
class LoginTitleBar;

// What a page dialog is told: where to start, where it must come back, and the attempt's
// state.
struct PlatformPage {
    QUrl page;
    QUrl callback;
    QString ownPageMark;
    QString state;
};

class PlatformPageDialog : public QDialog {
    Q_OBJECT

  public:
    PlatformPageDialog(openplatform::Platform platform, const PlatformPage& page);

    QWebEngineView* view() const { return view_; }
    LoginTitleBar* titleBar() const { return titleBar_; }
    QLabel* titleLabel() const { return titleLabel_; }

  public slots:
    void slotTitleChanged(const QString& title);

  protected:
    // Emits the dialog's own signal with the code.
    virtual void deliverCode(const QString& code) = 0;

  private:
    QVBoxLayout* mainLayout_;
    LoginTitleBar* titleBar_;
    QLabel* titleLabel_;
    QWebEngineView* view_;
    PlatformPage page_;
    bool taken_ = false;
};

// The sign-in pages' web profile, its storage in the user's data folder, made once.
QWebEngineProfile* signInProfile();
