/*
 * Drives a signed-in ClientShell through two screens of its settings menu against the test bed's
 * service, and checks what the service recorded. ShowDataCentrePageAndFeedback plans the service's
 * data centres over a farm of probe servers and writes a picture into a home folder of the
 * client's own. It then starts the client and waits for its sign-in, and runs ChooseDataCentre and
 * then SendReport on one shared Desk. Last, it quits the client and reads the delays the client
 * saved. Each step counts the service's recorded requests to a path before acting, so its checks
 * only see the requests that action caused.
 */
#include "DataCentreRoad.h"

#include <X11/keysym.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DeskSteps.h"
#include "Report.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/HomePage.h"
#include "testbed/Png.h"
#include "testbed/ProbeServer.h"
#include "testbed/SavedSignIn.h"
#include "testbed/WebApi.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Check;
using ovrun::kMoment;
using ovrun::kWhile;
using ovrun::Print;
constexpr const char* kMainTitle = DeskSteps::kMainTitle;

// Service paths whose recorded requests the checks count before and after each action.
constexpr char kSignInPath[] = "/api/index.php/user/login_app";
constexpr char kListPath[] = "/api/index.php/user/list_detail_idc";
constexpr char kChoicePath[] = "/api/index.php/user/list_idc_set";
constexpr char kSubmitPath[] = "/api/index.php/user/list_detail_idc_submit";
constexpr char kReportPath[] = "/api/feedback/report.php";

constexpr char kPageTitle[] = "手动选区";
constexpr char kFeedbackTitle[] = "问题反馈";
// The file chooser's caption, as the dialog has always asked for it.
constexpr char kChooserTitle[] = "标题";
// The confirmation window's title starts with this, followed by the picked centre's title up to a
// comma.
constexpr char kConfirmPrefix[] = "您将切换到";
constexpr char kPictureName[] = "report-shot.png";
// Checked against the width and height in the PNG header the service received.
constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 180;

// Where the user's hand goes, from the windows' top-left corners (negative x: from the right
// edge). The settings menu's entries lie 36 px apart under the top bar.
constexpr int kMenuX = -160;
constexpr int kSpeedTestEntryY = 63;
// Five entries of 36 px below the speed test's: 63 + 5 × 36 = 243.
constexpr int kFeedbackEntryY = 243;

// The service's data centres for the road: two resource groups that share one centre, and
// one centre with five people queueing, busy whatever its delay.
struct RoadCentre {
    // Matched against the window title the confirm question carries, to find the picked centre's
    // id.
    const char* id;
    const char* title;
    // The delay this centre's probe server is built with, through RoundTrips.
    std::chrono::milliseconds roundTrip;
    // A busy centre gets queue counts 3 and 2 in PlanDataCentres, five people in all.
    bool busy;
};
// Index i pairs with the farm's port i, so the order here is the order of RoundTrips and of
// farm.Ports().
const RoadCentre kCentres[] = {{"21", "华东一区", 10ms, false},
                               {"22", "华北一区", 45ms, true},
                               {"23", "华南一区", 80ms, false},
                               {"24", "西南一区", 25ms, false},
                               {"25", "海外一区", 60ms, false}};
// Groups of their own, so no earlier road's choice stands.
constexpr char kStandardResid[] = "11";
constexpr char kLargeResid[] = "12";

// Needs at least as many farm ports as kCentres has entries, since ports[i] is read unchecked.
// Centre 21 goes into both groups, so the two groups share one centre.
void PlanDataCentres(testbed::WebApi& api, const testbed::ProbeFarm& farm) {
    const std::vector<uint16_t> ports = farm.Ports();
    std::vector<testbed::DataCentre> centres;
    for (size_t i = 0; i < std::size(kCentres); ++i) {
        testbed::DataCentre centre = testbed::ProbedCentre(kCentres[i].id, kCentres[i].title, ports[i]);
        if (kCentres[i].busy) {
            centre.expqueue_num = "3";
            centre.feequeue_num = "2";
        }
        centres.push_back(centre);
    }
    testbed::DataCentreModule standard, large;
    standard.resid = kStandardResid;
    standard.name = "标准型";
    standard.config_desc = "4核8G";
    // The first group is the one whose choice is checked later: centres 21 to 24, with 22 busy.
    standard.entries = {centres[0], centres[1], centres[2], centres[3]};
    large.resid = kLargeResid;
    large.name = "高配型";
    large.config_desc = "8核16G";
    large.entries = {centres[4], centres[0]};
    api.SetDataCentres({standard, large});
}

