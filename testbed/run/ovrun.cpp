// The main job: starts the test bed, points the client's deliverables at it, runs what is
// built so far the way the front end would, and prints what happened on both sides. It takes
// its roads one after the other, or with --road <name> one alone (the suite runs each so, side by
// side). What the run leaves (screenshots, the per-user data with every log, the deployment file,
// what CoreLink and the programs it starts print) stays in run-output/<date-time> (with the
// road's name when one runs alone) beside the folder of this binary (build/run-output/...), or
// in the new or empty folder given with --output.
// With --serve it drives nothing: it keeps the test bed up for a person until Ctrl+C.
#include <X11/keysym.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ClientShellRoad.h"
#include "DataCentreRoad.h"
#include "HomePageRoad.h"
#include "OverlayRoad.h"
#include "ProbeSteps.h"
#include "Report.h"
#include "Serve.h"
#include "SignInRoad.h"
#include "corelink.h"
#include "platform/Process.h"
#include "protocol/PlayerPipeMessage.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/MachineAudio.h"
#include "testbed/MachineCursor.h"
#include "testbed/MachineDelayService.h"
#include "testbed/MachineInput.h"
#include "testbed/MachineToolPort.h"
#include "testbed/ProbeServer.h"
#include "testbed/PushServer.h"
#include "testbed/RemoteMachine.h"
#include "testbed/WebApi.h"

namespace {

using testbed::Eventually;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Check;
using ovrun::kMoment;
using ovrun::kMomentMs;
using ovrun::kWhile;
using ovrun::Print;
using ovrun::Step;

// A new folder for the run's output: `given` (created, and refused unless empty, so nothing of
// an earlier run is counted as this one's), or a dated one in run-output/ beside the folder of
// this binary, named after the `road` when one runs alone. Owner-only: it holds the test bed's
// keys.
std::optional<fs::path> MakeOutputFolder(const std::string& given, const std::string& road) {
    std::error_code error;
    fs::path folder;
    if (!given.empty()) {
        folder = fs::absolute(given, error);
        fs::create_directories(folder, error);
        if (error || !fs::is_empty(folder, error)) return std::nullopt;
    } else {
        const fs::path binaries = platform::ModuleDirectory(reinterpret_cast<const void*>(&MakeOutputFolder));
        const fs::path parent = binaries.parent_path() / "run-output";
        fs::create_directories(parent, error);
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        const std::string name = road.empty() ? std::string(stamp) : std::string(stamp) + "-" + road;
        for (int n = 1;; ++n) {
            folder = parent / (n == 1 ? name : name + "-" + std::to_string(n));
            if (fs::create_directory(folder, error)) break;
            if (error || n == 99) return std::nullopt;
        }
    }
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    return error ? std::nullopt : std::optional<fs::path>(folder);
}

std::atomic<int> g_queueOrderEvents{0};
std::atomic<int> g_statisticsEvents{0};
std::mutex g_sampleMutex;
protocol::PsTrackData g_lastSample;
std::atomic<int> g_queueReadyAnswer{1};  // 0 takes the machine the queue offers

int OnEvent(int code, const void* data, int length, int value1, int value2) {
    if (code == EVENT_CODE_STATISTICS) {  // twice a second while a player runs: counted, the last kept
        std::array<uint8_t, protocol::kPsTrackDataSize> bytes{};
        if (data && length == static_cast<int>(bytes.size())) {
            std::memcpy(bytes.data(), data, bytes.size());
            std::lock_guard<std::mutex> lock(g_sampleMutex);
            g_lastSample = protocol::DecodePsTrackData(bytes);
        }
        ++g_statisticsEvents;
        return 0;
    }
    Print("   event %d (length %d, values %d %d)\n", code, length, value1, value2);
    if (code == EVENT_CODE_QUEUE_PLACE) ++g_queueOrderEvents;
    if (code == EVENT_CODE_QUEUE_READY) return g_queueReadyAnswer;
    if (code == EVENT_CODE_CONFIRM_LOGOUT) {
        Print("   asked to confirm the log-out: %.*s -> yes\n", length, static_cast<const char*>(data));
        return 0;
    }
    return 1;
}

void OnUrl(const char* url) { Print("   open URL %s\n", url); }

std::string LastErrorText() {
    int category = 0, code = 0;
    char message[1024] = {};
    OVGetLastError(&category, &code, message, sizeof message);
    return "(" + std::to_string(category) + ", " + std::to_string(code) + ", \"" + message + "\")";
}

// Signatures are shown cut short: enough to tell them apart, not to reuse them.
std::string Shown(const std::string& name, const std::string& value) {
    if (name == "auth" || name == "token") return value.substr(0, 8) + "...";
    return value;
}

void PrintRequest(const testbed::RecordedRequest& r) {
    Print("   %s %s%s on host %s, signature %s, answered %d\n", r.method.c_str(), r.tls ? "(TLS) " : "",
          r.path.c_str(), r.host.c_str(), r.authVerdict.c_str(), r.replyStatus);
    for (const auto& [name, value] : r.form)
        Print("     %-12s = %s\n", name.c_str(), Shown(name, value).c_str());
}

std::string ReadAll(const fs::path& folder) {
    std::string all;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// CoreLink's own threads report in its log; wait until the given line count is reached.
bool WaitForLogLines(const fs::path& folder, const std::string& needle, size_t count,
                     std::chrono::milliseconds timeout = kMoment) {
    return Eventually([&] { return Occurrences(ReadAll(folder), needle) >= count; }, timeout);
}

void PrintLog(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        Print("   log file %s\n", entry.path().c_str());
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) Print("     %s\n", line.c_str());
    }
}


