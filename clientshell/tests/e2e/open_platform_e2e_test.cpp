// The WeChat and QQ sign-in through the real libcorelink.so against the test bed: the
// platforms' pages load over HTTPS on the test CA and redirect once the scan is approved, the
// service's "qq_wx_login" signs a bound account in, asks for a phone for an unbound one and
// binds it (or refuses a phone bound elsewhere with 10006), and a QQ sign-in carries the
// unionid that came late and goes on without one that failed. Behind an impostor's
// certificate no page shows and no token is asked for. The sign-in dialog's own WeChat button
// takes an unbound account through the page and the binding dialog to a signed-in user the
// main window shows. With OV_WIDGET_SHOTS=<folder> the page and binding dialogs are shot there.
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>
#include <thread>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "PlatformPageDriver.h"
#include "RecordingSignInHost.h"
#include "WidgetShots.h"
#include "e2e/CoreLinkOnTestBed.h"
#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/Deployment.h"
#include "core/OpenPlatform.h"
#include "core/Workers.h"
#include "pages/MainWindow.h"
#include "signin/BindPhone.h"
#include "signin/Login.h"
#include "signin/SmsCode.h"
#include "widgets/Buttons.h"
#include "testbed/OpenPlatforms.h"
#include "testbed/WebApi.h"
#include "widgets/Toast.h"

using testbed::OpenPlatforms;
using testing_support::serveEventsUntil;

