// The WeChat and QQ open platforms as the sign-in talks to them: the addresses of their
// authorisation pages and web APIs, what is cut out of their pages and replies, and the
// sign-in requests sent on to the service. No widget: the dialogs draw, this decides.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/GlobalMap.h"

struct Deployment;

// One WeChat or QQ sign-in as it was sent to the service: what the phone-binding dialog sends
// again, with the phone and its code, when the service wants a phone bound first.
struct BURIEDPOINTDATA {
    int platform = 0;    // openplatform::WeChat or openplatform::QQ
    QString identity;    // WeChat: the unionid; QQ: the openid
    QByteArray request;  // the sign-in request
    QByteArray userInfo;
    QString unionId;  // QQ only
};
// The sign-in records by name. Every WeChat or QQ sign-in that reaches the service clears it
// and keeps its own record under kOpenSignInRecord, where its binding dialog finds it.
using SignInRecords = GlobalMap<QString, BURIEDPOINTDATA>;
inline const QString kOpenSignInRecord = QStringLiteral("qq_wechart");

namespace openplatform {

// The platform numbers the service knows.
enum Platform { QQ = 3, WeChat = 4 };

// The deployment's values one platform's sign-in needs; invalid when any is missing.
struct Site {
    QString appId;
    QString secret;
    QString pageBase;
    QString apiBase;
    QUrl callback;       // where the authorisation page sends the browser back
    QUrl tokenCallback;  // the redirect_uri the token request names (QQ only)

    static Site wechat(const Deployment& deployment);
    static Site qq(const Deployment& deployment);
    bool valid() const;
    // A title holding this is the platform's own page, never the callback's.
    QString ownPageMark(Platform platform) const;
};

// A fresh random `state` for one attempt: 32 hexadecimal digits.
QString newState();

QUrl wechatPage(const Site& site, const QString& state);
QUrl wechatToken(const Site& site, const QString& code);
QUrl wechatUserInfo(const Site& site, const QString& accessToken, const QString& openId);
QUrl qqPage(const Site& site, const QString& state);
QUrl qqToken(const Site& site, const QString& code);
QUrl qqMe(const Site& site, const QString& accessToken, bool withUnionId);
QUrl qqUserInfo(const Site& site, const QString& accessToken, const QString& openId);

// The authorisation code in the title of the page at `address`: taken only when the page is
// the callback (scheme, host, port and path), the title is not the platform's own page and it
// carries this attempt's state.
std::optional<QString> cutCode(const QString& title, const QUrl& address, const QUrl& callback,
                               const QString& ownPageMark, const QString& state);
// The access token of QQ's form-encoded token reply.
std::optional<QString> cutQQToken(const QByteArray& body);
// The object of a JSONP reply "callback( {...} );".
std::optional<QJsonObject> cutJsonp(const QByteArray& body);

// The service's sign-in request for a WeChat user: the profile's unionid as "openid" and the
// whole profile as text.
QByteArray wechatSignInRequest(const QString& unionId, const QByteArray& profile);
// The reduced QQ profile the service keeps: is_lost, nickname, gender, without blanks.
QByteArray qqUserInfoText(const QJsonObject& profile);
QByteArray qqSignInRequest(const QString& openId, const QString& unionId, const QByteArray& userInfo);

// A request to an open platform: its certificate verified against the deployment's CA with
// secure protocols only, and an end to a reply that never comes.
QNetworkRequest request(const QUrl& url);

}  // namespace openplatform
