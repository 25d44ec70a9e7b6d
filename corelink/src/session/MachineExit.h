// Giving back or restarting the user's remote machine, and the two ways the exports that act on
// it (these and the system reset) find which machine that is.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "connection/ConnectionRecords.h"
#include "core/RapidJsonHelper.h"

namespace corelink {

// The figures of a log-out, as the service states them.
struct LogoutResultData final : RapidJsonHelper::JsonRecord<LogoutResultData> {
    int type = 0;
    int leftTime = 0;
    int refundMoney = 0;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = LogoutResultData;
        return std::make_tuple(Field("type", &R::type), Field("leftTime", &R::leftTime),
                               Field("refundMoney", &R::refundMoney));
    }
};

// The reply of the exit-text request: what the user is shown before the log-out.
struct LogoutResult final : RapidJsonHelper::JsonRecord<LogoutResult> {
    bool success = false;
    int status = 0;
    std::string msg;
    std::string txt;
    LogoutResultData data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = LogoutResult;
        return std::make_tuple(Field("success", &R::success), Field("status", &R::status),
                               Field("msg", &R::msg), Field("txt", &R::txt), Field("data", &R::data));
    }
};

// The data centre, the machine and the span of use of a finished log-out.
struct LogoutIdc final : RapidJsonHelper::JsonRecord<LogoutIdc> {
    std::string idc_id;
    std::string ser_id;
    std::string start_time;
    std::string end_time;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = LogoutIdc;
        return std::make_tuple(Field("idc_id", &R::idc_id), Field("ser_id", &R::ser_id),
                               Field("start_time", &R::start_time), Field("end_time", &R::end_time));
    }
};

using LogoutSuccess = SuccessReply<LogoutIdc>;  // HttpReqLogoutServer

// The identity of a machine as the exit, restart and reset requests send it.
struct HeldMachine {
    std::string cid;
    int c_type = 0;
};

// Each request appends the reply to `reply`, logs its outcome and returns libcurl's code.
int HttpReqLogoutServerTxt(const HeldMachine& machine, std::string& reply);
int HttpReqLogoutServer(const HeldMachine& machine, std::string& reply);
int HttpReqRestartServer(const HeldMachine& machine, std::string& reply);
// The exit statistics: serviceIp empty, delayTime "<delayMs>ms".
int HttpReqLogoutServerlog(const std::string& userName, int delayMs, std::string& reply);

// How the account check and connect request of a machine lookup report their failures: the
// category of an account refusal, and whether a connect status 104 still names the machine.
struct ConnectLookup {
    int accountRefusalCategory;
    bool accept104;
};

// Finds the user's machine for the product by asking the account check and the connect request
// again, as a connection would. Nothing when found; else the failing step's result (-2 to -6)
// with its last error set.
std::optional<int> FindMachineByConnect(const std::string& productCode, const ConnectLookup& lookup,
                                        HeldMachine& machine);

// Finds it in the user's service status for the product. Nothing when found; else -2 with the
// status request's last error.
std::optional<int> FindMachineByServiceStatus(const std::string& productCode, HeldMachine& machine);

// The texts of a confirmation: the front end reads them into a 16384-byte buffer, so a longer
// one is cut at a character rather than refused.
constexpr size_t kConfirmTextLimit = 16383;

}  // namespace corelink
