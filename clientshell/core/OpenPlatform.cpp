/*
 * Builds the addresses and request bodies for QQ and WeChat sign-in through their open platforms,
 * and picks their answers apart. Site gathers one platform's app id, secret, page and API bases
 * and callback from the Deployment. The page, token, me and user-info builders turn a Site into
 * URLs whose query values are fully percent-encoded. Once the sign-in page has been shown, cutCode
 * takes the authorization code from a title, but only when the address matches the callback and
 * the title carries this attempt's state from newState. cutQQToken and cutJsonp read QQ's replies,
 * the sign-in builders make the compact JSON for the service, and request sets TLS verification
 * and a transfer timeout.
 */
#include "core/OpenPlatform.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QUrlQuery>
#include <initializer_list>
#include <utility>

#include "core/Deployment.h"
#include "core/JsonValue.h"

namespace openplatform {
namespace {

// Appended to the deployment's callback base to form each platform's redirect address.
constexpr char kWechatCallbackPath[] = "/api/weixinLogin/index.php";
constexpr char kQQCallbackPath[] = "/api/qqLogin/index.php";
// A platform that has not answered by then will not: the attempt ends.
constexpr int kReplyTimeoutMs = 15000;

using Items = std::initializer_list<std::pair<const char*, QString>>;

QString text(const std::string& value) { return QString::fromStdString(value); }

// Strips every trailing slash, so appending a path that starts with '/' gives exactly one slash:
// "host//" plus "/x" gives "host/x".
QString trimmedBase(const std::string& base) {
    QString trimmed = text(base);
    while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    return trimmed;
}

QUrl callbackOf(const std::string& base, const char* path) {
    // An empty base gives an empty QUrl, which Site::valid rejects when it is the callback.
    return base.empty() ? QUrl() : QUrl(trimmedBase(base) + QLatin1String(path));
}

// Every value fully percent-encoded: a code or token can never add a parameter of its own.
QUrl address(const QString& base, const char* path, Items items) {
    QString query;
    for (const auto& [key, value] : items) {
        // Keys are joined as given; only the values are encoded.
        if (!query.isEmpty()) query += QLatin1Char('&');
        // toPercentEncoding leaves only unreserved characters, so '&', '=' and '#' in a value
        // become %26, %3D and %23.
        query += QLatin1String(key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    QUrl url(base + QLatin1String(path));
    // StrictMode takes the already-encoded text as given; a malformed query makes the URL invalid
    // instead of being repaired.
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

int portOf(const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); }

bool sameEndpoint(const QUrl& address, const QUrl& callback) {
    // Scheme, case-insensitive host, effective port and path must all match. The query is not
    // compared, since it carries the code.
    return address.isValid() && callback.isValid() && address.scheme() == callback.scheme() &&
           address.host().compare(callback.host(), Qt::CaseInsensitive) == 0 && portOf(address) == portOf(callback) &&
           address.path() == callback.path();
}

// The value after `key` up to the next '&' or the end.
QString valueAfter(const QString& title, int at, int keyLength) {
    const int end = title.indexOf(QLatin1Char('&'), at + keyLength);
    // For title "code=x&state=ab", with the state key at 7 and key length 6, the value is "ab".
    return title.mid(at + keyLength, end < 0 ? -1 : end - at - keyLength);
}

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

}  // namespace

Site Site::wechat(const Deployment& deployment) {
    Site site;
    site.appId = text(deployment.wechatAppId);
    site.secret = text(deployment.wechatSecret);
    site.pageBase = trimmedBase(deployment.wechatPageBase);
    site.apiBase = trimmedBase(deployment.wechatApiBase);
    site.callback = callbackOf(deployment.callbackBase, kWechatCallbackPath);
    return site;
}

Site Site::qq(const Deployment& deployment) {
    Site site;
    site.appId = text(deployment.qqAppId);
    site.secret = text(deployment.qqSecret);
    site.pageBase = trimmedBase(deployment.qqBase);
    // QQ serves its pages and its API from one base.
    site.apiBase = site.pageBase;
    site.callback = callbackOf(deployment.callbackBase, kQQCallbackPath);
    // The token request's redirect may come from a separate test base; without one, it is the same
    // as the callback.
    site.tokenCallback = callbackOf(deployment.testCallbackBase, kQQCallbackPath);
    if (site.tokenCallback.isEmpty()) site.tokenCallback = site.callback;
    return site;
}

bool Site::valid() const {
    // The callback must be valid and non-empty, so a deployment without a callback base makes the
    // site invalid.
    return !appId.isEmpty() && !secret.isEmpty() && !pageBase.isEmpty() && !apiBase.isEmpty() && callback.isValid() &&
           !callback.isEmpty();
}

QString Site::ownPageMark(Platform platform) const {
    const QString host = QUrl(pageBase).host();
    if (platform == QQ) return host;
    // WeChat's page host without its top-level domain.
    const int lastDot = host.lastIndexOf(QLatin1Char('.'));
    // Only the last label is cut: host "x.y.com" gives "x.y". A host with no dot, or one starting
    // with a dot, is used whole.
    return lastDot > 0 ? host.left(lastDot) : host;
}

QString newState() {
    quint32 words[4];
    // Four words from the system generator give 128 bits, printed as 32 zero-padded hex digits.
    QRandomGenerator::system()->fillRange(words);
    QString state;
    for (quint32 word : words) state += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return state;
}

QUrl wechatPage(const Site& site, const QString& state) {
    QUrl url = address(site.pageBase, "/connect/qrconnect",
                       {{"appid", site.appId},
                        {"redirect_uri", site.callback.toString(QUrl::FullyEncoded)},
                        {"response_type", QStringLiteral("code")},
                        {"scope", QStringLiteral("snsapi_login")},
                        {"state", state}});
    // The fragment is set after the query, so it follows the query in the URL.
    url.setFragment(QStringLiteral("wechat_redirect"));
    return url;
}

QUrl wechatToken(const Site& site, const QString& code) {
    return address(site.apiBase, "/sns/oauth2/access_token",
                   {{"appid", site.appId},
                    {"secret", site.secret},
                    {"code", code},
                    {"grant_type", QStringLiteral("authorization_code")}});
}

QUrl wechatUserInfo(const Site& site, const QString& accessToken, const QString& openId) {
    return address(site.apiBase, "/sns/userinfo", {{"access_token", accessToken}, {"openid", openId}});
}

QUrl qqPage(const Site& site, const QString& state) {
    return address(site.pageBase, "/oauth2.0/show",
                   {{"which", QStringLiteral("Login")},
                    {"display", QStringLiteral("pc")},
                    {"response_type", QStringLiteral("code")},
                    {"client_id", site.appId},
                    {"redirect_uri", site.callback.toString(QUrl::FullyEncoded)},
                    {"scope", QStringLiteral("get_user_info")},
                    {"state", state}});
}

QUrl qqToken(const Site& site, const QString& code) {
    return address(site.apiBase, "/oauth2.0/token",
                   {{"grant_type", QStringLiteral("authorization_code")},
                    {"client_id", site.appId},
                    {"client_secret", site.secret},
                    {"code", code},
                    {"state", QString()},
                    {"redirect_uri", site.tokenCallback.toString(QUrl::FullyEncoded)}});
}

QUrl qqMe(const Site& site, const QString& accessToken, bool withUnionId) {
    if (withUnionId) {
        return address(site.apiBase, "/oauth2.0/me", {{"access_token", accessToken}, {"unionid", QStringLiteral("1")}});
    }
    return address(site.apiBase, "/oauth2.0/me", {{"access_token", accessToken}});
}

QUrl qqUserInfo(const Site& site, const QString& accessToken, const QString& openId) {
    return address(site.apiBase, "/user/get_user_info",
                   {{"access_token", accessToken}, {"oauth_consumer_key", site.appId}, {"openid", openId}});
}

std::optional<QString> cutCode(const QString& title, const QUrl& address, const QUrl& callback,
                               const QString& ownPageMark, const QString& state) {
    // A title that still names the platform's own page host is the platform's page, not the
    // redirect, so no code is cut from it.
    if (!ownPageMark.isEmpty() && title.contains(ownPageMark)) return std::nullopt;
    const int codeAt = title.indexOf(QLatin1String("code="));
    if (codeAt < 0) return std::nullopt;
    // A code counts only once the browser is at the callback endpoint; anywhere else it is refused
    // with a warning.
    if (!sameEndpoint(address, callback)) {
        qWarning("sign-in page: a code shown outside the callback address is not taken");
        return std::nullopt;
    }
    const int stateAt = title.indexOf(QLatin1String("state="));
    // The state must be present, non-empty on this side, and equal to the value up to the next
    // '&'; a missing or different state refuses the code.
    if (stateAt < 0 || state.isEmpty() || valueAfter(title, stateAt, 6) != state) {
        qWarning("sign-in page: a code without this attempt's state is not taken");
        return std::nullopt;
    }
    // The code ends at the next '&', or at the one separator before "state=".
    int end = title.indexOf(QLatin1Char('&'), codeAt + 5);
    // For "code=ab#state=s", no '&' follows, so the end is the '#' at 7 and the code is "ab". For
    // "code=ab&state=s", both rules give 7.
    if (stateAt > codeAt && (end < 0 || stateAt - 1 < end)) end = stateAt - 1;
    const QString code = end < 0 ? title.mid(codeAt + 5) : title.mid(codeAt + 5, end - codeAt - 5);
    // An empty code, as in "code=&state=...", is refused.
    if (code.isEmpty()) return std::nullopt;
    return code;
}

std::optional<QString> cutQQToken(const QByteArray& body) {
    // The body is read as a query string, and the token comes back percent-decoded.
    const QString token =
        QUrlQuery(QString::fromUtf8(body).trimmed()).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    if (token.isEmpty()) return std::nullopt;
    return token;
}

std::optional<QJsonObject> cutJsonp(const QByteArray& body) {
    // Starts at the first "callback" and takes the text between the next '(' and the last ')'; for
    // callback( {...} ); the object inside is parsed.
    const int name = body.indexOf("callback");
    const int open = name < 0 ? -1 : body.indexOf('(', name);
    const int close = body.lastIndexOf(')');
    // No callback name, no '(' after it, or a last ')' before the '(' gives nothing.
    if (open < 0 || close <= open) return std::nullopt;
    // Parsed through jsonvalue, so repeated keys and payloads that are not objects are refused.
    return jsonvalue::parseObject(body.mid(open + 1, close - open - 1).trimmed());
}

QByteArray wechatSignInRequest(const QString& unionId, const QByteArray& profile) {
    // mobile and yzm_code go empty, and the profile goes as a JSON string inside the object, not
    // as a nested object.
    return compact({{"openid", unionId},
                    {"platform", WeChat},
                    {"mobile", QString()},
                    {"yzm_code", QString()},
                    {"userInfo", QString::fromUtf8(profile)}});
}

QByteArray qqUserInfoText(const QJsonObject& profile) {
    // Only these three fields are kept, each read as text whatever JSON type QQ used.
    QByteArray text = compact({{"is_lost", jsonvalue::textOf(profile, "is_lost")},
                               {"nickname", jsonvalue::textOf(profile, "nickname")},
                               {"gender", jsonvalue::textOf(profile, "gender")}});
    // The service keeps the profile without blanks, also inside the values.
    text.replace('\n', QByteArray()).replace(' ', QByteArray());
    return text;
}

QByteArray qqSignInRequest(const QString& openId, const QString& unionId, const QByteArray& userInfo) {
    // The open id goes as openid, and the union id goes as relation_id.
    return compact({{"openid", openId},
                    {"platform", QQ},
                    {"mobile", QString()},
                    {"yzm_code", QString()},
                    {"relation_id", unionId},
                    {"userInfo", QString::fromUtf8(userInfo)}});
}

QNetworkRequest request(const QUrl& url) {
    QNetworkRequest request(url);
    // The default configuration trusts the deployment's CA (installTlsDefaults); verification
    // and the protocols are stated here so no caller can end up with less.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    request.setSslConfiguration(tls);
    // A transfer that moves no data for 15 seconds is aborted, which ends the attempt.
    request.setTransferTimeout(kReplyTimeoutMs);
    return request;
}

}  // namespace openplatform
