#include "SignInRoad.h"

#include <X11/keysym.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "DeskSteps.h"
#include "Report.h"
#include "testbed/ClientShellProcess.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"
#include "testbed/ImageHost.h"
#include "testbed/OpenPlatforms.h"
#include "testbed/UpdateFiles.h"
#include "testbed/WebApi.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ovrun::Check;
using ovrun::kMoment;
using ovrun::kWhile;
using ovrun::Print;

constexpr const char* kMainTitle = DeskSteps::kMainTitle;
constexpr char kSignInTitle[] = "登录";
constexpr char kPhone[] = "13800000031";
constexpr char kBindPhone[] = "13900000032";
// Where the QR-code pictures come from: the payment gateway's, and the WeChat platform's.
constexpr char kQrCodePath[] = "/api/WxpayAPI/example/qrcode_box.php";
constexpr char kWeChatQrCodePath[] = "/connect/qrcode";
// The main window's sign-in button: while it shows, nobody is signed in.
constexpr unsigned char kSignInPink[] = {0xF7, 0x68, 0x74};

// Points of the sign-in and binding dialogs (fixed 376 x 480), from their top-left corner.
struct Point {
    int x;
    int y;
};
constexpr Point kPhoneField{188, 117};
constexpr Point kCodeField{120, 173};
constexpr Point kGetCode{266, 173};
constexpr Point kAccountField{188, 117};
constexpr Point kPasswordField{120, 173};
constexpr Point kRememberBox{55, 218};
constexpr Point kAccountSwitch{73, 356};
constexpr Point kWeChatButton{188, 356};
constexpr Point kBindPhoneField{188, 221};
constexpr Point kBindCodeField{120, 278};
constexpr Point kBindGetCode{266, 278};
constexpr Point kBindButton{188, 370};

// Whether the client shows a window of this title.
bool Shows(const std::string& display, const testbed::ClientShellProcess& client, const std::string& title) {
    return DeskSteps(display, client, {}).Shows({title});
}

bool SignInButtonShows(const std::string& display) {
    return testbed::FindColour(display, kSignInPink[0], kSignInPink[1], kSignInPink[2]).has_value();
}

class SignInRoad {
  public:
    SignInRoad(testbed::WebApi& api, testbed::OpenPlatforms& platforms, std::string display, std::string program,
               std::vector<std::string> environment, fs::path shots)
        : api_(api),
          platforms_(platforms),
          display_(std::move(display)),
          program_(std::move(program)),
          environment_(std::move(environment)),
          shots_(std::move(shots)),
          desk_(display_) {}

    // A fresh client (the last one's quit signed its user out) with its sign-in dialog open.
    bool Open() {
        client_.reset();
        client_.emplace(program_, shots_.string(), environment_);
        if (!testbed::Eventually([&] { return Shows(display_, *client_, kMainTitle); }, kWhile) ||
            !client_->waitForOutput("卡顿点2", kMoment)) {
            Print("   its errors: %s\n", client_->errors().c_str());
            return false;
        }
        std::optional<std::pair<int, int>> button;
        if (!testbed::Eventually(
                [&] {
                    return (button =
                                testbed::FindColour(display_, kSignInPink[0], kSignInPink[1], kSignInPink[2]))
                        .has_value();
                },
                kMoment)) {
            return false;
        }
        desk_.ClickAt(button->first, button->second);
        return Dialog(kSignInTitle).has_value();
    }

    // The dialog of the title once it shows, painted as a person sees it before they click.
    std::optional<testbed::DeskRect> Dialog(const std::string& title) {
        const std::optional<testbed::DeskRect> found = desk_.WindowTitled(title, kMoment);
        if (!found || !Steps().Settled({title})) return std::nullopt;
        dialog_ = *found;
        dialogTitle_ = title;
        return found;
    }

    // The keys typed after a click reach what it focused: the client takes the X server's
    // events in the order they came.
    void Click(Point point) { desk_.ClickAt(dialog_.x + point.x, dialog_.y + point.y); }
    // A click that shows another page of the dialog, once that page is drawn.
    bool ClickForPage(Point point) { return Steps().OpenPage(dialogTitle_, point.x, point.y); }
    void ClickAndType(Point point, const std::string& text) {
        Click(point);
        desk_.Type(text);
    }
    void PressReturn() {
        desk_.PressKey(XK_Return);
        desk_.ReleaseKey(XK_Return);
    }

    // Asks for a code at `getCode` and returns the one the service sent to `phone`.
    std::optional<std::string> RequestCode(Point getCode, const std::string& phone) {
        const std::optional<testbed::SentSms> before = api_.LastSms(phone);
        Click(getCode);
        std::optional<testbed::SentSms> sent;
        testbed::Eventually(
            [&] {
                sent = api_.LastSms(phone);
                return sent && (!before || sent->code != before->code);
            },
            kMoment);
        if (!sent || (before && sent->code == before->code)) return std::nullopt;
        return sent->code;
    }

