// What the service's web API keeps and answers with: its users, data centres, catalogue,
// connections, orders and the other records of its store, the requests it recorded and the
// replies tests script. The stores and endpoints build on these without the server itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testbed/Codec.h"
#include "testbed/PushMessages.h"

namespace testbed {

// The partner that every test bed knows from the start.
inline constexpr char kDefaultPartner[] = "ovpartner";
inline constexpr char kDefaultAppKey[] = "7f3c9a1e5b2d4068";

// The user every test bed knows from the start. Its push-channel token is what the
// services gateway checks until a sign-in issues a fresh one.
inline constexpr char kDefaultUser[] = "ovuser";
inline constexpr char kDefaultPassword[] = "ov-pass-2026";
inline constexpr char kDefaultWssToken[] = "wss-ovuser-5f1c0a7e";

// A user's picture address as the service hands it out; the image host serves every address
// of this form.
inline std::string AvatarAddressOf(const std::string& user) { return "https://img.test/avatar/" + user + ".png"; }
// Where the service's pictures are addressed (its banners, the recharge tiers' corner icons,
// the users' pictures); the name resolves nowhere, so a peer serving them stands in
// (WebApi::ServePicturesFrom).
inline constexpr char kPictureHost[] = "https://img.test/";

// What the user-detail request tells about a user besides name and grade; the service sends
// some numbers as text.
struct UserProfile {
    std::string uid = "10001";
    std::string phone;  // signs in in place of the name
    std::string email;
    std::string invitecode;
    std::string ext;
    std::string points = "0";
    std::string growUpValue = "0";
    int preSell = 0;
    std::string avatar;
    std::string nickname;
    int qq_bind = 0;
    int wx_bind = 0;
    std::string qq_nickname;
    std::string wx_nickname;
};

struct TestUser {
    std::string name;
    std::string password;   // as the user types it; the client sends it scrambled
    std::string userToken;  // issued by the latest sign-in; "" while signed out
    std::string wssToken;
    int vipGrade = 0;
    int speedMode = 1;       // 1 the user picks the data centre, 2 intelligent selection
    std::string defaultIdc;  // of the plain list; "" the first data centre
    std::map<std::string, std::string> moduleDefaults;  // resid -> data-centre id; unset: the module's first
    UserProfile profile;
};

// One data centre as the service lists it; ip and port are those of its probe server.
struct DataCentre {
    std::string id;
    std::string title;
    std::string ip;
    std::string ping_ip;
    std::string port;
    std::string queue_num = "0";
    std::string expqueue_num = "0";
    std::string feequeue_num = "0";
    std::string use_status = "1";
    std::string mark;
};

// A machine configuration and the data centres that offer it. The plain list is every data
// centre of every module, each once, in order of first appearance.
// A data centre whose probe server listens on 127.0.0.1:port.
inline DataCentre ProbedCentre(std::string id, std::string title, uint16_t port) {
    DataCentre centre;
    centre.id = std::move(id);
    centre.title = std::move(title);
    centre.ip = "127.0.0.1";
    centre.ping_ip = "127.0.0.2";
    centre.port = std::to_string(port);
    return centre;
}

struct DataCentreModule {
    std::string resid;
    std::string name;
    std::string resource_code;
    std::string config_desc;
    std::vector<DataCentre> entries;
};

// The list replies' "extra": display texts and the speed test's thresholds.
struct DataCentreExtra {
    std::string explainCon = "延迟越低，体验越流畅";
    int excellent = 30;
    int medium = 60;
    int max_idc = 5;
    int delayExcellent = 30;
    int delayMedium = 60;
    int delayInferior = 100;
    int networkInferior = 20;
};

// What the speed-test submission of a user carried.
struct IdcSubmission {
    std::string idcData;  // the JSON module list as sent
    std::string isAuto;
    std::string tourists;
};

// What the services gateway was told while the user waited in a queue.
struct DelaySubmission {
    std::string list;                   // the JSON text as sent
    std::map<std::string, int> delays;  // data-centre id -> delay in ms
};

// ---- The catalogue: service modules, products, banners, each user's often-used products.
// Members carry the service's key names.

struct ServiceModule {
    std::string service_id, service_name, service_code, pic_tag, desc, service_type;
};

// One entry of a product page.
struct ProductFunction {
    std::string id, title, pic_url, click_type, click_url, pc_path, btn_text, update_time;
};

// How the application is started on the remote machine, with the game platform's sign-in.
struct AppMode {
    std::string g_mark, g_name, g_path, process_name, g_picurl, start_mode, steam_account, steam_password;
    // Of the front end's form of the product info only; empty ones are not sent, and no
    // "app_key" member at all unless set.
    std::string g_path_pre, g_window_title, g_window_class, version, app_key;
};

// A way of renting the product and its price; every value is text, as the service sends it.
struct AttributeSet {
    std::string productId, product_attr_code, attr_name, experi_rule, available_time, product_vip, deduct_mode,
        credits, price, orprice, num, resource_code, gid, allot_rule_code;
};

struct Product {
    std::string productid, name, productcode, service_code, list_tag, intro, pic_service_list, pic_service_main;
    std::string desc;
    std::vector<std::string> pic_service_info;
    std::vector<ProductFunction> productFunc;
    std::vector<AppMode> gameList;
    std::string title_color, server_background_pic;
    std::vector<AttributeSet> info;
    int service_type = 1;  // in the front end's form of the product info only
};

struct Banner {
    std::string title, click_url, ad_image;
};

struct OftenUsed {
    std::string productcode;
    int use = 0;
};

struct Catalogue {
    std::string lastModifyTime;
    std::vector<ServiceModule> services;
    std::vector<Product> products;
    std::vector<Banner> homeBanners;      // position "index"
    std::vector<Banner> rechargeBanners;  // position "recharge"
    std::map<std::string, std::vector<OftenUsed>> oftenUsed;  // user name -> products, most used first
};

// ---- The connection service: machines, connect answers, the queue.

// A remote machine the service hands out. Its ports are never dialled by the tests.
struct Machine {
    std::string cid;
    int c_type = 1;
    std::string ip = "127.0.0.1";
    std::string pwd;
    std::string login_name;
    std::string etime = "2026-12-31 23:59:59";
    std::string session_key;
    std::string innerip = "10.0.0.2";
    std::string rdpport = "3389";
    int audioport = 0, videoport = 0, centport = 0, product_vip = 1, speed_port = 0, cursorport = 0,
        operport = 0, tcpcentport = 0, tcpvideoport = 0, toolport = 0;
    int spare_port = 0;  // the repair agent's
    std::string pcode;
    std::string productcode;  // the product it runs
};

// How the service answers one user's connect requests for one product.
struct ConnectPlan {
    std::vector<int> statuses = {105};       // each request takes the next; the last one stays
    // As the service does: while the user holds a machine of the product (handed out, not given
    // back, not run out), every request is answered 100 with it and takes no status.
    bool offersHeld = false;
    std::string msg;                         // empty: the service's own text for the status
    bool sendMachine = true;                 // false: statuses 100 and 114 come without ser_data
    int multiOpenStatus = 104;               // anliang_confirm's answer: 101, 103, 104 or 105
    std::vector<DataCentre> offeredCentres;  // idc_data of statuses 108 and 115
    std::string offeredResid = "3";
    std::string mouldData = "按量计费：每小时2星贝";
};

// What a user who joined the queue is told over the push channel: the places, one after the
// other, then a free resource offered (offerAtEnd, kept for the user to take), and then
// (readyAtEnd) the machine set aside for them.
struct QueuePlan {
    std::vector<int> places = {3, 2, 1};
    int secondsPerPlace = 30;  // the expected wait of a place
    std::chrono::milliseconds interval{50};
    // Each push waits for WebApi::StepQueue instead of the interval: a test sees every state
    // of the queue, however slowly the client shows it.
    bool stepped = false;
    std::optional<FreeResourceOffer> offerAtEnd;
    bool readyAtEnd = true;
    int timeSlotIn = 0;
    std::string txt = "排队完成，是否连接？";
    std::string timeSlotTxt = "包时段排队完成，是否连接？";
};

// What the connection service did for a user.
struct ConnectionRecord {
    int connectRequests = 0;
    bool queued = false;                   // in a queue now
    std::vector<Machine> handedOut;        // in order
    std::vector<std::string> setAside;     // resource ids of queued machines not yet taken
    std::vector<std::string> cancelled;    // resource ids given back
    std::vector<std::string> takenOffers;  // resids of free-resource offers taken
    int queueLeaves = 0;                   // queue leave requests that found the user waiting
    std::vector<std::string> released;     // cids of handed-out machines given back by a log-out, in order
};

// What the service tells a user about giving a machine back or resetting its system.
struct MachineExitTexts {
    std::string logoutTxt = "注销后剩余时长将退还至账户，确认注销？";
    int type = 1;  // the log-out's figures
    int leftTime = 3600;
    int refundMoney = 0;
    std::string resetTxt = "重置系统将清除系统盘数据，确认重置？";
};

// ---- Usage figures, shut-down schedules, recharge tiers, service status, client updates.

// What the service tells about a machine's use so far (serverMange/use_info); the balance it
// reports beside them is its holder's ("ext" of the profile).
struct UsageFigures {
    int time_slot_status = 0;
    std::string time_slot_msg;
    bool withOnlineTime = true;  // false: the answer has no onlinetime member
    std::string title = "在线时长", value = "00:42:10", time_slot_in;
    int delay_show = 0;
    int used_money = 3, used_integral = 0, is_show_used_money = 1;
};

// A machine's scheduled shut-down as set_user_off_time stored it.
struct ShutdownSchedule {
    std::string cid;
    int type = 0;
    int value = 0;
};

struct RechargeTier {
    int recharge_num = 0, pay_money = 0;
    std::string desc, gift_desc, corner_icon;
    int be_vip = 0;
};

// One entry of the user-service-status answer.
struct ServiceStatusEntry {
    std::string productCode;
    int mode = 0, status = 0, c_type = 0, cid = 0, time_slot_status = 0;
};

// The open platform's latest client; versions compare as dotted numbers.
struct LatestClient {
    std::string version = "2.6.0";
    std::string url = "https://download.test/ovclient-2.6.0.exe";
    std::string notes = "修复已知问题";
};

// ---- Partner hosts.

// A user of a partner: their account at the partner, the service account it stands for, and
// the sign token the partner gave the host ("" when the host has none).
struct PartnerAccount {
    std::string account;
    std::string user;
    std::string signToken;
};

// What the partner API did for one partner account.
struct PartnerRecord {
    std::vector<std::string> consumed;                    // product codes, in order
    std::vector<std::pair<std::string, int>> confirmed;  // product code and time_slot_in, in order
    bool vipOpened = false;
    FormFields details;  // the last user details set, as sent
};

// A user's stored settings.
struct UserSettings {
    int speed_mode = 0;
    bool show_root = false;
    int queue_assist = 0;
};

// A recharge order as the payment script filed it.
struct ChargeOrder {
    std::string paycode, user, channelCode, type;
    int money = 0, actMode = 0;
    bool paid = false;
};

// What the order's QR code carries for the user's phone: the payment provider's link.
std::string PaymentLink(const ChargeOrder& order);

// The gift a user qualifies for with a top-up.
struct GiftOffer {
    std::string click_url, pic_url;
    int status = 100;
};

// An SMS code the service "sent": type is the SMS type the client asked for.
struct SentSms {
    std::string mobile, type, code;
};

// A problem report as the service received it: the text fields in form order (auth
// included) and the image parts in order.
struct FeedbackImage {
    std::string name, fileName, contentType, data;
};
struct FeedbackReport {
    FormFields fields;
    std::vector<FeedbackImage> images;
};

struct RecordedRequest {
    std::string host;  // the deployment's host name that received it, e.g. "testOpen"
    bool tls = false;
    std::string method, target, path, query;     // path is percent-decoded, query is as sent
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    FormFields form;          // decoded, in body order
    std::string authVerdict;  // "ok", "missing", "bad", "not checked"
    int replyStatus = 0;      // the HTTP status answered; 0 when nothing was answered
};

// WebApi::Script's path for all paths at once.
inline constexpr char kEveryPath[] = "*";

// What the service answers. Tests script these per path; the endpoints answer with them too.
struct ScriptedReply {
    enum class Kind { Answer, Stall, Drop, Stream };
    // How a streamed body's end is told: by the length its header announces, by chunks (the
    // header names no length), or by the server closing the connection.
    enum class Framing { Length, Chunked, Close };

