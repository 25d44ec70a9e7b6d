/*
 * Runs the test bed's web service. WebApi owns one Impl, which holds fresh deployment keys, a test
 * CA, the data Store, scripted replies, a request log, an HTTP server and a push server. Start
 * opens one listener per non-push host, and Decide answers each request: size limit, endpoint
 * lookup, auth check, scripted override, method check, auth refusal, required fields, then the
 * endpoint's handler. Every request and its HTTP status go into the log. WriteDeploymentFile turns
 * the running bases, the keys and the options into the JSON plus CA file that clients load. The
 * remaining methods pass settings to the Store or trigger pushes.
 */
#include "testbed/WebApi.h"

#include <rapidjson/ostreamwrapper.h>
#include <rapidjson/prettywriter.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "Endpoints.h"
#include "Hosts.h"
#include "HttpServer.h"
#include "RequestLog.h"
#include "ScriptBook.h"
#include "Store.h"

namespace testbed {
namespace {

constexpr int kNetworkThreads = 2;

// Returns null for a name that no host in AllHosts uses.
const HostInfo* FindHost(std::string_view name) {
    for (const HostInfo& host : AllHosts()) {
        if (host.name == name) return &host;
    }
    return nullptr;
}

ScriptedReply HtmlPage(int httpStatus, const std::string& reason) {
    const std::string title = std::to_string(httpStatus) + " " + reason;
    return ScriptedReply::Raw(httpStatus, "text/html; charset=utf-8",
                              "<html>\r\n<head><title>" + title +
                                  "</title></head>\r\n<body>\r\n<center><h1>" + title +
                                  "</h1></center>\r\n</body>\r\n</html>\r\n");
}

// With repeated fields the last value wins, e.g. op_type=a&op_type=b gives "b". A missing field
// gives "".
std::string LastField(const FormFields& form, std::string_view name) {
    std::string value;
    for (const auto& field : form) {
        if (field.first == name) value = field.second;
    }
    return value;
}

// Counts a field as present even when its value is empty.
bool HasField(const FormFields& form, std::string_view name) {
    for (const auto& field : form) {
        if (field.first == name) return true;
    }
    return false;
}

}  // namespace

struct WebApi::Impl {
    // Each WebApi gets keys generated at construction, so two instances never share signing keys.
    const DeploymentKeys keys = DeploymentKeys::Generate();
    const TestCa ca;
    Store store;
    ScriptBook scripts;
    RequestLog log;
    std::map<std::string, std::string, std::less<>> bases;  // HTTP host name -> base
    std::unique_ptr<HttpServer> server;
    // The push server logs in a socket by its token: the Store maps it to a user, and an unknown
    // token is refused with nullopt.
    PushServer push{ca, keys.pushPassPhrase, [this](const std::string& token) -> std::optional<std::string> {
                        const std::optional<TestUser> user = store.UserOfWssToken(token);
                        if (!user) return std::nullopt;
                        return user->name;
                    }};

    // Every request is logged, including scripted and refused ones. replyStatus stays 0 for
    // replies that are not of kind Answer.
    ScriptedReply Answer(RecordedRequest& request, bool bodyTooLarge) {
        ScriptedReply reply = Decide(request, bodyTooLarge);
        request.replyStatus = reply.kind == ScriptedReply::Kind::Answer ? reply.httpStatus : 0;
        log.Add(request);
        return reply;
    }

