// SMS-code and WeChat/QQ sign-in: the code request, the SMS request, and the two exchanges of
// an account for its name and password that then sign in through LoginApp.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"

namespace corelink {

// The code request's reply; on success msg carries the value the SMS request sends back.
struct MobileYzmMsg final : RapidJsonHelper::JsonRecord<MobileYzmMsg> {
    bool success = false;
    std::string msg;
    int status = 0;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &MobileYzmMsg::success), Field("msg", &MobileYzmMsg::msg),
                               Field("status", &MobileYzmMsg::status));
    }
};

struct MobileLoginData final : RapidJsonHelper::JsonRecord<MobileLoginData> {
    std::string username;
    std::string mobile;
    std::string pwd;  // as LoginApp sends it

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("username", &MobileLoginData::username),
                               Field("mobile", &MobileLoginData::mobile),
                               Field("pwd", &MobileLoginData::pwd));
    }
};

struct MobileLoginResult final : RapidJsonHelper::JsonRecord<MobileLoginResult> {
    bool success = false;
    int code = 0;
    std::string msg;
    MobileLoginData data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &MobileLoginResult::success),
                               Field("code", &MobileLoginResult::code), Field("msg", &MobileLoginResult::msg),
                               Field("data", &MobileLoginResult::data));
    }
};

// The open platform's code that lets a WeChat/QQ account sign in.
inline constexpr int kOpenAccountAccepted = 10000;
// The code request's status that stops GetMobileLoginVCode unless the caller proceeds anyway.
inline constexpr int kCodeAlreadySent = 10001;

int HttpReqGetCode(const std::string& mobile, const std::string& operation, std::string& reply);
int HttpReqSmsCtrl(const std::string& mobile, const std::string& smsType, const std::string& validateCode,
                   std::string& reply);
int HttpReqMobileLogin(const std::string& mobile, const std::string& code, std::string& reply);
int HttpReqWechatQQLogin(const std::string& accountData, std::string& reply);

}  // namespace corelink