// The data centres: probe servers on loopback with known round trips (one never answers),
// listed by the test bed, then measured by CoreLink's speed test.
void ShowDataCentres(testbed::WebApi& api, const std::string& token) {
    Step("data centres: list and speed test");
    const std::vector<std::chrono::milliseconds> roundTrips = {8ms, 24ms, 50ms, 90ms, 170ms, 0ms};
    testbed::ProbeFarm farm(roundTrips);
    farm.Server(5).SetBehaviour(testbed::ProbeServer::Behaviour::SilentConnect);
    const char* titles[] = {"华东一区", "华北一区", "华南一区", "西南一区", "海外一区", "维护中"};
    testbed::DataCentreModule standard, large;
    standard.resid = "3";
    standard.name = "标准型";
    standard.config_desc = "4核8G";
    large.resid = "5";
    large.name = "高配型";
    large.config_desc = "8核16G";
    for (size_t i = 0; i < roundTrips.size(); ++i) {
        (i % 2 == 0 ? standard : large).entries.push_back(
            testbed::ProbedCentre(std::to_string(i + 1), titles[i], farm.Ports()[i]));
    }
    standard.entries.push_back(large.entries.front());  // one centre offers both modules
    api.SetDataCentres({standard, large});

    const char* text = nullptr;
    unsigned int length = 0;
    int result = GetIDCList2(token.c_str(), &text, &length, "");
    Check(result == 0, "GetIDCList2");
    rapidjson::Document list;
    if (result == 0) list.Parse(text, length);
    if (list.IsObject() && list["data"].IsArray()) {
        for (const auto& module : list["data"].GetArray()) {
            Print("   module %s %s (%s):", module["resid"].GetString(), module["name"].GetString(),
                  module["config_desc"].GetString());
            for (const auto& centre : module["idc_list"].GetArray()) {
                Print(" %s %s;", centre["id"].GetString(), centre["title"].GetString());
            }
            Print("\n");
        }
    }

    Print("   measuring %zu data centres (set round trips 8, 24, 50, 90, 170 ms; centre 6 silent)...\n",
          roundTrips.size());
    const auto started = std::chrono::steady_clock::now();
    result = IdcSpeedTest2(token.c_str(), &text, &length);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    Check(result == 0, "IdcSpeedTest2");
    rapidjson::Document results;
    if (result == 0) results.Parse(text, length);
    size_t measured = 0;
    if (results.IsArray()) {
        measured = results.Size();
        Print("   %-4s %-8s %9s %8s %6s   (in %lld ms)\n", "id", "module", "delay ms", "jitter %", "grade",
              static_cast<long long>(took.count()));
        for (const auto& r : results.GetArray()) {
            Print("   %-4s %-8s %9d %8d %6d\n", r["id"].GetString(), r["resid"].GetString(),
                  r["delay"].GetInt(), r["netFluctuate"].GetInt(), r["level"].GetInt());
        }
    }
    Check(measured == roundTrips.size() - 1, "every answering centre measured, the silent one given up");
    const auto submitted = api.WaitForRequest("/api/index.php/user/list_detail_idc_submit", kMoment);
    Check(submitted.has_value() && submitted->authVerdict == "ok", "results submitted to the service");
}


// The catalogue exports print a summary of their JSON: the first names of each list.
void ShowList(const char* title, int result, const char* text, unsigned int length, const char* list,
              const char* name) {
    rapidjson::Document json;
    if (result == 0) json.Parse(text, length);
    Print("   %s -> %d", title, result);
    if (json.IsObject() && json.HasMember(list) && json[list].IsArray()) {
        Print(", %u entries:", json[list].Size());
        for (const auto& item : json[list].GetArray()) {
            if (item.IsObject() && item.HasMember(name) && item[name].IsString()) {
                Print(" %s;", item[name].GetString());
            }
        }
    }
    Print("\n");
    Check(result == 0, title);
}