    ScriptedReply Decide(RecordedRequest& request, bool bodyTooLarge) {
        if (bodyTooLarge) return HtmlPage(413, "Request Entity Too Large");
        // The endpoint depends on the path, the roles of the host the request was sent to, and the
        // last op_type field.
        const Endpoint* endpoint =
            FindEndpoint(request.path, FindHost(request.host)->roles, LastField(request.form, "op_type"));
        // The verdict is computed before scripts are consulted, so even a scripted reply is logged
        // with its auth verdict.
        if (endpoint) request.authVerdict = AuthVerdict(endpoint->auth, request.form, keys);
        // A script answers even for a path the service does not serve, so clients can be
        // tried against endpoints before the test bed implements them.
        if (auto scripted = scripts.Take(request.path)) return *scripted;

        if (!endpoint) return HtmlPage(404, "Not Found");
        // A known path with the wrong method gets 405 with an Allow header naming the only method
        // the endpoint takes.
        if (request.method != endpoint->method) {
            ScriptedReply reply = HtmlPage(405, "Not Allowed");
            reply.headers.emplace_back("Allow", endpoint->method);
            return reply;
        }
        // Only "missing" and "bad" are refused; any other verdict goes on to the field checks.
        if (request.authVerdict == "missing" || request.authVerdict == "bad") {
            return ScriptedReply::Refuse(1001, "签名验证失败");
        }
        // The first required field that is absent ends the request with refusal 1002; fields that
        // are present but empty pass.
        for (std::string_view name : endpoint->required) {
            if (!HasField(request.form, name)) return ScriptedReply::Refuse(1002, "参数错误");
        }
        return endpoint->handler(Call{request, keys, store});
    }
};

// The Store's connection keeps a pointer to this push server, so pushes from queue handling go out
// through it.
WebApi::WebApi() : impl_(std::make_unique<Impl>()) { impl_->store.Connection().UsePushServer(&impl_->push); }

WebApi::~WebApi() { Stop(); }

void WebApi::Start() {
    // Stopping first lets Start be called again and replaces any earlier server and bases.
    Stop();
    auto server = std::make_unique<HttpServer>(
        impl_->ca, [impl = impl_.get()](RecordedRequest& request, bool bodyTooLarge) {
            return impl->Answer(request, bodyTooLarge);
        });
    impl_->bases.clear();
    for (const HostInfo& host : AllHosts()) {
        // Push hosts are served by the PushServer, not by the HTTP server, so they get no listener
        // or base here.
        if (host.roles & kPush) continue;
        const uint16_t port = server->Listen(std::string(host.name), host.tls);
        impl_->bases.emplace(host.name,
                             (host.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port));
    }
    server->Start(kNetworkThreads);
    // The server is stored only after it has started, so a failure while listening leaves
    // impl_->server as it was after Stop.
    impl_->server = std::move(server);
    impl_->push.Start();
}

void WebApi::Stop() {
    // Queues and push are stopped on every call; the HTTP part is skipped when no server is
    // running.
    impl_->store.Connection().StopQueues();
    impl_->push.Stop();
    if (!impl_->server) return;
    impl_->server->Stop();
    impl_->server.reset();
    // With no bases left, BaseOf throws logic_error until the next Start.
    impl_->bases.clear();
}

std::string WebApi::BaseOf(const std::string& hostName) const {
    const HostInfo* host = FindHost(hostName);
    // Unknown names and push hosts throw invalid_argument; a known HTTP host while stopped throws
    // logic_error.
    if (!host || (host->roles & kPush)) throw std::invalid_argument("not an HTTP host: " + hostName);
    const auto found = impl_->bases.find(hostName);
    if (found == impl_->bases.end()) throw std::logic_error("the web API is not running");
    return found->second;
}

const DeploymentKeys& WebApi::Keys() const { return impl_->keys; }

const TestCa& WebApi::Ca() const { return impl_->ca; }

std::string WebApi::WriteDeploymentFile(const std::string& folder, const DeploymentOptions& options) const {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    // The CA is written beside the JSON, which refers to it by the relative name "ca.pem".
    impl_->ca.WriteCaFile((fs::path(folder) / "ca.pem").string());

    const std::string path = (fs::path(folder) / "deployment.json").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    rapidjson::OStreamWrapper stream(out);
    rapidjson::PrettyWriter<rapidjson::OStreamWrapper> json(stream);
    json.StartObject();

    json.Key("hosts");
    json.StartObject();
    for (const HostInfo& host : AllHosts()) {
        const std::string name(host.name);
        const auto overridden = options.baseOverrides.find(name);
        json.Key(name);
        // An override replaces the host's base even for push hosts. Any host without an override
        // calls BaseOf or push Base, so the service must be running.
        if (overridden != options.baseOverrides.end()) {
            json.String(overridden->second);
        } else {
            json.String((host.roles & kPush) ? impl_->push.Base() : BaseOf(name));
        }
    }
    json.EndObject();

    const DeploymentKeys& keys = impl_->keys;
    json.Key("keys");
    json.StartObject();
    // Each key is written under the name listed with it, taken from the DeploymentKeys member at
    // the same position.
    for (const auto& [name, value] : {std::pair{"signing", &keys.signing},
                                      {"statistics", &keys.statistics},
                                      {"pushPassPhrase", &keys.pushPassPhrase},
                                      {"request", &keys.request},
                                      {"reply", &keys.reply},
                                      {"userServiceStatus", &keys.userServiceStatus},
                                      {"idKeeperPassPhrase", &keys.idKeeperPassPhrase},
                                      {"idKeeperAppKey", &keys.idKeeperAppKey},
                                      {"webLoginSuffix", &keys.webLoginSuffix},
                                      {"updateSecret", &keys.updateSecret}}) {
        json.Key(name);
        json.String(*value);
    }
    json.EndObject();

    // The front end's own values: the test bed's partner and app key, fresh key texts.
    json.Key("clientShell");
    json.StartObject();
    // catalogueHost calls BaseOf without checking overrides, so this section needs the web API
    // running even when every host is overridden.
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"appKey", kDefaultAppKey},
                                      {"partnerCode", kDefaultPartner},
                                      {"channelKey", keys.channelKey},
                                      {"passwordKey", keys.passwordKey},
                                      {"repairKey", keys.repairKey},
                                      {"catalogueHost", BaseOf("catalogue")}}) {
        json.Key(name);
        json.String(value);
    }
    if (!options.frontPage.empty()) {
        json.Key("frontPage");
        json.String(options.frontPage);
    }
    const DeploymentOptions::ClientShellUpdate& update = options.update;
    // A port of 0 leaves out all update settings. updaterFolder and updateReplyMs are added only
    // when they are set, i.e. non-empty or non-zero.
    if (update.port != 0) {
        json.Key("updateHost");
        json.String(update.host);
        json.Key("updatePort");
        json.Int(update.port);
        json.Key("updateKey");
        json.String(update.key);
        if (!update.updaterFolder.empty()) {
            json.Key("updaterFolder");
            json.String(update.updaterFolder);
        }
        if (update.replyMs != 0) {
            json.Key("updateReplyMs");
            json.Int(update.replyMs);
        }
    }
    // Extra values are written last, after the fixed entries, and their names are not checked
    // against names already written.
    for (const auto& [name, value] : options.clientShellValues) {
        json.Key(name);
        json.String(value);
    }
    json.EndObject();

    json.Key("tls");
    json.StartObject();
    json.Key("caFile");
    json.String("ca.pem");
    json.EndObject();

    json.Key("timeouts");
    json.StartObject();
    json.Key("connectMs");
    json.Int(options.connectMs);
    json.Key("transferMs");
    json.Int(options.transferMs);
    json.Key("dnsCacheSeconds");
    json.Int(options.dnsCacheSeconds);
    json.EndObject();

    json.Key("limits");
    json.StartObject();
    json.Key("maxReplyBytes");
    json.Uint64(options.maxReplyBytes);
    json.EndObject();

    // The output is closed and checked at the end, so an error while opening or writing throws
    // instead of returning the path.
    json.EndObject();
    out << '\n';
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