namespace {

// Belongs to wxbound after SetUp. Binding it in the second case is what the service refuses with
// 10006.
constexpr char kBoundPhone[] = "13800000001";
// Belongs to no user. Binding it makes the service sign in an account named "m" + the phone.
constexpr char kNewPhone[] = "13900000002";

class OpenPlatformEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The callback runs while the bed is being built. It starts the platforms on the bed's CA
        // and puts their deployment values into the client's deployment, so platforms_ exists
        // before it is used a few lines below.
        bed_ = new CoreLinkOnTestBed([](testbed::WebApi& api, testbed::DeploymentOptions& options) {
            platforms_ = new OpenPlatforms(api.Ca());
            platforms_->Start();
            options.clientShellValues = platforms_->DeploymentValues();
        });
        api_ = &bed_->api;
        started_ = bed_->started;
        // A second deployment file carries the impostor's values. Only the certificate test loads
        // it.
        testbed::DeploymentOptions impostor;
        impostor.clientShellValues = platforms_->DeploymentValues(/*impostor=*/true);
        impostorDeployment_ = QString::fromStdString(
            api_->WriteDeploymentFile(bed_->folder.filePath("impostor").toStdString(), impostor));
    }
    static void TearDownTestSuite() {
        delete bed_;
        platforms_->Stop();
        delete platforms_;
    }

    // Each test gets two service users. wxbound is reached through union-wx-1. qqbound is a copy
    // of wxbound with its own phone and QQ binding, reached through UNIONQQ1. On the platforms,
    // wx-open-1 and QQOPEN1 map to those users, while wx-open-2 maps to no user.
    void SetUp() override {
        ASSERT_TRUE(started_) << APIWrapper::instance()->initError();
        testbed::TestUser wechatUser;
        wechatUser.name = "wxbound";
        wechatUser.password = "wx-pass-1";
        wechatUser.profile.phone = kBoundPhone;
        wechatUser.profile.wx_bind = 1;
        wechatUser.profile.avatar = "https://img.test/avatar/wxbound.png";
        api_->AddUser(wechatUser);
        api_->BindOpenAccount("union-wx-1", wechatUser.name);
        testbed::TestUser qqUser = wechatUser;
        qqUser.name = "qqbound";
        qqUser.profile.phone = "13700000003";
        qqUser.profile.wx_bind = 0;
        qqUser.profile.qq_bind = 1;
        api_->AddUser(qqUser);
        api_->BindOpenAccount("UNIONQQ1", qqUser.name);
        platforms_->AddAccount(OpenPlatforms::WeChat, {"wx-open-1", "union-wx-1", "已绑定", "男"});
        platforms_->AddAccount(OpenPlatforms::WeChat, {"wx-open-2", "union-wx-2", "新 用户", "女"});
        platforms_->AddAccount(OpenPlatforms::QQ, {"QQOPEN1", "UNIONQQ1", "扣扣 用户", "男"});
        // Reset on every test, because the QQ test switches the union-id answer to Held and then
        // to Failed.
        platforms_->SetUnionIdAnswer(OpenPlatforms::UnionIdAnswer::Normal);
        LoginMsgPop::instance(&host.dialog);
    }
    // The sign-out comes last, after the workers have ended, so the next test starts signed out.
    void TearDown() override {
        LoginMsgPop::release();
        joinWorkers();
        signOut();
    }

    static void signOut() {
        const std::string token = APIWrapper::instance()->token();
        // The logout runs on its own thread and is joined at once. The token is captured by
        // reference and outlives the join.
        std::thread([&] { coreLink().LogoutApp(token.c_str()); }).join();
    }

    // The flow reports to host and takes both sites from the given deployment, which defaults to
    // the current one.
    OpenPlatformSignIn signIn(const Deployment& deployment = Deployment::current()) {
        return {&host, openplatform::Site::wechat(deployment), openplatform::Site::qq(deployment)};
    }

    // The user name of the record a sign-in handed to the dialog, "" when none.
    std::string signedInUser() const {
        // Events are scanned in order. The JSON starts after the seven characters of "record ",
        // and the first such event decides the result.
        for (const auto& event : host.events) {
            if (event.rfind("record ", 0) != 0) continue;
            return QJsonDocument::fromJson(QByteArray::fromStdString(event.substr(7)))
                .object()
                .value("uname")
                .toString()
                .toStdString();
        }
        return {};
    }

    // What the binding dialog does: an SMS code for the phone, then the refused request again
    // with the phone and the code, through CoreLink. Answers "是" to 10006.
    void bindWith(const std::string& mobile) {
        // Installed as the host's bind step, which the flow calls when the service asks for a
        // phone. binding.request is the refused request's JSON. It gains mobile and yzm_code and
        // is sent again under binding.identity. A failed ASSERT inside the thread only leaves the
        // lambda.
        host.bind = [this, mobile](const BURIEDPOINTDATA& binding, std::function<void(bool)> showLogin) {
            QJsonObject request = QJsonDocument::fromJson(binding.request).object();
            std::thread([&] {
                const std::string token = APIWrapper::instance()->token();
                ASSERT_EQ(coreLink().GetMobileLoginVCode(token.c_str(), mobile.c_str(), 1, 1, "yzm_mobile_check"), 0);
                const auto sms = api_->LastSms(mobile);
                ASSERT_TRUE(sms);
                request.insert("mobile", QString::fromStdString(mobile));
                request.insert("yzm_code", QString::fromStdString(sms->code));
                const QByteArray text = QJsonDocument(request).toJson(QJsonDocument::Compact);
                WorkerResult result;
                APIWrapper::instance()->WechatQQLogin(binding.identity.toStdString(), text, mobile, sms->code, &result);
                bindResult = result;
                // The error is read on the worker thread right after the failed call.
                if (result.result < 0) bindError = readLastError();
            }).join();
            // These checks run on the calling thread after the join. Success asks for
            // showLogin(false), a 10006 error asks for showLogin(true), and any other failure
            // calls neither.
            if (bindResult.result >= 0) {
                showLogin(false);
            } else if (bindError.code == 10006) {
                showLogin(true);
            }
        };
    }

    bool waitFor(const std::string& prefix) {
        return serveEventsUntil([&] { return host.saw(prefix); });
    }

    // Does nothing unless OV_WIDGET_SHOTS is set.
    static void shoot(PlatformPageDialog* dialog, const char* name) {
        const QString folder = qEnvironmentVariable("OV_WIDGET_SHOTS");
        if (folder.isEmpty()) return;
        // Shot once the QR picture is in.
        bool drawn = false;
        EXPECT_TRUE(serveEventsUntil([&] {
            // The script's answer arrives asynchronously. Events are served for up to ten 10 ms
            // rounds per poll, so drawn can still hold the previous poll's answer.
            dialog->view()->page()->runJavaScript(
                QStringLiteral("(function () { var qr = document.getElementById('qr');"
                               " return qr !== null && qr.complete && qr.naturalWidth > 0; })()"),
                [&](const QVariant& done) { drawn = done.toBool(); });
            for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return drawn;
        })) << "no QR code on the page";
        // The web engine's frame reaches the widget a little later: shot once the code shows.
        QImage shot;
        EXPECT_TRUE(serveEventsUntil([&] {
            shot = dialog->grab().toImage();
            // Every second pixel of a 200x120 area at the dialog's centre is scanned. A pixel
            // darker than grey 60 counts as the code having been drawn.
            const QRect middle(shot.width() / 2 - 100, shot.height() / 2 - 60, 200, 120);
            for (int y = middle.top(); y < middle.bottom(); y += 2) {
                for (int x = middle.left(); x < middle.right(); x += 2) {
                    if (qGray(shot.pixel(x, y)) < 60) return true;
                }
            }
            return false;
        })) << "the QR code was never drawn";
        QDir().mkpath(folder);
        EXPECT_TRUE(shot.save(QDir(folder).filePath(QLatin1String(name))));
    }

    static CoreLinkOnTestBed* bed_;
    static testbed::WebApi* api_;
    static OpenPlatforms* platforms_;
    static QString impostorDeployment_;
    static bool started_;

    // Per-test state: the recording host, plus the last result and error of bindWith.
    RecordingSignInHost host;
    WorkerResult bindResult;
    LastErrorText bindError;
};

