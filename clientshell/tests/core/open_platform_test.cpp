// What the WeChat and QQ sign-in cut out of the platforms' pages and replies, and what they
// send: the callback's title only with this attempt's state, tokens and JSONP objects, the
// service's sign-in requests, and query values that can never add a parameter.
#include <QSslConfiguration>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "core/Deployment.h"
#include "core/OpenPlatform.h"

namespace {

using openplatform::Site;

// Fills every value both sites read. SitesNeedEveryValueAndStatesAreFresh blanks one field at a
// time from this.
Deployment fullDeployment() {
    Deployment deployment;
    deployment.wechatAppId = "wx0123456789abcdef";
    deployment.wechatSecret = "wechat-secret";
    deployment.wechatPageBase = "https://open.wx.example.com/";
    deployment.wechatApiBase = "https://api.wx.example.com";
    deployment.qqAppId = "101234567";
    deployment.qqSecret = "qq-secret";
    deployment.qqBase = "https://graph.qq.example.com";
    deployment.callbackBase = "http://www.example.net";
    deployment.testCallbackBase = "http://wap-test.example.net";
    return deployment;
}

// The query's items, each decoded once, in order.
QList<QPair<QString, QString>> itemsOf(const QUrl& url) {
    // Parses the fully encoded query and then decodes each value once. A "%26" inside a value
    // therefore compares as "&", and a value that managed to add its own parameter would show up
    // as an extra item.
    return QUrlQuery(url.query(QUrl::FullyEncoded)).queryItems(QUrl::FullyDecoded);
}

using Items = QList<QPair<QString, QString>>;

TEST(OpenPlatformTest, CodeIsTakenOnlyFromTheCallbackWithThisAttemptsState) {
    const QUrl callback("http://www.example.net/api/weixinLogin/index.php");
    const QUrl atCallback("http://www.example.net/api/weixinLogin/index.php?code=Ab12&state=s1");
    const QString mark = QStringLiteral("open.wx.example");
    struct Case {
        const char* what;
        QString title;
        QUrl address;
        std::optional<QString> code;
    };
    // A code counts only when the address matches the callback in scheme, host, port and path. The
    // title must not contain the platform's page mark, and its state must equal the expected one
    // exactly: "s1x" shows a prefix is not enough. Either "&" or "#" may separate code and state,
    // in either order.
    const Case cases[] = {
        {"state right", "code=Ab12&state=s1", atCallback, QStringLiteral("Ab12")},
        {"another separator", "code=Ab12#state=s1", atCallback, QStringLiteral("Ab12")},
        {"state first", "state=s1&code=Ab12", atCallback, QStringLiteral("Ab12")},
        {"state wrong", "code=Ab12&state=s2", atCallback, std::nullopt},
        {"state longer", "code=Ab12&state=s1x", atCallback, std::nullopt},
        {"state missing", "code=Ab12", atCallback, std::nullopt},
        {"empty code", "code=&state=s1", atCallback, std::nullopt},
        {"no code", QStringLiteral("微信登录"), atCallback, std::nullopt},
        {"the platform's own page", "open.wx.example.com code=Ab12&state=s1", atCallback, std::nullopt},
        {"another host", "code=Ab12&state=s1", QUrl("http://evil.example.org/api/weixinLogin/index.php"), std::nullopt},
        {"another path", "code=Ab12&state=s1", QUrl("http://www.example.net/api/other.php"), std::nullopt},
        {"another port", "code=Ab12&state=s1", QUrl("http://www.example.net:8080/api/weixinLogin/index.php"),
         std::nullopt},
        {"another scheme", "code=Ab12&state=s1", QUrl("https://www.example.net/api/weixinLogin/index.php"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Every case expects the state "s1" and passes the WeChat page mark.
        EXPECT_EQ(openplatform::cutCode(c.title, c.address, callback, mark, QStringLiteral("s1")), c.code) << c.what;
    }
    // An attempt without a state takes nothing.
    EXPECT_EQ(openplatform::cutCode("code=Ab12&state=", atCallback, callback, mark, QString()), std::nullopt);
}

TEST(OpenPlatformTest, QQTokenAndJsonpReplies) {
    // The parameters may come in any order. The token is percent-decoded once ("a%2Bb%26c" becomes
    // "a+b&c"), and a trailing newline is dropped. An empty token, a JSONP error reply or an empty
    // body all give no token.
    const std::pair<QByteArray, std::optional<QString>> tokens[] = {
        {"access_token=T0k3n&expires_in=7776000&refresh_token=R", QStringLiteral("T0k3n")},
        {"expires_in=7776000&access_token=T0k3n", QStringLiteral("T0k3n")},
        {"access_token=a%2Bb%26c&expires_in=1", QStringLiteral("a+b&c")},
        {"access_token=T0k3n\n", QStringLiteral("T0k3n")},
        {"access_token=&expires_in=1", std::nullopt},
        {"callback( {\"error\":100019,\"error_description\":\"code to access token error\"} );", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, token] : tokens) EXPECT_EQ(openplatform::cutQQToken(body), token) << body.constData();

    // The object is cut from between "callback(" and ");", and a trailing newline is accepted.
    const auto me = openplatform::cutJsonp("callback( {\"client_id\":\"101\",\"openid\":\"O1\"} );\n");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->value("openid").toString(), "O1");
    // A ")" inside a value does not end the object.
    EXPECT_EQ(openplatform::cutJsonp("callback( {\"openid\":\"a)b\"} );")->value("openid").toString(), "a)b");
    // Refused inputs: a bare object with no wrapper, an array, a cut-off object, and a wrapper
    // with its parentheses in the wrong order.
    for (const QByteArray& bad : {QByteArray("{\"openid\":\"O1\"}"), QByteArray("callback( [1] );"),
                                  QByteArray("callback( {\"openid\": );"), QByteArray("callback)( ")}) {
        EXPECT_FALSE(openplatform::cutJsonp(bad)) << bad.constData();
    }
}

TEST(OpenPlatformTest, SignInRequestsCarryWhatTheServiceReads) {
    // The profile's raw bytes are embedded as an escaped string under userInfo, the request's
    // openid carries the unionid "U1", and platform is 4.
    const QByteArray profile = R"({"openid":"wxo","nickname":"小明","unionid":"U1"})";
    EXPECT_EQ(openplatform::wechatSignInRequest("U1", profile),
              QByteArray(R"({"mobile":"","openid":"U1","platform":4,"userInfo":")") +
                  R"({\"openid\":\"wxo\",\"nickname\":\"小明\",\"unionid\":\"U1\"})" + R"(","yzm_code":""})");

    // Blanks go, also inside the values; missing keys read as empty; is_lost as text.
    const QJsonObject qqProfile{{"ret", 0}, {"nickname", QStringLiteral("小 明 ")}, {"is_lost", 0}};
    // Only gender, is_lost and nickname are kept, in key order. "ret" is dropped, the number 0
    // becomes "0", and every blank goes, so "小 明 " becomes "小明".
    const QByteArray userInfo = openplatform::qqUserInfoText(qqProfile);
    EXPECT_EQ(userInfo, QByteArray(R"({"gender":"","is_lost":"0","nickname":"小明"})"));
    // The QQ request uses platform 3 and adds an empty relation_id.
    EXPECT_EQ(openplatform::qqSignInRequest("O1", "", userInfo),
              QByteArray(R"({"mobile":"","openid":"O1","platform":3,"relation_id":"","userInfo":")") +
                  R"({\"gender\":\"\",\"is_lost\":\"0\",\"nickname\":\"小明\"})" + R"(","yzm_code":""})");
}