void WebApi::RegisterPartner(const std::string& partner, const std::string& appKey) {
    impl_->store.RegisterPartner(partner, appKey);
}

void WebApi::AddUser(const TestUser& user) { impl_->store.AddUser(user); }

std::optional<TestUser> WebApi::User(const std::string& name) const { return impl_->store.User(name); }

void WebApi::SetDataCentres(std::vector<DataCentreModule> modules) {
    impl_->store.SetDataCentres(std::move(modules));
}

void WebApi::SetDataCentreExtra(const DataCentreExtra& extra) { impl_->store.SetExtra(extra); }

std::optional<IdcSubmission> WebApi::LastSubmission(const std::string& user) const {
    return impl_->store.LastSubmission(user);
}

std::optional<DelaySubmission> WebApi::LastDelayList(const std::string& user) const {
    return impl_->store.LastDelayList(user);
}

void WebApi::SetCatalogue(Catalogue catalogue) { impl_->store.SetCatalogue(std::move(catalogue)); }

Catalogue WebApi::CurrentCatalogue() const { return impl_->store.CurrentCatalogue(); }

void WebApi::ResetStore() { impl_->store.Reset(); }

void WebApi::SetAccountStatus(const std::string& user, int status, const std::string& msg) {
    impl_->store.Connection().SetAccountStatus(user, status, msg);
}