// Sign-in as the front end does it (the typed password through CodeString), the user's
// details, the catalogue, and the push channel the sign-in opened.
void ShowSignInCatalogueAndPush(testbed::WebApi& api, const std::string& token) {
    Step("sign-in");
    const char* text = nullptr;
    unsigned int length = 0;
    CodeString(token.c_str(), testbed::kDefaultPassword, &text, &length);
    const std::string scrambled(text, length);
    int result = LoginApp(token.c_str(), testbed::kDefaultUser, scrambled.c_str(), "", "", "", &text, &length);
    Check(result == 0, "LoginApp");
    if (result != 0) {
        Print("   %s\n", LastErrorText().c_str());
        return;
    }
    rapidjson::Document user;
    user.Parse(text, length);
    if (user.IsObject()) {
        Print("   user %s (uid %s, grade %d, nickname %s, phone %s)\n", user["uname"].GetString(),
              user["uid"].GetString(), user["vipGrade"].GetInt(), user["nickname"].GetString(),
              user["phone"].GetString());
    }
    for (const char* path : {"/api/index.php/user/login_app", "/api/tech/userdetail.php", "/api/apk/client_login.php"}) {
        const auto request = api.WaitForRequest(path, kMoment);
        Print("   %-32s signature %s\n", path, request ? request->authVerdict.c_str() : "(not sent)");
    }

    Step("catalogue");
    result = GetServiceList(token.c_str(), "", &text, &length);
    ShowList("GetServiceList", result, text, length, "serviceList", "service_name");
    const testbed::Catalogue catalogue = api.CurrentCatalogue();
    const std::string service = catalogue.services.empty() ? "" : catalogue.services.front().service_code;
    result = GetProductList(token.c_str(), service.c_str(), "", &text, &length);
    ShowList("GetProductList", result, text, length, "products", "name");
    const std::string product = catalogue.products.empty() ? "" : catalogue.products.front().productcode;
    result = GetProductDetails(token.c_str(), product.c_str(), &text, &length);
    rapidjson::Document detail;
    if (result == 0) detail.Parse(text, length);
    Print("   GetProductDetails(%s) -> %d%s%s\n", product.c_str(), result,
          detail.IsObject() && detail.HasMember("name") ? ": " : "",
          detail.IsObject() && detail.HasMember("name") ? detail["name"].GetString() : "");
    Check(result == 0, "GetProductDetails");
    result = GetProductStatus(token.c_str(), &text, &length);
    ShowList("GetProductStatus", result, text, length, "status", "productcode");
    result = GetBannerList(token.c_str(), "", 1, &text, &length);
    ShowList("GetBannerList (home)", result, text, length, "banners", "title");

    Step("push channel");
    testbed::PushServer& push = api.Push();
    Check(push.WaitForConnections(testbed::kDefaultUser, 1, kMoment), "the sign-in opened the push channel");
    Check(push.WaitForHeartbeats(testbed::kDefaultUser, 1, kMoment), "the client's heartbeat arrived");
    const std::optional<int> beat = push.Heartbeat(testbed::kDefaultUser);
    Check(beat && push.WaitForAck(testbed::kDefaultUser, *beat, kMoment),
          "the server's heartbeat was acknowledged");
    const std::optional<int> place = push.Push(testbed::kDefaultUser, testbed::pushes::QueueOrder(3, 120));
    Check(place && push.WaitForAck(testbed::kDefaultUser, *place, kMoment), "a queue place was acknowledged");
    Check(Eventually([] { return g_queueOrderEvents > 0; }, kMoment),
          "the queue place reached the front end as event 8");
    for (const testbed::PushConnectionRecord& c : push.Connections()) {
        Print("   connection of %s: %s, %zu heartbeats, acknowledged msgIds:", c.user.c_str(),
              c.open ? "open" : "closed", c.heartbeats.size());
        for (int id : c.acks) Print(" %d", id);
        Print("\n");
    }

    Check(LogoutApp(token.c_str()) == 0, "LogoutApp");
    Check(push.WaitForClosed(testbed::kDefaultUser, kMoment), "the sign-out closed the push channel");
}


// Says yes to every question of the connection flow.
int AnswerYes(int code, const char* text, int length) {
    Print("   asked %d: %.*s -> yes\n", code, length, text ? text : "");
    return 0;
}

// The players CoreLink started.
std::vector<pid_t> RunningPlayers() { return testbed::RunningChildren("StreamPlayer"); }

std::optional<pid_t> WaitForPlayer() {
    std::vector<pid_t> players;
    if (!Eventually([&] { return !(players = RunningPlayers()).empty(); }, kMoment)) return std::nullopt;
    return players.front();
}

// What every local user can read of the player's command line: the secrets are placeholders.
void ShowCommandLine(pid_t player) {
    std::ifstream in("/proc/" + std::to_string(player) + "/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t first = all.find('\0');
    std::string text = first == std::string::npos ? "" : all.substr(first + 1);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text) {
        if (c == '\t') c = ' ';
    }
    Print("   StreamPlayer (pid %d) started with: %s\n", static_cast<int>(player), text.c_str());
}

bool WaitForFile(const fs::path& path, std::chrono::milliseconds timeout) {
    return Eventually(
        [&] {
            std::error_code error;
            return fs::exists(path, error) && fs::file_size(path, error) > 0;
        },
        timeout);
}

