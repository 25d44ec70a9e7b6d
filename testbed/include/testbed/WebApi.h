#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testbed/DeploymentKeys.h"
#include "testbed/PushServer.h"
#include "testbed/TestCa.h"
#include "testbed/WebApiRecords.h"

namespace testbed {

struct DeploymentOptions {
    int connectMs = 5000;
    int transferMs = 5000;
    int dnsCacheSeconds = 5;
    uint64_t maxReplyBytes = 8388608;
    // Replaces the base written for a host name, e.g. {"testOpen", "http://127.0.0.1:1"}.
    // Push hosts default to the test bed's push server.
    std::map<std::string, std::string> baseOverrides;
    // The front end's home page (clientShell.frontPage); empty: not written.
    std::string frontPage;
    // The front end's update values (clientShell.update*, updaterFolder); written when the
    // port is set.
    struct ClientShellUpdate {
        std::string host = "127.0.0.1";
        int port = 0;
        std::string key;            // Base64 of the Ed25519 public key
        std::string updaterFolder;  // empty: not written
        int replyMs = 0;            // 0: not written
    } update;
    // More of the front end's own values (clientShell), e.g. OpenPlatforms::DeploymentValues().
    std::vector<std::pair<std::string, std::string>> clientShellValues;
};

// The service's web API on 127.0.0.1: one listener per HTTP host of the deployment,
// signatures checked with this instance's keys, scriptable replies and a record of every
// request. Thread-safe, but Start and Stop must not race with other calls.
class WebApi {
  public:
    WebApi();
    ~WebApi();
    WebApi(const WebApi&) = delete;
    WebApi& operator=(const WebApi&) = delete;

    // Listens on fresh ephemeral ports at every start.
    void Start();
    // Closes listeners and connections, cuts stalls short and joins the threads.
    void Stop();

    // "http://127.0.0.1:PORT" or, for testWap, "https://127.0.0.1:PORT". Throws
    // std::invalid_argument for a name that is not an HTTP host, std::logic_error while stopped.
    std::string BaseOf(const std::string& hostName) const;
    const DeploymentKeys& Keys() const;
    const TestCa& Ca() const;
    // Writes ca.pem and deployment.json into the folder (created if missing); returns the
    // json file's path.
    std::string WriteDeploymentFile(const std::string& folder, const DeploymentOptions& options = {}) const;

    void RegisterPartner(const std::string& partner, const std::string& appKey);

    // The service's data: users, data centres (none at first: the probe servers they point
    // at are started by tests), the list's extra, and what was submitted. ResetStore brings
    // back the data of a fresh test bed.
    void AddUser(const TestUser& user);  // replaces a user of the same name
    std::optional<TestUser> User(const std::string& name) const;
    void SetDataCentres(std::vector<DataCentreModule> modules);
    void SetDataCentreExtra(const DataCentreExtra& extra);
    // The last speed-test submission under that user name ("" for an anonymous one).
    std::optional<IdcSubmission> LastSubmission(const std::string& user) const;
    std::optional<DelaySubmission> LastDelayList(const std::string& user) const;
    // A fresh test bed has a small catalogue of its own (a few modules, products and banners,
    // and the default user's often-used products); tests replace or edit it.
    void SetCatalogue(Catalogue catalogue);
    Catalogue CurrentCatalogue() const;
    void ResetStore();

    // The connection service. A user may connect (account status 100) with every product,
    // answered by ConnectPlan{} until a plan is set; statuses 102, 103 and others refuse.
    void SetAccountStatus(const std::string& user, int status, const std::string& msg = "");
    void SetConnectPlan(const std::string& user, const std::string& productCode, ConnectPlan plan);
    // While set, joining a queue is refused with status 103 until the user leaves the queue.
    void SetInOtherQueue(const std::string& user, bool waiting);
    void SetQueuePlan(const std::string& user, QueuePlan plan);
    // Lets the user's stepped queue send its next push.
    void StepQueue(const std::string& user);
    ConnectionRecord Connections(const std::string& user) const;
    // The user's machines ran out: none is listed in use any more (handedOut is emptied).
    void ExpireMachines(const std::string& user);
    // A machine handed out to the user at once, as a connection would.
    Machine HandOutMachine(const std::string& user, const std::string& productCode);