// The delays in kCentres order, which the ProbeFarm is built from and PlanDataCentres relies on.
std::vector<std::chrono::milliseconds> RoundTrips() {
    std::vector<std::chrono::milliseconds> trips;
    for (const RoadCentre& centre : kCentres) trips.push_back(centre.roundTrip);
    return trips;
}

// An unknown title gives an empty id, which makes the check on the service's stored choice fail.
std::string IdOfTitle(const std::string& title) {
    for (const RoadCentre& centre : kCentres) {
        if (title == centre.title) return centre.id;
    }
    return {};
}

// A picture the user keeps in the home folder: a sky over a dark ground with a red marker, so
// the shot of the report shows where it went.
std::string ReportPicture() {
    // Row-major RGB, 3 bytes a pixel: 320 × 180 × 3 = 172800 bytes. The marker covers x 141–179, y
    // 61–119, and the ground y 131 and below. The sky's red 60 + y stays at most 190 at y = 130,
    // so it never wraps.
    std::vector<unsigned char> rgb;
    rgb.reserve(kPictureWidth * kPictureHeight * 3);
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            const bool marker = x > 140 && x < 180 && y > 60 && y < 120;
            const bool ground = y > 130;
            rgb.push_back(marker ? 230 : ground ? 40 : static_cast<unsigned char>(60 + y));
            rgb.push_back(marker ? 40 : ground ? 70 : static_cast<unsigned char>(120 + y / 2));
            rgb.push_back(marker ? 40 : ground ? 40 : 230);
        }
    }
    return testbed::EncodeRgbPng(kPictureWidth, kPictureHeight, rgb);
}

// A PNG's size from its header chunk, which always comes first.
std::optional<std::pair<uint32_t, uint32_t>> PngSize(const std::string& bytes) {
    // Layout: an 8-byte signature, a 4-byte chunk length, "IHDR" at offset 12, then the width at
    // 16 and the height at 20. Anything shorter than 24 bytes or with another signature or chunk
    // gives nothing.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return std::nullopt;
    }
    const auto word = [&](size_t at) {
        uint32_t value = 0;
        // Big-endian: bytes 00 00 01 40 give 0x140 = 320.
        for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return std::make_pair(word(16), word(20));
}

// The first field of that name, or empty when it is absent, so the equality checks fail rather
// than throw.
std::string FieldOf(const testbed::FormFields& fields, const std::string& name) {
    for (const auto& [field, value] : fields) {
        if (field == name) return value;
    }
    return {};
}

// A plain text search, not an XML parse: the text between the first <key> and the next </key>
// after it. A missing file, tag or closing tag gives an empty string.
std::string SettingOf(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::string open = "<" + key + ">";
    const size_t start = all.find(open);
    if (start == std::string::npos) return {};
    const size_t end = all.find("</" + key + ">", start);
    return end == std::string::npos ? std::string()
                                    : all.substr(start + open.size(), end - start - open.size());
}

// The speed test's submission, one resource group a line.
void PrintMeasurement(const std::string& submitted) {
    // A submission that is not a JSON array is printed raw. Groups and centres missing a field, or
    // with one of the wrong type, are skipped silently.
    rapidjson::Document groups;
    groups.Parse(submitted.c_str(), submitted.size());
    if (!groups.IsArray()) {
        Print("   the service received a measurement that is no list: %s\n", submitted.c_str());
        return;
    }
    Print("   the service received the measurement:\n");
    for (const rapidjson::Value& group : groups.GetArray()) {
        if (!group.IsObject() || !group.HasMember("config_desc") || !group.HasMember("idc_list") ||
            !group["config_desc"].IsString() || !group["idc_list"].IsArray()) {
            continue;
        }
        Print("     %s:", group["config_desc"].GetString());
        for (const rapidjson::Value& centre : group["idc_list"].GetArray()) {
            if (!centre.IsObject() || !centre.HasMember("title") || !centre.HasMember("delay") ||
                !centre["title"].IsString() || !centre["delay"].IsInt()) {
                continue;
            }
            Print(" %s %d ms;", centre["title"].GetString(), centre["delay"].GetInt());
        }
        Print("\n");
    }
}

