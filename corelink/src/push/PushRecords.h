// The records of the push channel's messages, of the two connect-by-push replies and of the
// machines that arrive with them.
//
// Every server message has one shape: {"cmd":..,"data":{"package":..},"ext":{"msgId":..}}.
// The package names the message's kind in "type" and carries the kind's detail in "data";
// only the free-resource offer is a package of its own (its fields sit beside "type").
// The shared layers are templates over the detail, so each kind is a detail record and a
// few aliases.
#pragma once

#include <string>
#include <tuple>

#include "connection/ConnectionRecords.h"
#include "core/RapidJsonHelper.h"

namespace corelink {

// The "ext" of every message: the id its acknowledgement names.
struct webResourceExtData1 final : RapidJsonHelper::JsonRecord<webResourceExtData1> {
    int msgId = 0;

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("msgId", &webResourceExtData1::msgId));
    }
};

// {"type":kind,"data":detail}
template <class Detail>
struct PushPackage final : RapidJsonHelper::JsonRecord<PushPackage<Detail>> {
    std::string type;
    Detail data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("type", &PushPackage::type), Field("data", &PushPackage::data));
    }
};

// {"package":package}
template <class Package>
struct PushData final : RapidJsonHelper::JsonRecord<PushData<Package>> {
    Package package;

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("package", &PushData::package));
    }
};

// The whole message.
template <class Data>
struct PushMessage final : RapidJsonHelper::JsonRecord<PushMessage<Data>> {
    std::string cmd;
    Data data;
    webResourceExtData1 ext;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("cmd", &PushMessage::cmd), Field("data", &PushMessage::data),
                               Field("ext", &PushMessage::ext));
    }
};

// "queueing_order": a new place in the queue.
struct QueueOrderDetail final : RapidJsonHelper::JsonRecord<QueueOrderDetail> {
    int order = 0;  // the place
    int time = 0;   // the expected wait that goes with it
    std::string uname;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = QueueOrderDetail;
        return std::make_tuple(Field("order", &R::order), Field("time", &R::time), Field("uname", &R::uname));
    }
};

// "push_single_queueing": the queued machine is ready; most fields go back in the connect request.
struct WebResourceDataDetail1 final : RapidJsonHelper::JsonRecord<WebResourceDataDetail1> {
    std::string uname;
    std::string product_vip;
    std::string pcode;
    std::string resourceid;  // also what a declined offer cancels
    std::string login_name;
    std::string productcode;  // the product the player starts with
    std::string txt;          // the prompt
    std::string msgid;
    int time_slot_in = 0;  // 1: the time-slot package applies and time_slot_txt is the prompt
    std::string time_slot_txt;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = WebResourceDataDetail1;
        return std::make_tuple(
            Field("uname", &R::uname), Field("product_vip", &R::product_vip), Field("pcode", &R::pcode),
            Field("resourceid", &R::resourceid), Field("login_name", &R::login_name),
            Field("productcode", &R::productcode), Field("txt", &R::txt), Field("msgid", &R::msgid),
            Field("time_slot_in", &R::time_slot_in), Field("time_slot_txt", &R::time_slot_txt));
    }
};

// "server_is_ready" and "server_is_ready2": the assigned machine is ready.
struct ServerReadyDetail final : RapidJsonHelper::JsonRecord<ServerReadyDetail> {
    std::string push_type;
    std::string msgid;
    std::string uname;
    int product_vip = 0;
    std::string login_name;   // sent in the queue-assist request
    std::string productcode;  // sent in the queue-assist request; the product the player starts with
    std::string txt;          // the prompt

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = ServerReadyDetail;
        return std::make_tuple(Field("push_type", &R::push_type), Field("msgid", &R::msgid),
                               Field("uname", &R::uname), Field("product_vip", &R::product_vip),
                               Field("login_name", &R::login_name), Field("productcode", &R::productcode),
                               Field("txt", &R::txt));
    }
};

