// The records of the own-app sign-in: the replies of the sign-in, user-detail and
// client-login requests, the client-login body, and the user's profile handed to the front end.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"

namespace corelink {

struct LoginData final : RapidJsonHelper::JsonRecord<LoginData> {
    std::string token;  // the user token
    std::string uname;  // the name the service knows the user by
    std::string push_tag;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("token", &LoginData::token), Field("uname", &LoginData::uname),
                               Field("push_tag", &LoginData::push_tag));
    }
};

// The sign-in reply carries no status: a refusal is filed under the sign-in's own code.
struct LoginResult final : RapidJsonHelper::JsonRecord<LoginResult> {
    bool success = false;
    std::string show;
    std::string msg;
    LoginData data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &LoginResult::success), Field("msg", &LoginResult::msg),
                               Field("show", &LoginResult::show), Field("data", &LoginResult::data));
    }
};

// The user's profile. The front end reads it in this write order, which is not the order the
// service sends it in (preSell and avatar come before uid).
struct UserDetailData final : RapidJsonHelper::JsonRecord<UserDetailData> {
    std::string uname;
    std::string phone;
    std::string email;
    std::string invitecode;
    std::string ext;
    std::string points;
    int vipGrade = 0;
    std::string growUpValue;
    std::string uid;
    int preSell = 0;
    std::string avatar;
    std::string nickname;
    int qq_bind = 0;
    int wx_bind = 0;
    std::string qq_nickname;
    std::string wx_nickname;

    static constexpr auto Fields() {
        using R = UserDetailData;
        using RapidJsonHelper::Field;
        return std::make_tuple(
            Field("uname", &R::uname), Field("phone", &R::phone), Field("email", &R::email),
            Field("invitecode", &R::invitecode), Field("ext", &R::ext), Field("points", &R::points),
            Field("vipGrade", &R::vipGrade), Field("growUpValue", &R::growUpValue),
            Field("preSell", &R::preSell), Field("avatar", &R::avatar), Field("uid", &R::uid),
            Field("nickname", &R::nickname), Field("qq_bind", &R::qq_bind), Field("wx_bind", &R::wx_bind),
            Field("qq_nickname", &R::qq_nickname), Field("wx_nickname", &R::wx_nickname));
    }
};

struct UserDetail final : RapidJsonHelper::JsonRecord<UserDetail> {
    bool success = false;
    int status = 0;
    std::string msg;
    UserDetailData data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &UserDetail::success), Field("status", &UserDetail::status),
                               Field("msg", &UserDetail::msg), Field("data", &UserDetail::data));
    }
};

// The client-login body, sent as JSON in the form field "data". auth signs the other four
// fields in name order with the signing key.
struct ClientLogin final : RapidJsonHelper::JsonRecord<ClientLogin> {
    std::string app_vision;
    std::string uname;
    std::string pwd;
    std::string platform;
    std::string auth;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("app_vision", &ClientLogin::app_vision), Field("pwd", &ClientLogin::pwd),
                               Field("uname", &ClientLogin::uname), Field("platform", &ClientLogin::platform),
                               Field("auth", &ClientLogin::auth));
    }
};

struct ClientLoginData final : RapidJsonHelper::JsonRecord<ClientLoginData> {
    std::string token;
    std::string wss_token;  // the push channel's token

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("token", &ClientLoginData::token),
                               Field("wss_token", &ClientLoginData::wss_token));
    }
};

// Unlike the other sign-in replies, this one sends its status as text.
struct ClientLoginResult final : RapidJsonHelper::JsonRecord<ClientLoginResult> {
    bool success = false;
    std::string status;
    std::string msg;
    ClientLoginData data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(
            Field("success", &ClientLoginResult::success), Field("msg", &ClientLoginResult::msg),
            Field("status", &ClientLoginResult::status), Field("data", &ClientLoginResult::data));
    }
};

struct ClientLoginResultRes final : RapidJsonHelper::JsonRecord<ClientLoginResultRes> {
    std::string en_w;
    ClientLoginResult data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("en_w", &ClientLoginResultRes::en_w),
                               Field("data", &ClientLoginResultRes::data));
    }
};

}  // namespace corelink