    Kind kind = Kind::Answer;
    int httpStatus = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds stall{0};
    // Stream: the body's length the header announces, and how much of it is sent.
    uint64_t announcedBytes = 0;
    uint64_t sentBytes = 0;
    Framing framing = Framing::Length;
    // Stream: the bytes repeated after the head; empty: 0x7F.
    std::string filler;

    // {"success":true,"status":0,"msg":"ok"}
    static ScriptedReply Ok();
    static ScriptedReply Json(std::string body, int httpStatus = 200);
    // The service's refusal: {"success":false,"status":status,"msg":msg} with HTTP 200.
    static ScriptedReply Refuse(int status, const std::string& msg);
    // An HTML error page with 502, as a failing proxy in front of the service sends.
    static ScriptedReply NonJson();
    static ScriptedReply Raw(int httpStatus, std::string contentType, std::string body);
    // Reads the request, answers nothing for ms, then closes without a reply.
    static ScriptedReply Stall(std::chrono::milliseconds ms);
    // Closes the connection right after reading the request.
    static ScriptedReply Drop();
    // A valid success reply of about the given size, its "data" a long text.
    static ScriptedReply Oversize(size_t bytes);
    // Announces a body of `announced` bytes and sends `sent` of them, `head` first and then
    // filler (`filler` over and over), a chunk at a time (a gigabyte is never held); then
    // holds the connection for `hold` and closes it.
    static ScriptedReply Stream(int httpStatus, std::string contentType, std::string head, uint64_t announced,
                                uint64_t sent, std::chrono::milliseconds hold = std::chrono::milliseconds(0));
    // Sends `head`, then filler as fast as the client takes it, until `sent` bytes or until the
    // client goes; the header names no length: the body is chunked, or ends with the connection.
    static ScriptedReply Unannounced(int httpStatus, std::string contentType, std::string head,
                                     Framing framing, uint64_t sent = UINT64_MAX);
};

}  // namespace testbed