// The user at the keyboard and mouse of the player's window, as the remote machine sees them.
void ShowInput(testbed::RemoteMachine& machine, const std::string& display) {
    testbed::DesktopUser user(display);
    if (!user.Connected()) {
        Check(false, "the user's desk opens the virtual display");
        return;
    }
    const bool found = user.FocusWindowTitled("Nimbra_", kMoment);
    const std::vector<testbed::DeskWindow> windows = user.Windows();
    for (const testbed::DeskWindow& window : windows) {
        Print("   window \"%s\" of class \"%s\"\n", window.title.c_str(), window.className.c_str());
    }
    Check(found, "the player's window is on the screen");
    if (!found) return;
    Check(std::any_of(windows.begin(), windows.end(),
                      [](const testbed::DeskWindow& w) {
                          return w.title.rfind("Nimbra_", 0) == 0 && w.className == "STREAMPLAYER";
                      }),
          "and of the player's class, STREAMPLAYER");
    testbed::MachineInput& input = machine.Input();
    using Record = testbed::MachineInput::Record;
    user.PressKey(XK_Shift_L);
    user.PressKey(XK_a);
    Check(input.WaitFor(
              [](const Record& r) {
                  return r.heldKeys == std::vector<uint8_t>{0x10, 0x41};
              },
              kMomentMs),
          "Shift and A held on the remote machine (0x10, 0x41)");
    user.ReleaseKey(XK_a);
    user.ReleaseKey(XK_Shift_L);
    Check(input.WaitFor([](const Record& r) { return r.heldKeys.empty(); }, kMomentMs), "and released");
    const int64_t movedX = input.Snapshot().moveX, movedY = input.Snapshot().moveY;
    user.MoveBy(30, -10);
    user.MoveBy(15, 5);
    const bool moved = input.WaitFor(
        [&](const Record& r) { return r.moveX - movedX == 45 && r.moveY - movedY == -5; }, kMomentMs);
    if (!moved) {
        const Record seen = input.Snapshot();
        Print("   the machine saw (%lld, %lld)\n", static_cast<long long>(seen.moveX - movedX),
              static_cast<long long>(seen.moveY - movedY));
    }
    Check(moved, "mouse moved by (45, -5)");
    user.Button(3, true);
    Check(input.WaitFor([](const Record& r) { return r.buttons == 2; }, kMomentMs), "right button held");
    user.Button(3, false);
    user.Button(5, true);  // one notch towards the user
    user.Button(5, false);
    Check(input.WaitFor([](const Record& r) { return !r.wheels.empty() && r.wheels.back() < 0; }, kMomentMs),
          "wheel turned down");
    const Record record = input.Snapshot();
    Print("   the machine took %llu key and %llu mouse packets; pointer at (%.2f, %.2f) of the picture\n",
          static_cast<unsigned long long>(record.keyPackets),
          static_cast<unsigned long long>(record.mousePackets), static_cast<double>(record.x),
          static_cast<double>(record.y));
}

// What the front end does to a running session: bitrate and display mode reach the player,
// the usage figures and the recharge tiers come from the service.
void ShowSessionCommands(testbed::RemoteMachine& machine, const std::string& token, const fs::path& logs) {
    Check(ChangeBitrate(token.c_str(), 3) == 0, "ChangeBitrate(3): a fixed 10 Mbit/s");
    Check(machine.WaitFor([&] { return machine.BitrateMbps() == 10; }, kMoment),
          "the player told the machine to stream at 10 Mbit/s");
    Check(ChangeDisplayMode(token.c_str(), 2) == 0, "ChangeDisplayMode(2)");
    Check(WaitForLogLines(logs, "current disMode: 2", 1, kMoment), "the player draws the picture centred");

    const char* text = nullptr;
    unsigned int length = 0;
    int result = GetCurrentUsed(token.c_str(), &text, &length);
    Print("   GetCurrentUsed -> %d %.*s\n", result, static_cast<int>(length), text ? text : "");
    Check(result == 0, "usage figures of the running machine");
    result = GetRechargeStall(token.c_str(), &text, &length);
    Print("   GetRechargeStall -> %d %.*s\n", result, static_cast<int>(std::min(length, 300u)),
          text ? text : "");
    Check(result == 0, "recharge tiers (enciphered request and reply)");
}

// The user gives the machine back: the question, the player closed once the service agreed,
// the machine released.
void ShowLogout(testbed::WebApi& api, const std::string& token, const std::string& product) {
    testbed::ConnectPlan using_;
    using_.statuses = {100};  // the service names the machine the user holds
    api.SetConnectPlan(testbed::kDefaultUser, product, using_);
    const size_t released = api.Connections(testbed::kDefaultUser).released.size();
    const int result = LogoutServer(token.c_str(), product.c_str());
    Print("   LogoutServer(%s) -> %d %s\n", product.c_str(), result,
          result == 1 ? "" : LastErrorText().c_str());
    Check(result == 1, "LogoutServer: confirmed and accepted");
    const testbed::ConnectionRecord record = api.Connections(testbed::kDefaultUser);
    Check(record.released.size() == released + 1, "the service took the machine back");
    if (!record.released.empty()) Print("   released machine %s\n", record.released.back().c_str());
}

// The user signs in with the code the service sent by SMS; the run shows neither the code nor
// the password it hands out.
void ShowSmsSignIn(testbed::WebApi& api, const std::string& token) {
    testbed::TestUser user = *api.User(testbed::kDefaultUser);
    user.profile.phone = "13800000017";
    api.AddUser(user);
    const std::string& phone = user.profile.phone;
    int result = GetMobileLoginVCode(token.c_str(), phone.c_str(), 1, 0, "yzm_login");
    Print("   GetMobileLoginVCode(%s, sign-in) -> %d %s\n", phone.c_str(), result,
          result == 0 ? "" : LastErrorText().c_str());
    const std::optional<testbed::SentSms> sms = api.LastSms(phone);
    Check(result == 0 && sms.has_value(), "the service sent a sign-in code by SMS");
    if (!sms) return;
    Print("   SMS of type %s with a %zu-digit code\n", sms->type.c_str(), sms->code.size());

    const char* text = nullptr;
    unsigned int length = 0;
    char password[CORELINK_PASSWORD_BUFFER_SIZE] = {};
    result = MobileLogin(token.c_str(), phone.c_str(), sms->code.c_str(), &text, &length, password);
    Print("   MobileLogin -> %d %s\n", result, result == 0 ? "" : LastErrorText().c_str());
    Check(result == 0, "MobileLogin: the code signed the user in");
    rapidjson::Document details;
    if (result == 0) details.Parse(text, length);
    if (details.IsObject() && details.HasMember("uname")) {
        Print("   user %s; the account's password handed to the front end (%zu characters)\n",
              details["uname"].GetString(), std::strlen(password));
    }
    const std::optional<testbed::RecordedRequest> exchange =
        api.WaitForRequest("/api/userLoginController.php", kMoment);
    Print("   %-32s signature %s\n", "/api/userLoginController.php",
          exchange ? exchange->authVerdict.c_str() : "(not sent)");
}

