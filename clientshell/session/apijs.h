// The bridge the home page's script reaches through the web channel ("context"): the page
// hands over requests, and may have a text of its own echoed back. It acts only while the
// service's own front page is loaded, so another site shown in the view cannot sign the user
// in or start a connection. What it takes is bounded (BridgeRequest.h): a larger text is
// refused as it arrives.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class apijs : public QObject {
    Q_OBJECT

  public:
    // `origin`: the front page whose pages may use the bridge; `loaded`: the address the view
    // shows at the moment of a call.
    apijs(const QUrl& origin, std::function<QUrl()> loaded, QObject* parent = nullptr);

  signals:
    // Declared for the page; the program originates no message.
    void responseFromServer(const QString& text);
    void receiveMsgFromServer(const QString& text);

  public slots:
    void requestFromClient(const QString& text);
    void slotResponseData(const QString& text);

  private:
    bool fromFrontPage(const char* call) const;

    const QUrl origin_;
    const std::function<QUrl()> loaded_;
};