    // Shoots the screen once the client's windows of these titles have painted what was done.
    bool Shoot(const std::string& name, const std::vector<std::string>& titles) {
        const fs::path path = shots_ / name;
        const bool saved = Steps().Shoot(titles, path);
        if (saved) Print("   shot: %s\n", path.c_str());
        return saved;
    }

    // Signed in: the dialog has gone and the user's avatar stands in the sign-in button's place.
    bool SignedIn(const std::string& dialogTitle) {
        return testbed::Eventually(
            [&] { return !Shows(display_, *client_, dialogTitle) && !SignInButtonShows(display_); }, kMoment);
    }

    const testbed::ClientShellProcess& Client() const { return *client_; }
    DeskSteps Steps() const { return DeskSteps(display_, *client_, shots_); }
    const fs::path& Shots() const { return shots_; }

    int Quit() {
        const int code = client_ ? client_->quit(kMoment) : -1;
        client_.reset();
        return code;
    }

  private:
    testbed::WebApi& api_;
    testbed::OpenPlatforms& platforms_;
    std::string display_;
    std::string program_;
    std::vector<std::string> environment_;
    fs::path shots_;
    testbed::DesktopUser desk_;
    testbed::DeskRect dialog_;
    std::string dialogTitle_;
    std::optional<testbed::ClientShellProcess> client_;
};

void PrintMode(const fs::path& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        Print("   %s: missing\n", path.c_str());
        return;
    }
    Print("   %s: mode %04o\n", path.c_str(), static_cast<unsigned>(status.st_mode & 07777));
}

unsigned ModeOf(const fs::path& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<unsigned>(status.st_mode & 07777) : 0;
}

// Signed in, the main window's screens: the avatar opens the user panel, the recharge button
// the recharge page, whose order the test bed then marks paid, and "充值成功" is announced.
// The top bar's buttons are found at their places from the window's right edge.
void ShowSignedInScreens(testbed::WebApi& api, SignInRoad& road, const std::string& display) {
    testbed::DesktopUser user(display);
    Check(user.ClickInWindow(kMainTitle, -228, 19, kMoment), "the avatar opens the user panel");
    road.Shoot("user-panel.png", {kMainTitle, "用户信息"});
    const size_t ordersBefore = api.Orders().size();
    Check(user.ClickInWindow(kMainTitle, -175, 19, kMoment), "the recharge button opens the recharge page");
    const bool ordered = testbed::Eventually([&] { return api.Orders().size() > ordersBefore; }, kMoment);
    Check(ordered && testbed::Eventually([&] { return Shows(display, road.Client(), "星贝充值"); }, kMoment),
          "the page shows and orders its chosen tier");
    if (!ordered) return;
    Check(api.WaitForRequest(kQrCodePath, kMoment).has_value(), "the page fetched the order's QR code");
    road.Shoot("recharge-page.png", {kMainTitle, "星贝充值"});
    // A toast still showing an earlier announcement would show the payment's in its place,
    // without showing anew.
    const DeskSteps steps(display, road.Client(), road.Shots());
    Check(steps.Gone(DeskSteps::kToastTitle), "no earlier announcement shows");
    const testbed::WindowWatch watch(display);
    const auto paid = std::chrono::steady_clock::now();
    Check(api.PayOrder(api.Orders().back().paycode), "the test bed marks the order paid");
    const fs::path paidShot = road.Shots() / "recharge-paid.png";
    CheckPassing(steps.ShootPassing(watch, paid, {kMainTitle, "星贝充值"}, DeskSteps::kToastTitle, paidShot),
                 "the page's announcement \"充值成功\"", paidShot);
}

}  // namespace

