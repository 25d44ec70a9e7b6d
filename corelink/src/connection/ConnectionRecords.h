// The records of the connection flow's replies: the assigned machine, the connect reply with
// its data-centre offers and queue place, the queue, pay-by-usage, multi-open and time-slot
// replies, the current usage, and the time-slot messages the player relays.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"

namespace corelink {

// The remote machine assigned to the user; the player's command line is made from it.
struct ServerData final : RapidJsonHelper::JsonRecord<ServerData> {
    std::string cid;  // sent back by the switch, log-out and repair requests
    int c_type = 0;
    std::string ip;
    std::string pwd;
    std::string login_name;
    std::string etime;
    std::string session_key;
    std::string innerip;
    std::string rdpport;
    int audioport = 0;
    int videoport = 0;
    int centport = 0;
    std::string msg;
    int product_vip = 0;
    int speed_port = 0;  // the delay and message service
    int cursorport = 0;
    int operport = 0;
    int tcpcentport = 0;  // the control stream
    int tcpvideoport = 0;
    int toolport = 0;  // where the identity keeper reports
    std::string pcode;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = ServerData;
        return std::make_tuple(Field("cid", &R::cid), Field("c_type", &R::c_type), Field("ip", &R::ip),
                               Field("pwd", &R::pwd), Field("login_name", &R::login_name),
                               Field("etime", &R::etime), Field("session_key", &R::session_key),
                               Field("innerip", &R::innerip), Field("rdpport", &R::rdpport),
                               Field("audioport", &R::audioport), Field("videoport", &R::videoport),
                               Field("centport", &R::centport), Field("msg", &R::msg),
                               Field("product_vip", &R::product_vip), Field("speed_port", &R::speed_port),
                               Field("cursorport", &R::cursorport), Field("operport", &R::operport),
                               Field("tcpcentport", &R::tcpcentport), Field("tcpvideoport", &R::tcpvideoport),
                               Field("toolport", &R::toolport), Field("pcode", &R::pcode));
    }
};

// A data centre that the connect reply offers for a speed test.
struct ConnectIdcData final : RapidJsonHelper::JsonRecord<ConnectIdcData> {
    std::string id;
    std::string title;
    std::string ip;
    std::string port;
    std::string use_status;
    std::string queue_num;
    std::string mark;
    bool is_default = false;
    std::string description;
    std::string ping_ip;
    std::string is_bgp;
    std::string is_dispatch;
    std::string resid;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = ConnectIdcData;
        return std::make_tuple(Field("id", &R::id), Field("title", &R::title), Field("ip", &R::ip),
                               Field("port", &R::port), Field("use_status", &R::use_status),
                               Field("queue_num", &R::queue_num), Field("mark", &R::mark),
                               Field("is_default", &R::is_default), Field("description", &R::description),
                               Field("ping_ip", &R::ping_ip), Field("is_bgp", &R::is_bgp),
                               Field("is_dispatch", &R::is_dispatch), Field("resid", &R::resid));
    }
};

struct QueueData final : RapidJsonHelper::JsonRecord<QueueData> {
    int order = 0;  // the place in the queue
    int time = 0;   // the expected wait

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("order", &QueueData::order), Field("time", &QueueData::time));
    }
};

// The data of the connect reply.
struct ConnectServerData final : RapidJsonHelper::JsonRecord<ConnectServerData> {
    RapidJsonHelper::JsonArray<ServerData> ser_data;  // machines already assigned
    QueueData que_data;
    std::string c_data;  // sent back by the follow-up requests
    RapidJsonHelper::JsonArray<ConnectIdcData> idc_data;
    std::string mould_data;  // the pay-by-usage offer for hosts other than the front end

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = ConnectServerData;
        return std::make_tuple(Field("ser_data", &R::ser_data), Field("que_data", &R::que_data),
                               Field("c_data", &R::c_data), Field("idc_data", &R::idc_data),
                               Field("mould_data", &R::mould_data));
    }
};