void WebApi::SetConnectPlan(const std::string& user, const std::string& productCode, ConnectPlan plan) {
    impl_->store.Connection().SetPlan(user, productCode, std::move(plan));
}

void WebApi::SetInOtherQueue(const std::string& user, bool waiting) {
    impl_->store.Connection().SetInOtherQueue(user, waiting);
}

void WebApi::SetQueuePlan(const std::string& user, QueuePlan plan) {
    impl_->store.Connection().SetQueuePlan(user, std::move(plan));
}

void WebApi::StepQueue(const std::string& user) { impl_->store.Connection().StepQueue(user); }

void WebApi::SetMachineFiller(std::function<void(Machine&)> fill) {
    impl_->store.Connection().SetMachineFiller(std::move(fill));
}

ConnectionRecord WebApi::Connections(const std::string& user) const { return impl_->store.Connection().Record(user); }

void WebApi::ExpireMachines(const std::string& user) { impl_->store.Connection().ExpireMachines(user); }

void WebApi::SetMachineExitTexts(const MachineExitTexts& texts) { impl_->store.MachineExit().SetTexts(texts); }

Machine WebApi::HandOutMachine(const std::string& user, const std::string& productCode) {
    return impl_->store.Connection().HandOut(user, productCode);
}

void WebApi::SetUserSettings(const std::string& user, const UserSettings& settings) {
    impl_->store.Settings().Set(user, settings);
}

UserSettings WebApi::Settings(const std::string& user) const { return impl_->store.Settings().Of(user); }

std::vector<ChargeOrder> WebApi::Orders() const { return impl_->store.Charging().Orders(); }

namespace {

// A paid order adds its tier's credit to the user's balance ("ext"), or the amount itself for
// an amount no tier lists; an order of at least the membership tier's price makes the user a
// member.
void CreditOrder(Store& store, const ChargeOrder& order) {
    // For example, a tier with pay_money 50 and recharge_num 48 credits 48 for a 50 order, while
    // an amount of 30 that no tier lists credits 30. A balance of "100" then becomes "148", and
    // text that atoi cannot read counts as 0.
    int credit = order.money;
    std::optional<int> memberPrice;
    for (const RechargeTier& tier : store.Usage().Tiers()) {
        if (tier.pay_money == order.money) credit = tier.recharge_num;
        // The membership price comes from the first tier, in list order, that has be_vip set to 1.
        if (tier.be_vip == 1 && !memberPrice) memberPrice = tier.pay_money;
    }
    store.UpdateUser(order.user, [&](TestUser& user) {
        user.profile.ext = std::to_string(std::atoi(user.profile.ext.c_str()) + credit);
        if (memberPrice && order.money >= *memberPrice) user.profile.preSell = 1;
    });
}

}  // namespace

bool WebApi::PayOrder(const std::string& paycode) {
    bool newlyPaid = false;
    // The Store reports through newlyPaid whether this call changed the order to paid.
    const std::optional<ChargeOrder> order = impl_->store.Charging().Pay(paycode, &newlyPaid);
    // An unknown paycode returns false.
    if (!order) return false;
    // Credit is applied only when the order becomes paid now, so paying the same code twice
    // credits it once.
    if (newlyPaid) CreditOrder(impl_->store, *order);
    return true;
}

void WebApi::SetGift(const std::string& user, std::optional<GiftOffer> gift) {
    impl_->store.Charging().SetGift(user, std::move(gift));
}

void WebApi::SetUsageFigures(const std::string& cid, const UsageFigures& figures) {
    impl_->store.Usage().SetFigures(cid, figures);
}

std::vector<ShutdownSchedule> WebApi::Schedules(const std::string& user) const {
    std::vector<ShutdownSchedule> schedules;
    // Only machines currently in the user's handedOut list are checked, and machines without a
    // schedule are skipped.
    for (const Machine& machine : impl_->store.Connection().Record(user).handedOut) {
        if (auto schedule = impl_->store.Usage().ScheduleOf(machine.cid)) schedules.push_back(*schedule);
    }
    return schedules;
}

void WebApi::SetRechargeTiers(std::vector<RechargeTier> tiers) { impl_->store.Usage().SetTiers(std::move(tiers)); }

void WebApi::ServePicturesFrom(std::function<std::string(const std::string&)> locate) {
    impl_->store.ServePicturesFrom(std::move(locate));
}