// The full title of the client's window whose title starts with `prefix`, once it shows.
std::string WindowStartingWith(const DeskSteps& steps, const std::string& prefix) {
    // Gives an empty string when no such window shows within kMoment. If several match, the last
    // one listed wins.
    std::string found;
    testbed::Eventually(
        [&] {
            for (const std::string& title :
                 testbed::VisibleWindowTitlesOf(steps.display(), steps.client().pid())) {
                // rfind from position 0 tests only for a prefix.
                if (title.rfind(prefix, 0) == 0) found = title;
            }
            return !found.empty();
        },
        kMoment);
    return found;
}

// The road's hand on the desk, with the shots it names.
struct Desk {
    // Both are references: the DeskSteps and the DesktopUser built in
    // ShowDataCentrePageAndFeedback must outlive the Desk.
    const DeskSteps& steps;
    testbed::DesktopUser& user;

    // Prints the path only when the shot was saved.
    bool Shoot(const std::vector<std::string>& titles, const std::string& name) const {
        const fs::path path = steps.shots() / name;
        if (!steps.Shoot(titles, path)) return false;
        Print("   shot: %s\n", path.c_str());
        return true;
    }
    // The settings button, then one of its menu's entries once the menu has slid open.
    bool OpenFromMenu(int entryY, const std::string& shot) const {
        // Short-circuits: the menu is shot only once the settings button was clicked. The entry is
        // then clicked through ClickOver, which turns a place measured from the main window's
        // edges into one inside the menu's window.
        return user.ClickInWindow(kMainTitle, -126, 19, kMoment) &&
               Shoot({kMainTitle, DeskSteps::kMenuTitle}, shot) &&
               steps.ClickOver(DeskSteps::kMenuTitle, kMenuX, entryY);
    }
};