// The balance the running machine reports, -1 when unreadable.
int Balance(const std::string& token) {
    const char* text = nullptr;
    unsigned int length = 0;
    if (GetCurrentUsed(token.c_str(), &text, &length) != 0) return -1;
    rapidjson::Document used;
    used.Parse(text, length);
    if (!used.IsObject()) return -1;
    const rapidjson::Value& figures = used.HasMember("data") ? used["data"] : used;
    return figures.IsObject() && figures.HasMember("xingbei_amount") && figures["xingbei_amount"].IsInt()
               ? figures["xingbei_amount"].GetInt()
               : -1;
}

// A top-up paid by scanning the QR code: the order, its payment state before and after the
// user pays, the balance of the running machine, and the gift the user qualifies for.
void ShowTopUp(testbed::WebApi& api, const std::string& token) {
    const int before = Balance(token);
    Print("   balance before: %d\n", before);
    api.SetGift(testbed::kDefaultUser, testbed::GiftOffer{"https://site.test/gift?id=7&from=pc",
                                                          "https://img.test/gift-7.png", 100});
    const char* text = nullptr;
    unsigned int length = 0;
    int result = ChargeMoney2(token.c_str(), 50, 2, 3, &text, &length);
    Print("   ChargeMoney2(50, WeChat scan) -> %d %.*s\n", result, result == 0 ? static_cast<int>(length) : 0,
          result == 0 ? text : "");
    Check(result == 0, "a top-up order with its QR-code address");
    rapidjson::Document order;
    if (result == 0) order.Parse(text, length);
    const std::string paycode =
        order.IsObject() && order.HasMember("paycode") ? order["paycode"].GetString() : std::string();

    result = CheckCharge(token.c_str(), paycode.c_str());
    Print("   CheckCharge(%s) before paying -> %d %s\n", paycode.c_str(), result, LastErrorText().c_str());
    Check(result == -3, "the order is not paid yet");
    Check(api.PayOrder(paycode), "the user scanned the code and paid");
    result = CheckCharge(token.c_str(), paycode.c_str());
    Print("   CheckCharge(%s) after paying -> %d\n", paycode.c_str(), result);
    Check(result == 0, "the order is paid");
    const int after = Balance(token);
    Print("   balance after: %d\n", after);
    Check(before >= 0 && after == before + 50, "the balance grew by the top-up");

    result = CheckGift(token.c_str(), &text, &length);
    Print("   CheckGift -> %d %.*s\n", result, result >= 0 ? static_cast<int>(length) : 0,
          result >= 0 ? text : "");
    Check(result == 100, "the gift offered with the top-up");
}