TEST(OpenPlatformTest, AddressesNameTheirParametersOnce) {
    const Site wechat = Site::wechat(fullDeployment());
    const Site qq = Site::qq(fullDeployment());
    ASSERT_TRUE(wechat.valid());
    ASSERT_TRUE(qq.valid());
    // A code cannot add a parameter of its own.
    const QString sneaky = QStringLiteral("c0de&secret=x#frag");

    // The page host comes from wechatPageBase, and redirect_uri is callbackBase plus
    // /api/weixinLogin/index.php.
    const QUrl page = openplatform::wechatPage(wechat, "st");
    EXPECT_EQ(page.host(), "open.wx.example.com");
    EXPECT_EQ(page.path(), "/connect/qrconnect");
    EXPECT_EQ(page.fragment(), "wechat_redirect");
    EXPECT_EQ(itemsOf(page), (Items{{"appid", "wx0123456789abcdef"},
                                    {"redirect_uri", "http://www.example.net/api/weixinLogin/index.php"},
                                    {"response_type", "code"},
                                    {"scope", "snsapi_login"},
                                    {"state", "st"}}));
    // The sneaky code comes back as one whole value for "code", with no extra secret item and no
    // fragment taken from it.
    EXPECT_EQ(itemsOf(openplatform::wechatToken(wechat, sneaky)), (Items{{"appid", "wx0123456789abcdef"},
                                                                         {"secret", "wechat-secret"},
                                                                         {"code", sneaky},
                                                                         {"grant_type", "authorization_code"}}));
    // The profile of the token's own user, and no secret.
    const QUrl userInfo = openplatform::wechatUserInfo(wechat, "tok", "wxo");
    EXPECT_EQ(userInfo.host(), "api.wx.example.com");
    EXPECT_EQ(itemsOf(userInfo), (Items{{"access_token", "tok"}, {"openid", "wxo"}}));

    // The login page's redirect_uri uses callbackBase.
    EXPECT_EQ(itemsOf(openplatform::qqPage(qq, "st")), (Items{{"which", "Login"},
                                                              {"display", "pc"},
                                                              {"response_type", "code"},
                                                              {"client_id", "101234567"},
                                                              {"redirect_uri", "http://www.example.net/api/qqLogin/index.php"},
                                                              {"scope", "get_user_info"},
                                                              {"state", "st"}}));
    // The token request's redirect_uri uses testCallbackBase when that is set, and it sends an
    // empty state.
    EXPECT_EQ(itemsOf(openplatform::qqToken(qq, sneaky)),
              (Items{{"grant_type", "authorization_code"},
                     {"client_id", "101234567"},
                     {"client_secret", "qq-secret"},
                     {"code", sneaky},
                     {"state", ""},
                     {"redirect_uri", "http://wap-test.example.net/api/qqLogin/index.php"}}));
    // "t+k" round-trips, so "+" is encoded rather than read as a space. unionid=1 is added only
    // when asked for.
    EXPECT_EQ(itemsOf(openplatform::qqMe(qq, "t+k", true)), (Items{{"access_token", "t+k"}, {"unionid", "1"}}));
    EXPECT_EQ(itemsOf(openplatform::qqMe(qq, "t+k", false)), (Items{{"access_token", "t+k"}}));
    EXPECT_EQ(itemsOf(openplatform::qqUserInfo(qq, "tok", "O1")),
              (Items{{"access_token", "tok"}, {"oauth_consumer_key", "101234567"}, {"openid", "O1"}}));
}