// "push_single_restart_finish": the machine after its restart.
struct ServerDataReboot final : RapidJsonHelper::JsonRecord<ServerDataReboot> {
    std::string cid;
    int c_type = 0;
    std::string ip;
    std::string pwd;
    std::string login_name;
    std::string etime;
    std::string session_key;
    std::string innerip;
    std::string rdpport;
    std::string productcode;  // the product the player starts with; not part of ServerData
    int audioport = 0;
    int videoport = 0;
    int centport = 0;
    std::string msg;
    int product_vip = 0;
    int speed_port = 0;
    int cursorport = 0;
    int operport = 0;
    int tcpcentport = 0;
    int tcpvideoport = 0;
    int toolport = 0;
    std::string pcode;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = ServerDataReboot;
        return std::make_tuple(Field("cid", &R::cid), Field("c_type", &R::c_type), Field("ip", &R::ip),
                               Field("pwd", &R::pwd), Field("login_name", &R::login_name),
                               Field("etime", &R::etime), Field("session_key", &R::session_key),
                               Field("innerip", &R::innerip), Field("rdpport", &R::rdpport),
                               Field("productcode", &R::productcode), Field("audioport", &R::audioport),
                               Field("videoport", &R::videoport), Field("centport", &R::centport),
                               Field("msg", &R::msg), Field("product_vip", &R::product_vip),
                               Field("speed_port", &R::speed_port), Field("cursorport", &R::cursorport),
                               Field("operport", &R::operport), Field("tcpcentport", &R::tcpcentport),
                               Field("tcpvideoport", &R::tcpvideoport), Field("toolport", &R::toolport),
                               Field("pcode", &R::pcode));
    }
};

// "deduct_charge_fail" and "server_is_invalid": a notice for the user.
struct DeductFailDetail final : RapidJsonHelper::JsonRecord<DeductFailDetail> {
    std::string push_type;
    std::string msgid;
    std::string uname;
    std::string txt;  // the notice

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = DeductFailDetail;
        return std::make_tuple(Field("push_type", &R::push_type), Field("msgid", &R::msgid),
                               Field("uname", &R::uname), Field("txt", &R::txt));
    }
};

// "push_single_cancellation_notice".
struct EchoMsgDetail final : RapidJsonHelper::JsonRecord<EchoMsgDetail> {
    std::string txt;  // the notice

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("txt", &EchoMsgDetail::txt));
    }
};

// "push_idc_by_queue": a free machine in another data centre, offered while the user queues.
// It is the package itself. Its JSON is the offer that is kept for accepting it later, so
// the write order matters.
struct FreeResource1 final : RapidJsonHelper::JsonRecord<FreeResource1> {
    std::string type;
    std::string resid;  // sent back when the offer is taken
    int idc_id = 0;     // sent back as select_idc
    std::string idc_name;
    std::string productcode;
    std::string current_idc_id;  // the data centre the user queues for
    std::string current_idc_name;
    std::string time_slot_in;
    std::string is_rent_account;
    std::string msg;  // the offer's text

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = FreeResource1;
        return std::make_tuple(
            Field("type", &R::type), Field("resid", &R::resid), Field("idc_id", &R::idc_id),
            Field("idc_name", &R::idc_name), Field("productcode", &R::productcode),
            Field("current_idc_id", &R::current_idc_id), Field("current_idc_name", &R::current_idc_name),
            Field("time_slot_in", &R::time_slot_in), Field("is_rent_account", &R::is_rent_account),
            Field("msg", &R::msg));
    }
};

using QueueOrder = PushPackage<QueueOrderDetail>;
using QueueOrderData = PushData<QueueOrder>;
using QueueOrderDataResp = PushMessage<QueueOrderData>;

using WebResourceDataPack1 = PushPackage<WebResourceDataDetail1>;
using WebResourceData1 = PushData<WebResourceDataPack1>;
using WebResource1 = PushMessage<WebResourceData1>;

using ServerReady = PushPackage<ServerReadyDetail>;
using ServerReadyData = PushData<ServerReady>;
using ServerReadyDataResp = PushMessage<ServerReadyData>;

using RebootOK = PushPackage<ServerDataReboot>;
using RebootOKData = PushData<RebootOK>;
using RebootOkResp = PushMessage<RebootOKData>;

using DeductFail = PushPackage<DeductFailDetail>;
using DeductFailData = PushData<DeductFail>;
using DeductFailResp = PushMessage<DeductFailData>;