// One launched session: the command line, the pipe link, picture, sound, input, statistics,
// the identity report, commands, then the end through CoreLink (a close, or a log-out).
void ShowSession(testbed::WebApi& api, testbed::RemoteMachine& machine, const std::string& token,
                 const std::string& product, const fs::path& logs, const fs::path& screenshot,
                 const std::string& display, int handshakesBefore, int pipeLinksBefore) {
    const std::optional<pid_t> player = WaitForPlayer();
    Check(player.has_value(), "CoreLink started StreamPlayer beside itself");
    if (!player) return;
    ShowCommandLine(*player);
    Check(machine.WaitFor([&] { return machine.Handshakes() > handshakesBefore; }, kMoment),
          "the player completed the handshake with the remote machine");
    if (const auto start = machine.LastStartParameters()) {
        Print("   start parameters: %ux%u at %u fps, %u Mbit/s, packet size %u\n", start->width,
              start->height, start->fps, start->startMbps, start->packetSize);
    }
    Check(WaitForLogLines(logs, "MSG_ASYNCRESO", pipeLinksBefore + 1, kMoment),
          "the player's pipe link reached CoreLink");
    Check(WaitForFile(screenshot, kWhile), "the player showed the remote machine's picture");
    Print("   frames sent by the machine: %zu; screenshot %s\n", machine.SentFrames().size(),
          screenshot.c_str());

    const int tonePackets = machine.Audio().PacketsSent();
    Check(machine.Audio().WaitForPlayer(kMomentMs) && machine.Audio().WaitSent(tonePackets + 100, kMomentMs),
          "sound: the player registered and the machine's tone streams to it");
    Print("   tone packets sent: %d\n", machine.Audio().PacketsSent());

    if (!display.empty()) ShowInput(machine, display);

    const int samples = g_statisticsEvents;
    Check(Eventually([&] { return g_statisticsEvents >= samples + 4; }, kMoment),
          "statistics arrive twice a second");
    {
        std::lock_guard<std::mutex> lock(g_sampleMutex);
        Print("   last sample: %d fps, %d KB/s, loss %.2f %%, delay %d ms (%d samples so far)\n",
              g_lastSample.fps, g_lastSample.netflow, static_cast<double>(g_lastSample.packetLoss),
              g_lastSample.delay, g_statisticsEvents.load());
    }
    Check(machine.DelayService().ProbesReceived() > 0, "the delay service measures the round trip");

    Check(machine.Cursor().WaitForPlayer(kMoment), "the cursor channel keeps itself alive");
    const uint16_t hide = machine.Cursor().Send(testbed::MachineCursor::HideMessage(3));
    Check(machine.Cursor().WaitForAck(hide, kMoment).has_value(),
          "a cursor message is applied and acknowledged");

    // CoreLink starts IdKeeper with the player; a machine handed out through the queue comes
    // without a tool port, so only the direct connection is reported.
    if (handshakesBefore == 0) {
        const bool reported = machine.ToolPort().WaitForReports(1, kMoment);
        const testbed::ToolReport report = reported ? machine.ToolPort().Reports().front() : testbed::ToolReport{};
        Check(reported && report.valid, "IdKeeper reported the user to the machine's tool port");
        auto field = [&report](const char* name) {
            const auto found = report.fields.find(name);
            return found == report.fields.end() ? std::string() : found->second;
        };
        Print("   identity report: user %s, product %s, channel %s, client %s\n", field("uuid").c_str(),
              field("productCode").c_str(), field("channel").c_str(), field("appVersion").c_str());
    }

    if (handshakesBefore == 0) {
        ShowSessionCommands(machine, token, logs);
        ShowTopUp(api, token);
        Check(CloseServer(token.c_str()) == 0, "CloseServer: the front end ends the session");
    } else {
        ShowLogout(api, token, product);
    }
    Check(machine.WaitFor(
              [&] {
                  const std::vector<testbed::ControlCommand> commands = machine.Commands();
                  return !commands.empty() && commands.back().subCode == testbed::kDisconnectSubCode;
              },
              kMoment),
          "the player said goodbye to the machine");
    Check(Eventually([&] { return RunningPlayers().empty(); }, kMoment), "and ended");
}

// The connection flow with a machine that really streams: connected directly, then through
// the queue, carried to the machine by push messages.
void ShowConnections(testbed::WebApi& api, const std::string& token, const fs::path& output) {
    Step("connection: a product straight onto a machine, after a sign-in by SMS code");
    testbed::MachineConfig config;
    config.sessionKey = "5f0c8e2a9b7d4c1e3a6f8b0d2c4e6a81";
    config.idKeeperPassPhrase = api.Keys().idKeeperPassPhrase;
    testbed::RemoteMachine machine(config);
    machine.Start();
    const testbed::MachinePorts ports = machine.Ports();
    api.SetMachineFiller([&](testbed::Machine& m) { machine.Describe(m); });
    Print(
        "   remote machine: control TCP %u, video UDP %u, audio UDP %u, input UDP %u, cursor UDP %u, "
        "delay ENet %u, tool TCP %u\n",
        ports.control, ports.video, ports.audio, ports.input, ports.cursor, ports.delay, ports.tool);
    // The player's own screen, where the user's keys and mouse are injected; without Xvfb it
    // draws offscreen and the input is left out.
    testbed::VirtualDisplay screen(1920, 1080, (output / "xvfb.log").string());
    std::string display;
    if (screen.Ready()) {
        display = screen.Name();
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        Print("   the player's screen: virtual display %s\n", display.c_str());
    } else {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        Print("   no virtual display: the player draws offscreen and no input is injected\n");
        if (testbed::DisplayRequired()) Check(false, "a virtual display for the player and the user's input (Xvfb)");
    }
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // the tone is decoded and played into nothing
    setenv("OV_PLAYER_UNATTENDED", "1", 1);

    ShowSmsSignIn(api, token);
    Check(api.Push().WaitForConnections(testbed::kDefaultUser, 2, kMoment), "the push channel is open again");
    // The front end's streaming settings: the UDP transport, automatic bitrate, hardware
    // decoding asked for (software when the machine has none), the picture stretched.
    Check(SetConnectParam(token.c_str(), 1, 1, 0, 1, 0, 0, 1) == 0, "SetConnectParam");
    const testbed::Catalogue catalogue = api.CurrentCatalogue();
    const std::string product = catalogue.products.empty() ? "" : catalogue.products.front().productcode;
    const fs::path logs = output / "data" / "OVClientShell";

    testbed::ConnectPlan direct;
    direct.statuses = {107};  // the service asks to confirm, then hands out a machine
    api.SetConnectPlan(testbed::kDefaultUser, product, direct);
    fs::path screenshot = output / "picture-direct.png";
    setenv("OV_PLAYER_SCREENSHOT", screenshot.c_str(), 1);
    int result = ConnectServer(token.c_str(), product.c_str(), AnswerYes, "", 0);
    Print("   ConnectServer(%s) -> %d %s\n", product.c_str(), result,
          result == 0 ? "" : LastErrorText().c_str());
    Check(result == 0, "ConnectServer");
    if (result == 0) ShowSession(api, machine, token, product, logs, screenshot, display, 0, 0);

    Step("connection: through the queue, carried by push messages");
    testbed::ConnectPlan full;
    full.statuses = {105};  // no free machine: the user joins the queue
    api.SetConnectPlan(testbed::kDefaultUser, product, full);
    testbed::QueuePlan queue;
    queue.places = {2, 1};
    queue.interval = 300ms;
    api.SetQueuePlan(testbed::kDefaultUser, queue);
    g_queueReadyAnswer = 0;
    screenshot = output / "picture-queued.png";
    setenv("OV_PLAYER_SCREENSHOT", screenshot.c_str(), 1);
    const int handshakes = machine.Handshakes();
    result = ConnectServer(token.c_str(), product.c_str(), AnswerYes, "", 0);
    Print("   ConnectServer(%s) -> %d %s\n", product.c_str(), result,
          result == 0 ? "" : LastErrorText().c_str());
    Check(result == 0, "ConnectServer joined the queue");
    if (result == 0) ShowSession(api, machine, token, product, logs, screenshot, display, handshakes, 1);
    g_queueReadyAnswer = 1;
    const testbed::ConnectionRecord record = api.Connections(testbed::kDefaultUser);
    Print("   machines handed out: %zu; statistics samples relayed: %d\n", record.handedOut.size(),
          g_statisticsEvents.load());
    Check(record.handedOut.size() == 2 && record.released == std::vector<std::string>{record.handedOut[1].cid},
          "the service handed out two machines and took the second back");

    Check(LogoutApp(token.c_str()) == 0, "LogoutApp");
    api.SetMachineFiller({});
    machine.Stop();
}