TEST(OpenPlatformTest, SitesNeedEveryValueAndStatesAreFresh) {
    // Each pass blanks a single one of the four WeChat fields through a pointer to member, and any
    // one of them missing makes the site invalid.
    for (std::string Deployment::*missing : {&Deployment::wechatAppId, &Deployment::wechatSecret,
                                             &Deployment::wechatPageBase, &Deployment::callbackBase}) {
        Deployment deployment = fullDeployment();
        deployment.*missing = "";
        EXPECT_FALSE(Site::wechat(deployment).valid());
    }
    Deployment noTestHost = fullDeployment();
    noTestHost.testCallbackBase = "";
    // With no test callback host, the QQ token callback falls back to callbackBase.
    EXPECT_EQ(Site::qq(noTestHost).tokenCallback, QUrl("http://www.example.net/api/qqLogin/index.php"));
    // For these bases, the WeChat mark is the page host without its final ".com" and the QQ mark
    // is the whole host.
    EXPECT_EQ(Site::wechat(fullDeployment()).ownPageMark(openplatform::WeChat), "open.wx.example");
    EXPECT_EQ(Site::qq(fullDeployment()).ownPageMark(openplatform::QQ), "graph.qq.example.com");

    const QString first = openplatform::newState();
    // A state is 32 lowercase hex characters, and two calls give different states.
    EXPECT_EQ(first.size(), 32);
    EXPECT_TRUE(QRegExp("[0-9a-f]{32}").exactMatch(first));
    EXPECT_NE(first, openplatform::newState());
}

TEST(OpenPlatformTest, RequestsVerifyThePeer) {
    // A request must verify the peer, allow only secure protocols and carry a non-zero transfer
    // timeout.
    const QNetworkRequest request = openplatform::request(QUrl("https://api.wx.example.com/sns/userinfo"));
    EXPECT_EQ(request.sslConfiguration().peerVerifyMode(), QSslSocket::VerifyPeer);
    EXPECT_EQ(request.sslConfiguration().protocol(), QSsl::SecureProtocols);
    EXPECT_GT(request.transferTimeout(), 0);
}

}  // namespace