void ShowSignIn(testbed::WebApi& api, const fs::path& output) {
    ovrun::Step("ClientShell: signing in through the dialog by SMS code, by password with \"记住密码\", and by WeChat binding a phone");
    testbed::VirtualDisplay screen(1920, 1080);
    if (!screen.Ready()) {
        Check(false, "a virtual display for the front end (Xvfb)");
        return;
    }
    Check(testbed::Eventually([&] { return testbed::DesktopUser(screen.Name()).Connected(); }, kMoment),
          "the virtual display takes connections");
    const fs::path folder = output / "clientshell-signin";
    fs::create_directories(folder);
    const ClientFolders folders(folder / "data", "si");
    std::vector<std::string> environment = folders.Environment();

    // The service's pictures (the recharge page's banners, its tiers' corner icons, the user's
    // avatar) from a picture host, as the service hands them out.
    testbed::ImageHost pictures(api.Ca(), api.CurrentCatalogue());
    pictures.Start();
    api.ServePicturesFrom([&pictures](const std::string& address) { return pictures.UrlOf(address); });
    struct PicturesBack {
        testbed::WebApi& api;
        ~PicturesBack() { api.ServePicturesFrom(nullptr); }
    } picturesBack{api};
    testbed::OpenPlatforms platforms(api.Ca());
    platforms.Start();
    platforms.AddAccount(testbed::OpenPlatforms::WeChat, {"wx-run-1", "union-run-1", "晴 舟", "女"});
    testbed::DeploymentOptions options;
    options.clientShellValues = platforms.DeploymentValues();
    const std::string deployment = api.WriteDeploymentFile((folder / "deploy").string(), options);
    for (const std::string& entry : ScreenEnvironment(screen.Name(), deployment))
        environment.push_back(entry);
    testbed::TestUser user = *api.User(testbed::kDefaultUser);
    user.profile.phone = kPhone;
    api.AddUser(user);

    SignInRoad road(api, platforms, screen.Name(), ClientShellProgram(), environment, folder);
    const fs::path cache = folder / "data" / "OVClientShell" / "cache";

    // By SMS code.
    bool opened = road.Open();
    Check(opened, "the main window's \"登录\" opens the sign-in dialog");
    if (opened) {
        road.ClickAndType(kPhoneField, kPhone);
        const std::optional<std::string> code = road.RequestCode(kGetCode, kPhone);
        Check(code.has_value(), "\"获取验证码\" had the service send a code to the phone");
        if (code) road.ClickAndType(kCodeField, *code);
        road.Shoot("signin-sms.png", {kSignInTitle});
        road.PressReturn();
        Check(road.SignedIn(kSignInTitle), "signed in by SMS code: the dialog closed and the avatar took the button's place");
        road.Shoot("signin-sms-signed-in.png", {kMainTitle});
    }
    Check(road.Quit() == 0, "the quit signs the user out and ends the client");

    // By password, remembered.
    opened = road.Open();
    Check(opened, "the sign-in dialog again, in a new client");
    if (opened) {
        Check(road.ClickForPage(kAccountSwitch), "the switch to \"账号密码登录\" shows its fields");
        road.ClickAndType(kAccountField, testbed::kDefaultUser);
        road.ClickAndType(kPasswordField, testbed::kDefaultPassword);
        road.Click(kRememberBox);
        road.Shoot("signin-password.png", {kSignInTitle});
        road.PressReturn();
        Check(road.SignedIn(kSignInTitle), "signed in by password with \"记住密码\"");
        ShowSignedInScreens(api, road, screen.Name());
    }
    Check(road.Quit() == 0, "the quit ends the client");
    for (const char* name : {"history.xml", "identifycode.xml"}) PrintMode(cache / name);
    const std::string history = testbed::FileContent((cache / "history.xml").string());
    Check(ModeOf(cache / "history.xml") == 0600 && ModeOf(cache / "identifycode.xml") == 0600,
          "both saved sign-in files are the user's alone (0600)");
    Check(history.find(testbed::kDefaultUser) != std::string::npos &&
              history.find(testbed::kDefaultPassword) == std::string::npos,
          "history.xml names the account and holds no readable password");
    Check(testbed::FileContent((cache / "identifycode.xml").string()).find(kPhone) != std::string::npos, "identifycode.xml names the phone");

    // By WeChat, an account without a phone: scanned, approved, a phone bound.
    opened = road.Open();
    Check(opened, "the sign-in dialog in a third client");
    if (opened) {
        road.Click(kWeChatButton);
        const bool page = road.Dialog("微信登录").has_value();
        Check(page, "the WeChat button shows the platform's QR page");
        if (page) {
            Check(platforms.WaitForRequest(kWeChatQrCodePath, kMoment).has_value(),
                  "the page fetched its QR code from the platform");
            road.Shoot("signin-wechat-page.png", {"微信登录"});
            Check(platforms.Approve(testbed::OpenPlatforms::WeChat, "wx-run-1", kMoment),
                  "the scan approved at the platform");
        }
        const bool binding = road.Dialog("绑定手机号").has_value();
        Check(binding, "the service wants a phone: the binding dialog shows");
        if (binding) {
            road.ClickAndType(kBindPhoneField, kBindPhone);
            const std::optional<std::string> code = road.RequestCode(kBindGetCode, kBindPhone);
            Check(code.has_value(), "a binding code sent to the new phone");
            if (code) road.ClickAndType(kBindCodeField, *code);
            road.Shoot("signin-bind-phone.png", {"绑定手机号"});
            road.Click(kBindButton);
            Check(road.SignedIn("绑定手机号"), "bound and signed in: both dialogs closed and the avatar shows");
            road.Shoot("signin-wechat-signed-in.png", {kMainTitle});
        }
    }
    Check(road.Quit() == 0, "the quit ends the client");
    platforms.Stop();
}
