// The push channel's wire: the frame and its envelope, and the messages the service pushes,
// for the push server and for the records and tests that script or read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace testbed {

// ---- The push frame, as the service writes and reads it ----
// A frame is the length n of the text that follows (4 bytes, big-endian) and n bytes of
// Base64 text of the envelope: "Salted__", an 8-byte salt and the AES-256-CBC cipher text of
// the JSON message, key and IV from EVP_BytesToKey (MD5, one round) over the hex MD5 of the
// pass phrase.

std::string PushEnvelope(const std::string& passPhrase, std::string_view json);
// Strict: Base64 without line breaks, the marker, whole blocks and good padding.
std::optional<std::string> OpenPushEnvelope(const std::string& passPhrase, std::string_view base64);
std::string PushFrame(const std::string& passPhrase, std::string_view json);
// Nothing when the frame is shorter than its header, its length field does not match, or its
// envelope does not open.
std::optional<std::string> ReadPushFrame(const std::string& passPhrase, std::string_view frame);

// ---- The messages the service pushes ----
// Each builder gives {"cmd":"push","data":{"package":..}}; Push adds "ext" with the message id.

struct QueueReadyPush {  // "push_single_queueing"
    std::string uname = "ovuser";
    std::string product_vip = "1";
    std::string pcode = "P100";
    std::string resourceid = "R7";
    std::string login_name = "ovremote";
    std::string productcode = "game-1001";
    std::string txt = "排队完成，是否连接？";
    std::string msgid = "m-1";
    int time_slot_in = 0;
    std::string time_slot_txt = "包时段排队完成，是否连接？";
};

struct ServerReadyPush {  // "server_is_ready" and "server_is_ready2"
    std::string push_type = "server_ready";
    std::string msgid = "m-2";
    std::string uname = "ovuser";
    int product_vip = 1;
    std::string login_name = "ovremote";
    std::string productcode = "game-1001";
    std::string txt = "机器已就绪，是否连接？";
};

struct RestartedMachine {  // "push_single_restart_finish"
    std::string cid = "c-42";
    int c_type = 1;
    std::string ip = "127.0.0.1";
    std::string pwd = "remote-pass";
    std::string login_name = "ovremote";
    std::string etime = "2026-12-31 23:59:59";
    std::string session_key = "sk-0a1b2c";
    std::string innerip = "10.1.2.3";
    std::string rdpport = "3389";
    std::string productcode = "game-1001";
    int audioport = 7001;
    int videoport = 7002;
    int centport = 7003;
    std::string msg = "ok";
    int product_vip = 1;
    int speed_port = 7004;
    int cursorport = 7005;
    int operport = 7006;
    int tcpcentport = 7007;
    int tcpvideoport = 7008;
    int toolport = 7009;
    std::string pcode = "P100";
};

struct FreeResourceOffer {  // "push_idc_by_queue": the package is the offer itself
    std::string resid = "R9";
    int idc_id = 12;
    std::string idc_name = "华南一区";
    std::string productcode = "game-1001";
    std::string current_idc_id = "7";
    std::string current_idc_name = "华东一区";
    std::string time_slot_in = "0";
    std::string is_rent_account = "0";
    std::string msg = "华南一区有空闲机器，是否切换？";
};

namespace pushes {

std::string QueueOrder(int order, int time, const std::string& uname = "ovuser");
std::string QueueReady(const QueueReadyPush& detail = {});
std::string ServerReady(const ServerReadyPush& detail = {}, const std::string& kind = "server_is_ready");
std::string RestartFinished(const RestartedMachine& machine = {});
std::string DeductFailed(const std::string& txt);
std::string ServerInvalid(const std::string& txt);
std::string CancellationNotice(const std::string& txt);
std::string FreeResource(const FreeResourceOffer& offer = {});
// A package of any kind with a detail object given as JSON text.
std::string OfKind(const std::string& kind, const std::string& detailJson);

}  // namespace pushes

}  // namespace testbed