// `listsBefore`: the list requests before the client started; its sign-in loads the page's.
void ChooseDataCentre(testbed::WebApi& api, const Desk& desk, size_t listsBefore) {
    Check(desk.OpenFromMenu(kSpeedTestEntryY, "datacentre-menu.png"),
          "the settings menu's \"测速选区\" is pressed");
    // listsBefore was counted before the client started, so any newer list request is the one its
    // sign-in made.
    Check(testbed::Eventually([&] { return api.RequestsTo(kListPath).size() > listsBefore; }, kMoment) &&
              desk.Shoot({kPageTitle}, "datacentre-page.png"),
          "the data-centre page shows both resource groups of the list its sign-in loaded, shot");

    // Counted before the press, so the waits below see only requests this press caused.
    const size_t submittedBefore = api.RequestsTo(kSubmitPath).size();
    const size_t choicesBefore = api.RequestsTo(kChoicePath).size();
    Check(desk.user.ClickInWindow(kPageTitle, 640, 636, kMoment), "the user presses \"全局测速\"");
    Check(testbed::Eventually([&] { return api.RequestsTo(kSubmitPath).size() > submittedBefore; }, kWhile),
          "the probe servers answered and CoreLink submitted what it measured");
    // The best free centre of each group becomes its choice once the rows are sorted.
    Check(
        testbed::Eventually([&] { return api.RequestsTo(kChoicePath).size() >= choicesBefore + 2; }, kMoment),
        "the page chose the fastest free centre of each group");
    Check(desk.Shoot({kPageTitle}, "datacentre-measured.png"), "the rows with their delays, shot");
    if (const std::optional<testbed::IdcSubmission> submitted = api.LastSubmission(testbed::kDefaultUser)) {
        PrintMeasurement(submitted->idcData);
    }

    // The second button of the first group: the page sorted it, so its title says which it is.
    Check(desk.user.ClickInWindow(kPageTitle, 483, 152, kMoment),
          "the user picks another centre of the first group");
    // For example, a question "您将切换到华东一区,…" gives picked "华东一区,…", then pickedTitle "华东一区" and
    // pickedId "21".
    const std::string question = WindowStartingWith(desk.steps, kConfirmPrefix);
    Check(!question.empty() && desk.Shoot({kPageTitle, question}, "datacentre-confirm.png"),
          "and is asked to confirm the switch, shot");
    // std::min keeps substr in range when no question appeared and `question` is empty.
    const std::string picked = question.substr(std::min(question.size(), std::string(kConfirmPrefix).size()));
    const std::string pickedTitle = picked.substr(0, picked.find(','));
    const std::string pickedId = IdOfTitle(pickedTitle);
    Print("   the question: %s\n", question.c_str());
    // Counted just before Return, so the wait sees only the choice this answer sends.
    const size_t choicesThen = api.RequestsTo(kChoicePath).size();
    Check(!question.empty() && desk.steps.PressReturnIn(question), "Return takes \"是\"");
    Check(testbed::Eventually([&] { return api.RequestsTo(kChoicePath).size() > choicesThen; }, kMoment),
          "the choice reached the service");
    const std::vector<testbed::RecordedRequest> choices = api.RequestsTo(kChoicePath);
    // Guards choices.back(): only read when a new request arrived, even if the check above failed.
    if (choices.size() > choicesThen) {
        const testbed::RecordedRequest& choice = choices.back();
        Print("   the service received select_idc=%s (signature %s, answered %d)\n",
              FieldOf(choice.form, "select_idc").c_str(), choice.authVerdict.c_str(), choice.replyStatus);
    }
    const std::optional<testbed::TestUser> user = api.User(testbed::kDefaultUser);
    if (user) {
        for (const auto& [resid, id] : user->moduleDefaults)
            Print("   resource group %s: centre %s\n", resid.c_str(), id.c_str());
    }
    // count() before at(), so a group with no stored default fails the check instead of throwing.
    Check(user && !pickedId.empty() && user->moduleDefaults.count(kStandardResid) &&
              user->moduleDefaults.at(kStandardResid) == pickedId,
          ("the service keeps " + pickedTitle + " for the first group").c_str());
    Check(desk.Shoot({kPageTitle}, "datacentre-chosen.png"), "the page with the user's choice, shot");
    // Both conditions are needed: the click on the page's close button, and the page's window then
    // going away.
    Check(desk.user.ClickInWindow(kPageTitle, -25, 25, kMoment) && desk.steps.Gone(kPageTitle),
          "the page is closed");
}

