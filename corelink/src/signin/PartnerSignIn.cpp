/*
 * Carries out the partner sign-in in three requests: the partner account is exchanged at the
 * gateway for a service account, that account signs in through the app-login endpoint, and the
 * user's details are fetched. ReadReply reads each reply into its record, and the first failing
 * step's code is returned at once. The exchange writes the service account's name and password
 * into the shared session, and the sign-in request is built from those session fields. The user
 * token, grade and signedIn are written only after all three steps succeed.
 */
#include "signin/PartnerSignIn.h"

#include <string>
#include <tuple>

#include "core/Endpoints.h"
#include "core/HttpClient.h"
#include "core/LastError.h"
#include "core/RapidJsonHelper.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "signin/SignInRecords.h"
#include "signin/SignInRequests.h"

namespace corelink {
namespace {

// The service account a partner account stands for. Only uname and password are used.
struct ThirdLoginData final : RapidJsonHelper::JsonRecord<ThirdLoginData> {
    std::string uid;
    std::string uname;
    std::string password;  // already in the form the sign-in sends
    std::string mobile;
    std::string email;
    std::string user_vip;

    // Maps each JSON key to its member. A key missing from the reply leaves that member empty.
    static constexpr auto Fields() {
        using R = ThirdLoginData;
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("uid", &R::uid), Field("uname", &R::uname),
                               Field("password", &R::password), Field("mobile", &R::mobile),
                               Field("email", &R::email), Field("user_vip", &R::user_vip));
    }
};

struct ThirdLoginResult final : RapidJsonHelper::JsonRecord<ThirdLoginResult> {
    bool success = false;
    int status = 0;
    std::string msg;
    ThirdLoginData data;

    // The nested data object is read through ThirdLoginData's own field list.
    static constexpr auto Fields() {
        using R = ThirdLoginResult;
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &R::success), Field("status", &R::status),
                               Field("msg", &R::msg), Field("data", &R::data));
    }
};

}  // namespace

// Sends the account with the session's channel code and request token, as a signed form to the
// gateway.
int HttpReqPartnerLogin(const std::string& account, std::string& reply) {
    const SessionState& s = Session();
    const std::string body = FormBody()
                                 .Add("account", account)
                                 .Add("channel_code", s.channelCode)
                                 .Add("token", s.requestToken)
                                 .SignedBody();
    return HttpClient().Post(BuildGatewayUrl(kGatewayPartnerLogin), body, reply);
}

int HttpReqThirdLogin(const std::string& userName, const std::string& password, const std::string& channelId,
                      const std::string& registrationId, int platform, std::string& reply) {
    // The name and password go into the session before the form is built. They stay there even
    // when the post fails.
    SessionState& s = Session();
    s.password = password;
    s.userName = userName;
    // platform is sent as decimal text, so 0 goes as "0"; mark is the fixed "16".
    const std::string body = FormBody()
                                 .Add("channelId", channelId)
                                 .Add("mac", "")
                                 .Add("mark", "16")
                                 .Add("platform", std::to_string(platform))
                                 .Add("registrationId", registrationId)
                                 .Add("trunk", s.trunk)
                                 .Add("uname", userName)
                                 .Add("upasswd", password)
                                 .Add("versioncode", kSignInVersion)
                                 .SignedBody();
    return HttpClient().Post(BuildApiUrl(kApiLoginApp), body, reply);
}

int LoginThirdApp(const std::string& partnerAccount, std::string& details) {
    SessionState& s = Session();
    // Stored first, so a failed attempt still leaves it in the session. FailSignIn keeps it across
    // its clear.
    s.partnerAccount = partnerAccount;

    std::string partnerText;
    ThirdLoginResult partner;
    if (const int failed = ReadReply(HttpReqPartnerLogin(partnerAccount, partnerText), partnerText, partner,
                                     ReplyFailure{kTextPartnerLogin, -1, -2})) {
        return failed;
    }
    s.userName = partner.data.uname;
    s.password = partner.data.password;

    std::string loginText;
    LoginResult login;
    // The session fields just set are passed in, and HttpReqThirdLogin writes them back unchanged.
    // channelId and registrationId go empty, and platform goes as 0.
    if (const int failed = ReadReply(HttpReqThirdLogin(s.userName, s.password, "", "", 0, loginText),
                                     loginText, login, ReplyFailure{kTextLogin, -3, -4, kErrSignedIn})) {
        return failed;
    }

    std::string detailText;
    UserDetail detail;
    if (const int failed = ReadReply(HttpReqUserDetail(detailText), detailText, detail,
                                     ReplyFailure{kTextUserInfo, -5, -6})) {
        return failed;
    }
    // These are set only here, after all three replies succeed. details is the parsed profile
    // written back out as JSON, not the raw reply.
    s.userToken = login.data.token;
    s.vipGrade = detail.data.vipGrade;
    s.signedIn = true;
    details = RapidJsonHelper::ToJsonText(detail.data);
    return 0;
}

}  // namespace corelink