CoreLinkOnTestBed* OpenPlatformEndToEnd::bed_ = nullptr;
testbed::WebApi* OpenPlatformEndToEnd::api_ = nullptr;
OpenPlatforms* OpenPlatformEndToEnd::platforms_ = nullptr;
QString OpenPlatformEndToEnd::impostorDeployment_;
bool OpenPlatformEndToEnd::started_ = false;

TEST_F(OpenPlatformEndToEnd, ABoundWeChatAccountSignsIn) {
    OpenPlatformSignIn flow = signIn();
    // wx-open-1 carries union-wx-1, which SetUp bound to wxbound. The callback shoots the page
    // while it shows.
    ASSERT_TRUE(scanAndApprove(flow, *platforms_, OpenPlatforms::WeChat, "wx-open-1",
                               [](PlatformPageDialog* dialog) { shoot(dialog, "WxDialog.png"); }));
    ASSERT_TRUE(waitFor("close"));
    EXPECT_EQ(signedInUser(), "wxbound");
}

TEST_F(OpenPlatformEndToEnd, AnUnboundWeChatAccountBindsAPhone) {
    struct Case {
        const char* what;
        const char* phone;
        std::vector<std::string> after;  // what the dialog was asked after the binding
        std::string user;
    };
    const Case cases[] = {
        {"a new phone", kNewPhone, {"close"}, std::string("m") + kNewPhone},
        {"a phone bound to another WeChat", kBoundPhone, {"show", "code page"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.events.clear();
        bindWith(c.phone);
        OpenPlatformSignIn flow = signIn();
        // The new phone's account now holds wx-open-2: the second case starts from another.
        const std::string openid = c.user.empty() ? "wx-open-3" : "wx-open-2";
        platforms_->AddAccount(OpenPlatforms::WeChat, {"wx-open-3", "union-wx-3", "第三", "男"});
        ASSERT_TRUE(scanAndApprove(flow, *platforms_, OpenPlatforms::WeChat, openid));
        ASSERT_TRUE(waitFor("bind"));
        // The first two events are not checked. Events 2 and 3 must be "hide" and "bind", and
        // everything after them must match the case's list.
        serveEventsUntil([&] { return host.events.size() >= 4 + c.after.size(); });
        EXPECT_EQ(std::vector<std::string>(host.events.begin() + 2, host.events.begin() + 4),
                  (std::vector<std::string>{"hide", "bind"}));
        EXPECT_EQ(std::vector<std::string>(host.events.begin() + 4, host.events.end()), c.after);
        if (c.user.empty()) {
            EXPECT_EQ(bindError.code, 10006);
            EXPECT_EQ(bindError.message, QStringLiteral("该手机号已绑定其他账号"));
        } else {
            ASSERT_EQ(bindResult.result, 0);
            EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(bindResult.text)).object().value("uname").toString(),
                      QString::fromStdString(c.user));
            // Signed out here so the second case starts from no user.
            signOut();
        }
    }
}

TEST_F(OpenPlatformEndToEnd, QQCarriesALateUnionIdAndGoesOnWithoutAFailedOne) {
    // Late: the account is found by its unionid. Failed: the openid alone is bound to nobody.
    platforms_->SetUnionIdAnswer(OpenPlatforms::UnionIdAnswer::Held);
    {
        OpenPlatformSignIn flow = signIn();
        ASSERT_TRUE(scanAndApprove(flow, *platforms_, OpenPlatforms::QQ, "QQOPEN1",
                                   [](PlatformPageDialog* dialog) { shoot(dialog, "QQDialog.png"); }));
        // While the union id is held, the test waits until the user-info request has gone out. It
        // then checks that the sign-in has not begun, which shows the flow waits for the union id.
        ASSERT_TRUE(serveEventsUntil([&] { return !platforms_->RequestsTo("/user/get_user_info").empty(); }));
        EXPECT_FALSE(host.saw("begin"));
        platforms_->ReleaseUnionId();
        ASSERT_TRUE(waitFor("close"));
        EXPECT_EQ(signedInUser(), "qqbound");
    }
    // Signed out between the halves, so the failed case starts from no user.
    signOut();
    host.events.clear();
    platforms_->SetUnionIdAnswer(OpenPlatforms::UnionIdAnswer::Failed);
    OpenPlatformSignIn flow = signIn();
    ASSERT_TRUE(scanAndApprove(flow, *platforms_, OpenPlatforms::QQ, "QQOPEN1"));
    ASSERT_TRUE(waitFor("bind"));
    // With no union id, the flow falls back to the openid, which is bound to nobody, so the
    // binding step is reached with an empty unionId and relation_id.
    EXPECT_EQ(host.binding.identity, "QQOPEN1");
    EXPECT_EQ(host.binding.unionId, "");
    EXPECT_EQ(QJsonDocument::fromJson(host.binding.request).object().value("relation_id").toString(), "");
}