void SendReport(testbed::WebApi& api, const Desk& desk) {
    testbed::DesktopUser& user = desk.user;
    Check(desk.OpenFromMenu(kFeedbackEntryY, "feedback-menu.png") &&
              testbed::Eventually([&] { return desk.steps.Shows({kFeedbackTitle}); }, kMoment),
          "the settings menu's \"问题反馈\" opens the problem report");
    // Places in the dialog: its title bar is 42 px high and the form lies under it.
    Check(user.ClickInWindow(kFeedbackTitle, 74, 112, kMoment), "the user picks \"卡顿延迟\"");
    // Each field is clicked before typing, so the keystrokes land in that field.
    Check(user.ClickInWindow(kFeedbackTitle, 276, 287, kMoment), "types what happened");
    user.Type("lag-after-10-minutes-in-the-game.");
    Check(user.ClickInWindow(kFeedbackTitle, 133, 528, kMoment), "and a QQ number");
    user.Type("10001");
    // The desk's X server draws the translucent report over any window without one, whatever
    // their order: the user drags it aside, to the right, where the chooser will not be.
    Check(user.PointInWindow(kFeedbackTitle, 200, 20, kMoment),
          "the user drags the report aside by its title bar");
    // The window's place before the drag; when the desk cannot find it, the drag loop is skipped
    // and the check below fails on `before`.
    const std::optional<testbed::DeskRect> before = user.WindowTitled(kFeedbackTitle, kMoment);
    user.Button(1, true);
    // Ten moves of 60 px from 200 px right of the window's corner end 600 px further right than
    // the first move. The check below asks for at least 500 px.
    for (int step = 1; step <= 10 && before; ++step) user.MoveTo(before->x + 200 + 60 * step, before->y + 20);
    user.Button(1, false);
    // Clicks aim by where the desk says the window is: once the client has moved it.
    Check(before && testbed::Eventually(
                        [&] {
                            const std::optional<testbed::DeskRect> now =
                                user.WindowTitled(kFeedbackTitle, 1s);
                            return now && now->x >= before->x + 500;
                        },
                        kMoment),
          "and it moves to the right");
    Check(user.ClickInWindow(kFeedbackTitle, 61, 398, kMoment), "the first picture slot is pressed");
    Check(user.FocusWindowTitled(kChooserTitle, kMoment) &&
              desk.Shoot({kFeedbackTitle, kChooserTitle}, "feedback-chooser.png"),
          "the file chooser opens in the home folder, shot");
    // Focuses the chooser again so the typed name and Return go to it, not to the report.
    Check(user.FocusWindowTitled(kChooserTitle, kMoment), "the user types the picture's name and Return");
    user.Type(kPictureName);
    user.PressKey(XK_Return);
    user.ReleaseKey(XK_Return);
    Check(desk.steps.Gone(kChooserTitle), "the chooser closes");
    Check(desk.Shoot({kFeedbackTitle}, "feedback-filled.png"), "the report before it is sent, shot");

    // Lost on the way first: the dialog names the code and keeps what was entered.
    const size_t reportsBefore = api.FeedbackReports().size();
    // Only the next request to the report path is dropped; the second press below goes through.
    api.Script(kReportPath, testbed::ScriptedReply::Drop(), 1);
    // Made before the press, so a toast mapped after `pressed` is caught even if it shows and goes
    // quickly.
    const testbed::WindowWatch watch(desk.steps.display());
    const auto pressed = std::chrono::steady_clock::now();
    Check(user.ClickInWindow(kFeedbackTitle, 276, 591, kMoment),
          "the user presses \"提交\"; the service drops it");
    const fs::path lostShot = desk.steps.shots() / "feedback-lost.png";
    CheckPassing(desk.steps.ShootPassing(watch, pressed, {kFeedbackTitle}, DeskSteps::kToastTitle, lostShot),
                 "the toast \"提交异常:-2\"", lostShot);
    Check(desk.steps.client().errors().find("QuestionAndFeedback ret...... -2") != std::string::npos,
          "the client logged the transport failure");
    Check(user.ClickInWindow(kFeedbackTitle, 276, 591, kMoment), "\"提交\" again");
    Check(desk.steps.Gone(kFeedbackTitle), "the report went through and the dialog closed");
    const std::vector<testbed::FeedbackReport> reports = api.FeedbackReports();
    Check(reports.size() == reportsBefore + 1, "the service kept one report");
    // Returns early so that reports.back() below always has an element.
    if (reports.size() != reportsBefore + 1) return;
    const testbed::FeedbackReport& report = reports.back();
    Print("   the service's multipart record:\n");
    for (const auto& [name, value] : report.fields) {
        // The signature field is not printed, only noted.
        Print("     %-13s = %s\n", name.c_str(), name == "auth" ? "(signature, checked)" : value.c_str());
    }
    for (const testbed::FeedbackImage& image : report.images) {
        const auto size = PngSize(image.data);
        Print("     %-13s = %s, %s, %zu bytes, %s\n", image.name.c_str(), image.fileName.c_str(),
              image.contentType.c_str(), image.data.size(),
              size ? (std::to_string(size->first) + " x " + std::to_string(size->second) + " PNG").c_str()
                   : "not a PNG");
    }
    Check(FieldOf(report.fields, "question_type") == "6" &&
              FieldOf(report.fields, "desc") == "lag-after-10-minutes-in-the-game." &&
              FieldOf(report.fields, "contact") == "10001",
          "with the category, the text and the contact typed");
    // Exactly one image is required; otherwise the size stays empty and the check fails.
    const std::optional<std::pair<uint32_t, uint32_t>> size =
        report.images.size() == 1 ? PngSize(report.images.front().data) : std::nullopt;
    Check(size && report.images.front().name == "images[0]" &&
              report.images.front().fileName == kPictureName && size->first == kPictureWidth &&
              size->second == kPictureHeight,
          "and the picture as images[0], a PNG of its size");
}

}  // namespace