using ServerInvalidDetail = DeductFailDetail;
using ServerInvalid = PushPackage<ServerInvalidDetail>;
using ServerInvalidData = PushData<ServerInvalid>;
using ServerInvalidResp = PushMessage<ServerInvalidData>;

using FreeResourceData = PushData<FreeResource1>;
using FreeResourceResp = PushMessage<FreeResourceData>;

using EchoMsg = PushPackage<EchoMsgDetail>;
using EchoMsgData = PushData<EchoMsg>;
using EchoMsgResp = PushMessage<EchoMsgData>;

// The machine the service assigns through the queue. Unlike ServerData its operator port is
// spelt "operPort", its product_vip is a text, and it has no tool port.
struct ServerData2 final : RapidJsonHelper::JsonRecord<ServerData2> {
    std::string cid;
    int c_type = 0;
    std::string ip;
    std::string innerip;
    std::string pwd;
    std::string login_name;
    std::string etime;
    std::string session_key;
    std::string rdpport;
    int audioport = 0;
    int videoport = 0;
    int centport = 0;
    std::string msg;
    std::string product_vip;
    int speed_port = 0;
    int cursorport = 0;
    int operPort = 0;
    int tcpvideoport = 0;
    int tcpcentport = 0;
    std::string pcode;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = ServerData2;
        return std::make_tuple(
            Field("cid", &R::cid), Field("c_type", &R::c_type), Field("ip", &R::ip),
            Field("innerip", &R::innerip), Field("pwd", &R::pwd), Field("login_name", &R::login_name),
            Field("etime", &R::etime), Field("session_key", &R::session_key), Field("rdpport", &R::rdpport),
            Field("audioport", &R::audioport), Field("videoport", &R::videoport),
            Field("centport", &R::centport), Field("msg", &R::msg), Field("product_vip", &R::product_vip),
            Field("speed_port", &R::speed_port), Field("cursorport", &R::cursorport),
            Field("operPort", &R::operPort), Field("tcpvideoport", &R::tcpvideoport),
            Field("tcpcentport", &R::tcpcentport), Field("pcode", &R::pcode));
    }
};

// The replies of connect-by-queue and queue assist.
using QueueSerData = SuccessReply<ServerData2>;
using QueueAssist = SuccessReply<ServerData2>;

// The machine the player is started for. A queued machine has no tool port of its own, so
// the identity keeper is given 0; a product_vip that is no number gives 0.
inline ServerData ToServerData(const ServerData2& machine) {
    ServerData s;
    s.cid = machine.cid;
    s.c_type = machine.c_type;
    s.ip = machine.ip;
    s.pwd = machine.pwd;
    s.login_name = machine.login_name;
    s.etime = machine.etime;
    s.session_key = machine.session_key;
    s.innerip = machine.innerip;
    s.rdpport = machine.rdpport;
    s.audioport = machine.audioport;
    s.videoport = machine.videoport;
    s.centport = machine.centport;
    s.msg = machine.msg;
    s.product_vip = RapidJsonHelper::LeadingNumber<int>(machine.product_vip);
    s.speed_port = machine.speed_port;
    s.cursorport = machine.cursorport;
    s.operport = machine.operPort;
    s.tcpcentport = machine.tcpcentport;
    s.tcpvideoport = machine.tcpvideoport;
    s.toolport = 0;
    s.pcode = machine.pcode;
    return s;
}

inline ServerData ToServerData(const ServerDataReboot& machine) {
    ServerData s;
    s.cid = machine.cid;
    s.c_type = machine.c_type;
    s.ip = machine.ip;
    s.pwd = machine.pwd;
    s.login_name = machine.login_name;
    s.etime = machine.etime;
    s.session_key = machine.session_key;
    s.innerip = machine.innerip;
    s.rdpport = machine.rdpport;
    s.audioport = machine.audioport;
    s.videoport = machine.videoport;
    s.centport = machine.centport;
    s.msg = machine.msg;
    s.product_vip = machine.product_vip;
    s.speed_port = machine.speed_port;
    s.cursorport = machine.cursorport;
    s.operport = machine.operport;
    s.tcpcentport = machine.tcpcentport;
    s.tcpvideoport = machine.tcpvideoport;
    s.toolport = machine.toolport;
    s.pcode = machine.pcode;
    return s;
}

}  // namespace corelink