TEST_F(OpenPlatformEndToEnd, AnImpostorsCertificateShowsNoPageAndAsksForNoToken) {
    const size_t before = platforms_->Requests().size();
    const size_t tokens = platforms_->RequestsTo("/sns/oauth2/access_token").size();
    OpenPlatformSignIn flow = signIn(Deployment::load(impostorDeployment_));
    // Left empty unless loadFinished fires, so a page that never finishes loading fails the check
    // as well.
    std::optional<bool> loaded;
    openPage(flow, OpenPlatforms::WeChat, [&](PlatformPageDialog* dialog) {
        QObject::connect(dialog->view(), &QWebEngineView::loadFinished, dialog, [&, dialog](bool ok) {
            loaded = ok;
            dialog->close();
        });
    });
    EXPECT_EQ(loaded, false);
    // No request of any kind reached the platforms, so the TLS handshake failed before anything
    // was sent.
    EXPECT_EQ(platforms_->Requests().size(), before);
    EXPECT_EQ(platforms_->RequestsTo("/sns/oauth2/access_token").size(), tokens);
    EXPECT_EQ(host.events, std::vector<std::string>());
}

TEST_F(OpenPlatformEndToEnd, TheSignInDialogsWeChatButtonBindsAnUnboundAccountAndTheMainWindowShowsTheUser) {
    constexpr char kPhone[] = "13900000077";
    platforms_->AddAccount(OpenPlatforms::WeChat, {"wx-open-7", "union-wx-7", "七 号", "女"});
    MainWindow window;
    window.show();
    Login login;
    // The window's sign-in button opens this dialog.
    window.setSignInDialog(&login);
    ASSERT_TRUE(window.signInButton()->isVisible());
    window.signInButton()->click();
    ASSERT_TRUE(serveEventsUntil([&] { return login.isVisible(); }));

    // The binding dialog as the user fills it: a code to the phone, the code typed, "立即绑定".
    bool loginHidden = false;
    // Runs inside the binding dialog's own loop. The login dialog must already be hidden at that
    // point, the countdown starting shows the code request went out, and the code is read from the
    // bed's SMS record.
    testing_support::whenModalShows<BindPhone>([&](BindPhone* dialog) {
        loginHidden = !login.isVisible();
        dialog->phoneEdit()->setText(kPhone);
        dialog->smsCode()->phoneTyped();
        dialog->getCodeButton()->click();
        ASSERT_TRUE(serveEventsUntil([&] { return dialog->smsCode()->countdownTimer()->isActive(); }));
        const std::optional<testbed::SentSms> sms = api_->LastSms(kPhone);
        ASSERT_TRUE(sms);
        EXPECT_EQ(sms->type, "yzm_mobile_check");
        dialog->codeEdit()->setText(QString::fromStdString(sms->code));
        checkAndShoot(dialog, "BindPhone");
        dialog->bindButton()->click();
    });
    // The page is opened by the extra callback, which clicks the dialog's WeChat button instead of
    // having the helper open it. No shot callback is given.
    ASSERT_TRUE(scanAndApprove(*login.openPlatform(), *platforms_, OpenPlatforms::WeChat, "wx-open-7", {},
                               [&] { login.weChatButton()->click(); }));
    ASSERT_TRUE(serveEventsUntil([] { return CurrentUser::getInstance()->isLogin(); }));
    EXPECT_TRUE(loginHidden);
    // A new phone becomes a new account named "m" + the phone.
    EXPECT_EQ(CurrentUser::getInstance()->record().userName, std::string("m") + kPhone);
    ASSERT_TRUE(serveEventsUntil([&] { return !login.bindDialog(); }));
    EXPECT_FALSE(login.isVisible());
    EXPECT_TRUE(window.avatar()->isVisible());
    EXPECT_FALSE(window.signInButton()->isVisible());

    // Signed out, the button is back in its place.
    signOut();
    // Clearing the current user is what the window reacts to by swapping the avatar back for the
    // sign-in button.
    CurrentUser::getInstance()->clear();
    EXPECT_TRUE(serveEventsUntil([&] { return window.signInButton()->isVisible(); }));
    EXPECT_FALSE(window.avatar()->isVisible());
}

}  // namespace