// The run's own CoreLink, started as the front end starts it: the data centres, the sign-in,
// the catalogue and the push channel, the connections with a machine that streams, the partner
// check, and the library's log.
void ShowCoreLink(testbed::WebApi& api, const fs::path& output) {
    const fs::path data = output / "data";
    Step("CoreLink starts as the front end starts it (production, own app)");
    const char* text = nullptr;
    unsigned int length = 0;
    int result = InitCoreLink("ovchannel", CORELINK_VERSION, testbed::kDefaultPartner,
                              testbed::kDefaultAppKey, 1, 1, "", &text, &length, OnEvent, OnUrl);
    Print("   InitCoreLink -> %d %s\n", result, result == 0 ? "" : LastErrorText().c_str());
    Check(result == 0, "started");
    const std::string token = result == 0 ? std::string(text, length) : std::string();
    Print("   session token %s (%u characters)\n", token.c_str(), length);

    const auto statistics = api.WaitForRequest("/api/v1/pcloginlog", kMoment);
    Check(statistics.has_value() && statistics->authVerdict == "ok", "start-up statistics request received");
    if (statistics) PrintRequest(*statistics);
    Check(WaitForLogLines(data / "OVClientShell", "HttpReqLoginLog success", 1),
          "CoreLink logged the request's success");

    result = CodeString(token.c_str(), "secret", &text, &length);
    Check(result == 0 && length == 6, "CodeString answers with the session token");
    result = CodeString("not-the-token", "secret", &text, &length);
    Print("   CodeString with a wrong token -> %d %s\n", result, LastErrorText().c_str());
    Check(result == -1, "a wrong token is refused");

    // The start-up speed test holds the speed-test engine until it ends: one asked for meanwhile
    // waits, and gives up when the start-up one takes long (a loaded machine).
    Check(WaitForLogLines(data / "OVClientShell", "SpeedonStartProc return", 1, kWhile),
          "the start-up speed test ended");
    ShowDataCentres(api, token);
    ShowSignInCatalogueAndPush(api, token);
    ShowConnections(api, token, output);

    result = CloseCoreLink(token.c_str());
    Check(result == 0, "CloseCoreLink");

    Step("CoreLink starts for a partner host (partner check)");
    result = InitCoreLink2("ovchannel", CORELINK_VERSION, testbed::kDefaultPartner, testbed::kDefaultAppKey,
                           &text, &length, OnEvent);
    Print("   InitCoreLink2 -> %d %s\n", result, result == 0 ? "" : LastErrorText().c_str());
    Check(result == 0, "partner accepted");
    const std::string partnerToken = result == 0 ? std::string(text, length) : std::string();
    const auto check = api.WaitForRequest("/api/v1/checkPartners", kMoment);
    Check(check.has_value() && check->authVerdict == "ok", "partner check received");
    if (check) PrintRequest(*check);
    Check(WaitForLogLines(data / "OVClientShell", "HttpReqLoginLog success", 2),
          "CoreLink logged the partner start's statistics request");
    Check(CloseCoreLink(partnerToken.c_str()) == 0, "CloseCoreLink");

    result = InitCoreLink2("ovchannel", CORELINK_VERSION, "stranger", "nokey", &text, &length, OnEvent);
    Print("   InitCoreLink2 for an unknown partner -> %d %s\n", result, LastErrorText().c_str());
    Check(result == -2, "an unknown partner is refused");

    Step("CoreLink's log");
    PrintLog(data / "OVClientShell");
}