void ShowDataCentrePageAndFeedback(testbed::WebApi& api, const std::string& display, const fs::path& output,
                                   const fs::path& shots) {
    ovrun::Step(
        "ClientShell: the data-centre page's global speed test and the user's choice of centre; a problem "
        "report with a picture from the file chooser");
    // The farm and the home page must stay alive while the client runs, as the client measures the
    // farm and the page is only stopped at the end.
    testbed::ProbeFarm farm(RoundTrips());
    PlanDataCentres(api, farm);
    testbed::HomePage page(api.Ca());
    page.Start();

    const fs::path data = output / "datacentre-data";
    const fs::path home = output / "datacentre-home";
    fs::create_directories(home);
    fs::create_directories(shots);
    // Written before the client starts, so the chooser, opened in HOME, finds it by name.
    std::ofstream(home / kPictureName, std::ios::binary) << ReportPicture();
    // Its temporary runtime folder is removed when `folders` goes out of scope at the end of this
    // function.
    const ClientFolders folders(data, "dc");
    std::vector<std::string> environment = folders.Environment();
    testbed::DeploymentOptions options;
    options.frontPage = page.FrontPage();
    const std::string deployment = api.WriteDeploymentFile((output / "datacentre-deploy").string(), options);
    for (const std::string& entry : ScreenEnvironment(display, deployment)) environment.push_back(entry);
    // The file chooser starts in the user's home folder: one of the client's own.
    environment.push_back("HOME=" + home.string());
    // Saved before the start, so the client signs in on its own; the sign-in wait below depends on
    // it.
    testbed::SaveDefaultUserSignIn(api, data);

    const std::string program = ClientShellProgram();
    // Counted before the client starts, so its startup sign-in and list requests count as new.
    const size_t signInsBefore = api.RequestsTo(kSignInPath).size();
    const size_t listsBefore = api.RequestsTo(kListPath).size();
    // The watch and `started` come before the process, so a toast mapped during startup is seen by
    // AwaitPassed.
    const testbed::WindowWatch watch(display);
    const auto started = std::chrono::steady_clock::now();
    testbed::ClientShellProcess client(program, shots.string(), environment, {"-n"});
    const bool signedIn =
        testbed::Eventually([&] { return api.RequestsTo(kSignInPath).size() > signInsBefore; }, kWhile);
    Check(signedIn, "ClientShell signs the desk user in from the saved sign-in");
    // Without a sign-in nothing further can run; the client's errors are printed instead.
    if (!signedIn) {
        Print("   its errors: %s\n", client.errors().c_str());
        return;
    }
    const DeskSteps steps(display, client, shots);
    testbed::Eventually([&] { return steps.Shows({kMainTitle}); }, kWhile);
    // Waits for the startup toast to be unmapped before the steps begin.
    steps.AwaitPassed(watch, started, DeskSteps::kToastTitle);
    testbed::DesktopUser user(display);
    const Desk desk{steps, user};

    ChooseDataCentre(api, desk, listsBefore);
    SendReport(api, desk);

    Check(client.quit(kWhile) == 0, "the quit command ends the client");
    // The client saved its measured delays here; "21:" and "25:" are two of the kCentres ids, and
    // 25 lies only in the second group.
    const std::string delays = SettingOf(data / "OVClientShell" / "cache" / "application.xml", "IdcDelay");
    Print("   application.xml keeps IdcDelay = %s\n", delays.c_str());
    Check(delays.find("21:") != std::string::npos && delays.find("25:") != std::string::npos,
          "the measured delays were kept for the next start");
    page.Stop();
}