void WebApi::SetServiceStatus(const std::string& user, const std::string& productCode,
                              std::vector<ServiceStatusEntry> entries) {
    impl_->store.Usage().SetStatus(user, productCode, std::move(entries));
}

void WebApi::SetLatestClient(const LatestClient& latest) { impl_->store.Usage().SetLatest(latest); }

std::optional<SentSms> WebApi::LastSms(const std::string& mobile) const {
    return impl_->store.Mobile().LastSms(mobile);
}

void WebApi::BindOpenAccount(const std::string& unionId, const std::string& user) {
    impl_->store.Mobile().BindOpenAccount(unionId, user);
}

std::vector<FeedbackReport> WebApi::FeedbackReports() const { return impl_->store.Mobile().Reports(); }

void WebApi::AddPartnerAccount(const PartnerAccount& account) { impl_->store.Partners().Add(account); }

PartnerRecord WebApi::PartnerActivity(const std::string& account) const {
    return impl_->store.Partners().Activity(account);
}

void WebApi::SetConnectStatus(const std::string& user, int status, const std::string& msg) {
    impl_->store.Partners().SetConnectStatus(user, status, msg);
}

void WebApi::SetUseTime(const std::string& user, int seconds) { impl_->store.Partners().SetUseTime(user, seconds); }

std::optional<int> WebApi::PushMachineReady(const std::string& user, const std::string& productCode,
                                            const std::string& kind) {
    // The machine is made ready first, so the push carries its product_vip and login_name.
    const Machine machine = impl_->store.Connection().MakeReady(user, productCode);
    ServerReadyPush ready;
    ready.uname = user;
    ready.product_vip = machine.product_vip;
    ready.login_name = machine.login_name;
    ready.productcode = productCode;
    return impl_->push.Push(user, pushes::ServerReady(ready, kind));
}

std::optional<int> WebApi::PushRestartFinished(const std::string& user, const std::string& productCode) {
    // The machine comes from HandOut, and every field the push needs is copied from it.
    const Machine m = impl_->store.Connection().HandOut(user, productCode);
    RestartedMachine restarted;
    restarted.cid = m.cid;
    restarted.c_type = m.c_type;
    restarted.ip = m.ip;
    restarted.pwd = m.pwd;
    restarted.login_name = m.login_name;
    restarted.etime = m.etime;
    restarted.session_key = m.session_key;
    restarted.innerip = m.innerip;
    restarted.rdpport = m.rdpport;
    restarted.productcode = productCode;
    restarted.audioport = m.audioport;
    restarted.videoport = m.videoport;
    restarted.centport = m.centport;
    restarted.product_vip = m.product_vip;
    restarted.speed_port = m.speed_port;
    restarted.cursorport = m.cursorport;
    restarted.operport = m.operport;
    restarted.tcpcentport = m.tcpcentport;
    restarted.tcpvideoport = m.tcpvideoport;
    restarted.toolport = m.toolport;
    restarted.pcode = m.pcode;
    return impl_->push.Push(user, pushes::RestartFinished(restarted));
}

std::optional<int> WebApi::PushFreeResource(const std::string& user, const FreeResourceOffer& offer) {
    // The offer is kept in the Store before the push goes out, so a request that follows the push
    // can find it.
    impl_->store.Connection().KeepOffer(user, offer);
    return impl_->push.Push(user, pushes::FreeResource(offer));
}

void WebApi::Script(const std::string& path, ScriptedReply reply, int times) {
    impl_->scripts.Add(path, std::move(reply), times);
}

void WebApi::ClearScripts() { impl_->scripts.Clear(); }

// Ends stalls only on the server that Start created.
void WebApi::EndStalls() { impl_->server->EndStalls(); }

std::vector<RecordedRequest> WebApi::Requests() const { return impl_->log.All(); }

std::vector<RecordedRequest> WebApi::RequestsTo(const std::string& path) const { return impl_->log.To(path); }

std::optional<RecordedRequest> WebApi::WaitForRequest(const std::string& path,
                                                      std::chrono::milliseconds timeout, size_t index) const {
    return impl_->log.WaitFor(path, timeout, index);
}

void WebApi::ClearRecord() {
    // Clears the HTTP request log and the push server's record together.
    impl_->log.Clear();
    impl_->push.ClearRecord();
}

PushServer& WebApi::Push() { return impl_->push; }

}  // namespace testbed