struct AnlingConfirmData final : RapidJsonHelper::JsonRecord<AnlingConfirmData> {
    ServerData ser_data;
    std::string cque_data;  // queue data for joining a queue

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("ser_data", &AnlingConfirmData::ser_data),
                               Field("cque_data", &AnlingConfirmData::cque_data));
    }
};

// A reply of status, msg and data, without success.
template <class Data>
struct StatusReply final : RapidJsonHelper::JsonRecord<StatusReply<Data>> {
    int status = 0;
    std::string msg;
    Data data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("status", &StatusReply::status), Field("msg", &StatusReply::msg),
                               Field("data", &StatusReply::data));
    }
};

// A reply of success, status, msg and data.
template <class Data>
struct SuccessStatusReply final : RapidJsonHelper::JsonRecord<SuccessStatusReply<Data>> {
    bool success = false;
    int status = 0;
    std::string msg;
    Data data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = SuccessStatusReply;
        return std::make_tuple(Field("success", &R::success), Field("status", &R::status),
                               Field("msg", &R::msg), Field("data", &R::data));
    }
};

// A reply of success, msg and data, without status.
template <class Data>
struct SuccessReply final : RapidJsonHelper::JsonRecord<SuccessReply<Data>> {
    bool success = false;
    std::string msg;
    Data data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = SuccessReply;
        return std::make_tuple(Field("success", &R::success), Field("msg", &R::msg), Field("data", &R::data));
    }
};

using ConnectResult = StatusReply<ConnectServerData>;  // HttpReqConnectService
using AnlingConfirm = StatusReply<AnlingConfirmData>;  // HttpReqMutliUse
using QueResult = SuccessStatusReply<QueueData>;       // HttpReqInQueue
using TimeSlotMode = SuccessStatusReply<ServerData>;   // HttpReqConnectServerByTime, HttpReqSwitchStatus
using SerDataResult = SuccessReply<ServerData>;        // HttpReqAnLiang, HttpReqConfirmConnect

struct CurrentUsedOnlineTime final : RapidJsonHelper::JsonRecord<CurrentUsedOnlineTime> {
    std::string title;
    std::string value;
    std::string time_slot_in;
    int delay_show = 0;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = CurrentUsedOnlineTime;
        return std::make_tuple(Field("title", &R::title), Field("value", &R::value),
                               Field("time_slot_in", &R::time_slot_in), Field("delay_show", &R::delay_show));
    }
};

struct CurrentUsedData final : RapidJsonHelper::JsonRecord<CurrentUsedData> {
    int time_slot_status = 0;
    std::string time_slot_msg;
    CurrentUsedOnlineTime onlinetime;
    int used_money = 0;
    int used_integral = 0;
    int is_show_used_money = 0;
    int xingbei_amount = 0;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = CurrentUsedData;
        return std::make_tuple(Field("time_slot_status", &R::time_slot_status),
                               Field("time_slot_msg", &R::time_slot_msg), Field("onlinetime", &R::onlinetime),
                               Field("used_money", &R::used_money), Field("used_integral", &R::used_integral),
                               Field("is_show_used_money", &R::is_show_used_money),
                               Field("xingbei_amount", &R::xingbei_amount));
    }
};

using CurrentUsed = SuccessReply<CurrentUsedData>;

// A time-slot message that the player relays to the pipe server; it has the shape of a push
// package: {"type":..,"data":{"msg":..}}.
struct TimeSlotPushMsg final : RapidJsonHelper::JsonRecord<TimeSlotPushMsg> {
    std::string msg;

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("msg", &TimeSlotPushMsg::msg));
    }
};

struct TimeSlotPush2 final : RapidJsonHelper::JsonRecord<TimeSlotPush2> {
    std::string type;
    TimeSlotPushMsg data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("type", &TimeSlotPush2::type), Field("data", &TimeSlotPush2::data));
    }
};

}  // namespace corelink