// The front end's main window starts and opens its overlays, and its home page connects a
// session on a desktop; once with each of Qt Quick's back ends, since the overlays must show
// over the web view with either. Both share one virtual screen.
void ShowMainWindow(testbed::WebApi& api, const fs::path& output, QuickBackEnd backEnd) {
    // No machine of the desk user in use to begin with.
    api.ExpireMachines(testbed::kDefaultUser);
    testbed::VirtualDisplay screen(1920, 1080);
    const fs::path folder = output / NameOf(backEnd);
    const fs::path shots = folder / "clientshell";
    ShowClientShell(api, screen, folder, shots, backEnd);
    if (screen.Ready()) ShowHomePageConnection(api, screen.Name(), folder, shots, backEnd);
}

// The data-centre page and the problem report, on a bare screen of their own; their shots go
// with the software back end's.
void ShowDataCentrePage(testbed::WebApi& api, const fs::path& output) {
    testbed::VirtualDisplay screen(1920, 1080);
    const fs::path folder = output / NameOf(QuickBackEnd::Software);
    if (!screen.Ready()) {
        Step("ClientShell: the data-centre page and a problem report");
        Check(false, "a virtual display for the front end (Xvfb)");
        return;
    }
    ShowDataCentrePageAndFeedback(api, screen.Name(), folder, folder / "clientshell");
}

void ShowProbeKit(testbed::WebApi&, const fs::path& output) { ovrun::ShowProbes(output); }
void ShowMainWindowOpenGl(testbed::WebApi& api, const fs::path& output) {
    ShowMainWindow(api, output, QuickBackEnd::OpenGl);
}
void ShowMainWindowSoftware(testbed::WebApi& api, const fs::path& output) {
    ShowMainWindow(api, output, QuickBackEnd::Software);
}

// The run's roads in the order a whole run takes them. None needs anything another left: each
// makes its own screens, folders and the test bed's state it counts on, so each also runs alone
// (--road) on a test bed of its own, beside the others.
struct Road {
    const char* name;
    void (*show)(testbed::WebApi& api, const fs::path& output);
};
const Road kRoads[] = {
    {"corelink", ShowCoreLink},         {"probekit", ShowProbeKit},
    {"opengl", ShowMainWindowOpenGl},   {"software", ShowMainWindowSoftware},
    {"datacentre", ShowDataCentrePage}, {"signin", ShowSignIn},
    {"update", ShowAnalyticsAndUpdate}, {"onekeyhide", ShowOneKeyHide},
};

const Road* RoadNamed(const std::string& name) {
    for (const Road& road : kRoads) {
        if (name == road.name) return &road;
    }
    return nullptr;
}

void PrintUsage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--serve] [--road <name>] [--output <new or empty folder>]\n  roads:", program);
    for (const Road& road : kRoads) std::fprintf(stderr, " %s", road.name);
    std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string given;
    bool serve = false;
    const Road* only = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--serve" && !serve && !only) {
            serve = true;
        } else if (argument == "--road" && i + 1 < argc && !only && !serve &&
                   (only = RoadNamed(argv[i + 1]))) {
            ++i;
        } else if (argument == "--output" && i + 1 < argc && given.empty()) {
            given = argv[++i];
        } else {
            PrintUsage(argv[0]);
            return 2;
        }
    }
    const std::optional<fs::path> output = MakeOutputFolder(given, only ? only->name : "");
    if (!output) {
        std::fprintf(stderr, "ovrun: no new output folder %s\n",
                     given.empty() ? "in run-output/" : given.c_str());
        return 2;
    }
    if (!ovrun::SendConsoleTo(*output / "console.log")) {
        std::fprintf(stderr, "ovrun: cannot write %s\n", (*output / "console.log").c_str());
        return 2;
    }
    if (serve) {
        const int served = Serve(*output);
        ovrun::RestoreConsole();
        return served;
    }
    // The player pipes get a short private folder of their own: a socket's path has little room,
    // and nothing in it is worth keeping.
    char pattern[] = "/tmp/ovrun-XXXXXX";
    const fs::path runtime = mkdtemp(pattern);
    const fs::path data = *output / "data";
    fs::create_directories(data / "OVClientShell");  // the front end makes its folder first

    Step("test bed");
    Print("   the run's output in %s\n   (what the programs it starts print: console.log)\n",
          output->c_str());
    testbed::WebApi api;
    api.Start();
    const std::string deployment = api.WriteDeploymentFile((*output / "deploy").string());
    setenv("OV_DEPLOYMENT", deployment.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);  // the player pipes: CoreLink's and its player's alone
    Print("   web API on %s (production API), %s (test site, TLS)\n", api.BaseOf("productionApi").c_str(),
          api.BaseOf("testWap").c_str());
    Print("   deployment file %s\n   per-user data  %s\n", deployment.c_str(), data.c_str());
    if (only) Print("   the road \"%s\" alone\n", only->name);

    for (const Road& road : kRoads) {
        if (!only || only == &road) road.show(api, *output);
    }

    api.Stop();
    std::error_code error;
    fs::remove_all(runtime, error);
    ovrun::EndStep();
    Print("\n   screenshots, logs and what the programs printed: %s\n", output->c_str());
    const int failures = ovrun::Failures();
    Print("\n%s (%d failed)\n", failures == 0 ? "main job done" : "main job FAILED", failures);
    ovrun::RestoreConsole();
    return failures == 0 ? 0 : 1;
}