    // Usage figures of one machine ("" for every machine without figures of its own); the
    // shut-downs scheduled for the user's machines; the recharge tiers (a fresh test bed has a
    // few); the user's status entries for a product (unset: derived from the machines still in
    // use, one entry); the latest client of the update check.
    void SetUsageFigures(const std::string& cid, const UsageFigures& figures);
    std::vector<ShutdownSchedule> Schedules(const std::string& user) const;
    void SetRechargeTiers(std::vector<RechargeTier> tiers);
    void SetServiceStatus(const std::string& user, const std::string& productCode,
                          std::vector<ServiceStatusEntry> entries);
    void SetLatestClient(const LatestClient& latest);
    // The service's pictures (addresses on kPictureHost: banners, the tiers' corner icons, the
    // users' pictures) as a client is handed them: `locate` turns each into the address of a
    // picture host that serves it, e.g. ImageHost::UrlOf. Unset, they are handed out as they
    // are. ResetStore keeps it.
    void ServePicturesFrom(std::function<std::string(const std::string&)> locate);
    // Partner hosts: the accounts the partner sign-in exchanges (the service user must exist,
    // and have a phone number to pass the mobile check), what the partner API did for one,
    // the status connect_status answers for a user (100 until set) and the usage time
    // getUserUseTime reports (0 until set). ResetStore forgets them.
    void AddPartnerAccount(const PartnerAccount& account);
    PartnerRecord PartnerActivity(const std::string& account) const;
    void SetConnectStatus(const std::string& user, int status, const std::string& msg = "");
    void SetUseTime(const std::string& user, int seconds);
    // The texts and figures of the log-out and system-reset questions; ResetStore restores them.
    void SetMachineExitTexts(const MachineExitTexts& texts);
    // Runs on every machine handed out after its defaults are made (ports, session key...), so
    // it can be pointed at a simulated remote machine; an empty function keeps the defaults.
    // ResetStore keeps it.
    void SetMachineFiller(std::function<void(Machine&)> fill);
    // Pushes on demand, each setting up what the client's answer to it asks for. The push's
    // id, or nothing when the user has no open push channel. The notices need nothing of the
    // service: Push().Push(user, pushes::DeductFailed(txt)) and the like.
    std::optional<int> PushMachineReady(const std::string& user, const std::string& productCode,
                                        const std::string& kind = "server_is_ready");
    std::optional<int> PushRestartFinished(const std::string& user, const std::string& productCode);
    std::optional<int> PushFreeResource(const std::string& user, const FreeResourceOffer& offer);

    // The users' stored settings (defaults until set); recharge orders, unpaid until PayOrder
    // (false for an unknown pay code), a paid order's tier's recharge_num (or its money, for an
    // amount no tier lists) added to the user's balance ("ext", which the user's machines report
    // too), and an order of at least the be_vip tier's price making the user a member
    // ("preSell"), each once per order; the gift a user qualifies for (none: no gift).
    void SetUserSettings(const std::string& user, const UserSettings& settings);
    UserSettings Settings(const std::string& user) const;
    std::vector<ChargeOrder> Orders() const;
    bool PayOrder(const std::string& paycode);
    void SetGift(const std::string& user, std::optional<GiftOffer> gift);

    // SMS codes and open-platform accounts: the code last sent to a phone number (none when
    // none was, or it was used), and the user a WeChat/QQ union id signs in as.
    std::optional<SentSms> LastSms(const std::string& mobile) const;
    void BindOpenAccount(const std::string& unionId, const std::string& user);
    // The problem reports accepted, in order.
    std::vector<FeedbackReport> FeedbackReports() const;

    // Answers requests to path with reply instead of the endpoint, on every host. With
    // times -1 until ClearScripts (a later such script replaces it); otherwise for the next
    // `times` requests, which come first and in the order scripted. The path kEveryPath
    // scripts every path that has no script of its own.
    void Script(const std::string& path, ScriptedReply reply, int times = -1);
    void ClearScripts();
    // Ends the stalls under way now: each connection closes without a reply, as at its time.
    void EndStalls();

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
    // Waits for the index-th request to path (counted from the last ClearRecord).
    std::optional<RecordedRequest> WaitForRequest(const std::string& path, std::chrono::milliseconds timeout,
                                                  size_t index = 0) const;
    void ClearRecord();

    // The push server, started and stopped with the web API; ClearRecord clears its record too.
    PushServer& Push();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testbed
