/*
 * Runs WeChat and QQ sign-in from an authorisation code to the service's answer. A modal page
 * dialog yields the code. Chained GET requests turn it into a token and a profile, and a signal
 * hands the built request to a worker that calls APIWrapper's WechatQQLogin. The result comes back
 * on the GUI thread to the host. Each platform keeps an attempt number that is stamped on every
 * reply it sends, so replies of an older attempt are dropped. When the service wants a phone
 * bound, the record kept in SignInRecords drives the binding dialog.
 */
#include "signin/OpenPlatformSignIn.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "core/JsonValue.h"
#include "core/Workers.h"
#include "signin/QQDialog.h"
#include "signin/SignInHost.h"
#include "signin/WxDialog.h"
#include "widgets/Toast.h"

using openplatform::Platform;

namespace {

// Name of the reply property that carries the attempt number; send sets it and takeReply compares
// it.
constexpr char kAttempt[] = "ovAttempt";

}  // namespace

// Both ends of the two connections are this object, so Qt's automatic connection runs the slot at
// once when the signal is emitted from this object's thread.
OpenPlatformSignIn::OpenPlatformSignIn(SignInHost* host, const openplatform::Site& wechat,
                                       const openplatform::Site& qq, QObject* parent)
    : QObject(parent), host_(host), wechat_(wechat), qq_(qq) {
    connect(this, &OpenPlatformSignIn::signalWechartLoginEx, this, &OpenPlatformSignIn::slotWxLoginEx);
    connect(this, &OpenPlatformSignIn::signalQQlogin, this, &OpenPlatformSignIn::slotQQLoginEx);
}

// The QPointer turns null once the stack dialog in slotWeixinClick is destroyed, so this is
// non-null only while that dialog runs.
WxDialog* OpenPlatformSignIn::wxDialog() const { return wxDialog_; }

QQDialog* OpenPlatformSignIn::qqDialog() const { return qqDialog_; }

// ---- Shared

void OpenPlatformSignIn::send(QNetworkAccessManager*& manager, ReplySlot slot, const QUrl& url, int attempt) {
    // Each request kind has its own manager, made on first use with its reply slot connected once.
    // Later attempts reuse it, and every finished reply of that manager reaches the one slot.
    if (!manager) {
        manager = new QNetworkAccessManager(this);
        connect(manager, &QNetworkAccessManager::finished, this, slot);
    }
    QNetworkReply* reply = manager->get(openplatform::request(url));
    // The tag is set right after get returns, before control goes back to the event loop that
    // delivers finished.
    reply->setProperty(kAttempt, attempt);
}

OpenPlatformSignIn::Reply OpenPlatformSignIn::takeReply(QNetworkReply* reply, int attempt, QByteArray* body,
                                                        const char* what) {
    // Every reply is released, whether stale, failed or read; readAll below still works within
    // this call.
    reply->deleteLater();
    // Example: a first code was sent as attempt 1, then the user scanned again and the counter
    // became 2. A late reply tagged 1 compares 1 != 2 and is Stale.
    if (reply->property(kAttempt).toInt() != attempt) {
        qDebug("%s: the reply of an earlier attempt is dropped", what);
        return Reply::Stale;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qWarning("%s: get error: %d", what, static_cast<int>(reply->error()));
        return Reply::Failed;
    }
    *body = reply->readAll();
    return Reply::Body;
}

// Failed ends the attempt through fail with the step's own reason. Stale leaves the current
// attempt untouched.
std::optional<QByteArray> OpenPlatformSignIn::bodyOf(QNetworkReply* reply, int attempt, const char* what,
                                                     const char* failure) {
    QByteArray body;
    switch (takeReply(reply, attempt, &body, what)) {
        case Reply::Body: return body;
        case Reply::Failed: fail(failure); break;
        // The current attempt goes on: its own replies decide.
        case Reply::Stale: break;
    }
    return std::nullopt;
}

// The reason goes only to the log. The user sees one fixed failure text for every open-platform
// step.
void OpenPlatformSignIn::fail(const char* why) {
    qWarning("open-platform sign-in ends: %s", why);
    popupLoginMsgW(L"登录失败");
}

// Only one sign-in of any kind runs at a time, as judged by the host. A refused beginSignIn drops
// this request without a message.
void OpenPlatformSignIn::signInOnWorker(const BURIEDPOINTDATA& record) {
    if (!host_->beginSignIn()) {
        qDebug("open-platform sign-in: another sign-in is under way");
        return;
    }
    auto& records = *SignInRecords::instance();
    // The store is emptied and then given only this sign-in's record, so bind later finds exactly
    // the sign-in the service refused.
    records.clear();
    records[kOpenSignInRecord] = record;
    const auto platform = static_cast<Platform>(record.platform);
    // The worker gets copies of identity and request plus a QPointer guard. It never touches this
    // object directly, which may be destroyed before the call returns.
    runDetached([guard = QPointer<OpenPlatformSignIn>(this), platform,
                 identity = record.identity.toStdString(), request = record.request] {
        WorkerResult result;
        APIWrapper::instance()->WechatQQLogin(identity, request, "", "", &result);
        // The last error is read on the worker right after the call, and only when the result is
        // negative.
        const LastErrorText error = result.result < 0 ? readLastError() : LastErrorText{};
        deliverToGui(guard, [platform, result, error](OpenPlatformSignIn* signIn) {
            if (signIn) {
                signIn->slotPreLoginResult(platform, result, error);
            } else if (result.result >= 0) {
                // Its dialog is gone (the program is quitting): CoreLink signed the user in all the same.
                recordSignedInUser(result.text);
            }
        });
    });
}

// endSignIn comes first on every path, so the next sign-in can begin whatever this one's outcome.
void OpenPlatformSignIn::slotPreLoginResult(Platform platform, const WorkerResult& result,
                                            const LastErrorText& error) {
    host_->endSignIn();
    // Late means the sign-in dialog closed while the worker ran. A success is still recorded, but
    // only a dialog still open is closed.
    const bool late = host_->signInClosed();
    if (result.result >= 0) {
        // CoreLink signed the user in: that holds even when the dialog closed meanwhile.
        host_->recordSignIn(result);
        if (!late) host_->closeSignIn();
        return;
    }
    qWarning("%s: %d %d %s", platform == openplatform::QQ ? "pre qq login" : "pre login", result.result, error.code,
             qPrintable(error.message));
    // A refusal after the dialog closed has nobody to show it to, including the binding dialog.
    if (late) {
        qDebug("open-platform sign-in: the dialog closed before the refusal, which is dropped");
        return;
    }
    // The phone-binding refusal opens the binding dialog; any other error code is shown by the
    // host.
    if (error.code == kPhoneNotBound) {
        bind();
        return;
    }
    host_->showSignInError(error);
}

// Returns quietly when no record is kept. The flag is read after runBinding returns, so only a
// callback that ran during it counts, and it is reset afterwards so the next binding starts from
// false.
void OpenPlatformSignIn::bind() {
    // The record of the sign-in the service just refused: one runs at a time.
    const auto& records = *SignInRecords::instance();
    const auto found = records.find(kOpenSignInRecord);
    if (found == records.end()) return;
    const BURIEDPOINTDATA binding = found->second;
    // Any record whose platform is not WeChat takes the QQ callback.
    const bool wechat = binding.platform == openplatform::WeChat;

    host_->hideSignIn();
    host_->runBinding(binding, [this, wechat](bool show) {
        if (wechat) {
            slotBindExistShowLogin(show);
        } else {
            slotQQExitShowLogin(show);
        }
    });
    bool& returning = wechat ? wxReturnToSignIn_ : qqReturnToSignIn_;
    if (returning) {
        host_->showCodePage();
    } else {
        host_->closeSignIn();
    }
    returning = false;
}

// Remembers whether bind should return to the code page, and shows the sign-in dialog at once when
// asked.
void OpenPlatformSignIn::slotBindExistShowLogin(bool show) {
    wxReturnToSignIn_ = show;
    if (show) host_->showSignIn();
}

// The QQ binding answers as WeChat's: showing the dialog on a successful binding would only
// flash it before it closes.
void OpenPlatformSignIn::slotQQExitShowLogin(bool show) {
    qqReturnToSignIn_ = show;
    if (show) host_->showSignIn();
}

// ---- WeChat

void OpenPlatformSignIn::slotWeixinClick() {
    // Only one page dialog runs at a time across both platforms. A click while either runs does
    // nothing.
    if (wxDialog_ || qqDialog_) return;
    if (!wechat_.valid()) {
        fail("the deployment has no WeChat application, secret or addresses");
        return;
    }
    // A fresh state for each dialog: the dialog takes a code only from a callback that brings this
    // state back.
    const QString state = openplatform::newState();
    WxDialog dialog(PlatformPage{openplatform::wechatPage(wechat_, state), wechat_.callback,
                                 wechat_.ownPageMark(openplatform::WeChat), state});
    wxDialog_ = &dialog;
    connect(&dialog, &WxDialog::signalGetData, this, &OpenPlatformSignIn::slotGetWeChartData);
    // exec runs a nested event loop. signalGetData, the token requests and their replies all
    // happen while it runs, and the QPointer clears when the dialog leaves scope.
    dialog.exec();
}

// Raising the attempt before sending makes replies of any earlier code stale. The profile request
// below reuses this number without raising it.
void OpenPlatformSignIn::slotGetWeChartData(const QString& code) {
    popupLoginMsgW(L"正在登陆,请稍等...");
    send(wxTokenManager_, &OpenPlatformSignIn::replyWeChartFinished, openplatform::wechatToken(wechat_, code),
         ++wxAttempt_);
}

void OpenPlatformSignIn::replyWeChartFinished(QNetworkReply* reply) {
    const std::optional<QByteArray> body = bodyOf(reply, wxAttempt_, "wx token", "no WeChat token");
    if (!body) return;
    const std::optional<QJsonObject> token = jsonvalue::parseObject(*body);
    const QString accessToken = token ? jsonvalue::textOf(*token, "access_token") : QString();
    const QString openId = token ? jsonvalue::textOf(*token, "openid") : QString();
    // The profile request needs both values. A reply that is not JSON, or that lacks either value,
    // ends the attempt.
    if (accessToken.isEmpty() || openId.isEmpty()) return fail("the WeChat token reply holds no token");
    // The profile is asked for the token's own user.
    send(wxUserInfoManager_, &OpenPlatformSignIn::replyWeChartUserInfoFinish,
         openplatform::wechatUserInfo(wechat_, accessToken, openId), wxAttempt_);
}

// An errcode field marks an error object rather than a profile.
void OpenPlatformSignIn::replyWeChartUserInfoFinish(QNetworkReply* reply) {
    const std::optional<QByteArray> body = bodyOf(reply, wxAttempt_, "wx user info", "no WeChat profile");
    if (!body) return;
    const std::optional<QJsonObject> profile = jsonvalue::parseObject(*body);
    if (!profile || profile->contains(QLatin1String("errcode"))) return fail("the WeChat profile reply is no profile");
    // Only the size is logged, never the profile's contents.
    qDebug("user info: %d bytes", static_cast<int>(body->size()));
    const QString unionId = jsonvalue::textOf(*profile, "unionid");
    const QString openId = jsonvalue::textOf(*profile, "openid");
    // The raw profile body goes both into the request and, unchanged, as userInfo. slotWxLoginEx
    // ignores the openid.
    emit signalWechartLoginEx(unionId, openId, openplatform::wechatSignInRequest(unionId, *body), *body);
}

void OpenPlatformSignIn::slotWxLoginEx(const QString& unionId, const QString&, const QByteArray& request,
                                       const QByteArray& userInfo) {
    // For WeChat the record's identity is the unionid, and its last field stays empty.
    signInOnWorker(BURIEDPOINTDATA{openplatform::WeChat, unionId, request, userInfo, QString()});
}

// ---- QQ

void OpenPlatformSignIn::slotQQClick() {
    // Same guards as slotWeixinClick: one page dialog at a time, and no dialog without a valid
    // site.
    if (wxDialog_ || qqDialog_) return;
    if (!qq_.valid()) {
        fail("the deployment has no QQ application, secret or addresses");
        return;
    }
    const QString state = openplatform::newState();
    QQDialog dialog(PlatformPage{openplatform::qqPage(qq_, state), qq_.callback, qq_.ownPageMark(openplatform::QQ),
                                 state});
    qqDialog_ = &dialog;
    connect(&dialog, &QQDialog::signalQQGetData, this, &OpenPlatformSignIn::slotQQGetData);
    dialog.exec();
}

void OpenPlatformSignIn::slotQQGetData(const QString& code) {
    popupLoginMsgW(L"正在登陆,请稍等...");
    // A new attempt clears the earlier attempt's token, ids and both flags, so tryQQSignIn waits
    // for this attempt's own two replies.
    ++qqAttempt_;
    qqAccessToken_.clear();
    qqOpenId_.clear();
    qqUnionId_.clear();
    qqUnionIdDone_ = false;
    qqProfileDone_ = false;
    send(qqTokenManager_, &OpenPlatformSignIn::replyQQFinished, openplatform::qqToken(qq_, code), qqAttempt_);
}

void OpenPlatformSignIn::replyQQFinished(QNetworkReply* reply) {
    const std::optional<QByteArray> body = bodyOf(reply, qqAttempt_, "qq token", "no QQ token");
    if (!body) return;
    const std::optional<QString> token = openplatform::cutQQToken(*body);
    if (!token) return fail("the QQ token reply holds no token");
    qqAccessToken_ = *token;
    // The unionid and openid lookups run in parallel on the same token, and their replies can
    // arrive in either order. The profile request waits for the openid.
    send(qqUnionIdManager_, &OpenPlatformSignIn::replayQQGetUnid, openplatform::qqMe(qq_, *token, true), qqAttempt_);
    send(qqOpenIdManager_, &OpenPlatformSignIn::replayQQGetOpenId, openplatform::qqMe(qq_, *token, false), qqAttempt_);
}

// Only a stale reply is ignored. A failed reply, or one with neither unionid nor error, still
// marks this step done with qqUnionId_ left empty. An error field shows its number to the user.
void OpenPlatformSignIn::replayQQGetUnid(QNetworkReply* reply) {
    QByteArray body;
    const Reply taken = takeReply(reply, qqAttempt_, &body, "qq unionid");
    if (taken == Reply::Body) {
        const std::optional<QJsonObject> me = openplatform::cutJsonp(body);
        if (me && me->contains(QLatin1String("unionid"))) {
            qqUnionId_ = jsonvalue::textOf(*me, "unionid");
        } else if (me && me->contains(QLatin1String("error"))) {
            popupLoginMsg("%d", jsonvalue::intOf(*me, "error"));
        }
    }
    // A failed unionid reply still lets this attempt sign in, without one.
    if (taken == Reply::Stale) return;
    qqUnionIdDone_ = true;
    tryQQSignIn();
}

// Unlike the unionid, a missing openid ends the attempt, since the profile request needs it.
void OpenPlatformSignIn::replayQQGetOpenId(QNetworkReply* reply) {
    const std::optional<QByteArray> body = bodyOf(reply, qqAttempt_, "qq openid", "no QQ openid");
    if (!body) return;
    const std::optional<QJsonObject> me = openplatform::cutJsonp(*body);
    if (!me) return fail("the QQ openid reply is no JSONP object");
    qqOpenId_ = jsonvalue::textOf(*me, "openid");
    send(qqUserInfoManager_, &OpenPlatformSignIn::replyQQUserInfoFinish,
         openplatform::qqUserInfo(qq_, qqAccessToken_, qqOpenId_), qqAttempt_);
}

void OpenPlatformSignIn::replyQQUserInfoFinish(QNetworkReply* reply) {
    const std::optional<QByteArray> body = bodyOf(reply, qqAttempt_, "qq user info", "no QQ profile");
    if (!body) return;
    const std::optional<QJsonObject> profile = jsonvalue::parseObject(*body);
    if (!profile) return fail("the QQ profile reply is no JSON object");
    // A non-zero ret shows a retry message and never marks the profile done, so this attempt
    // cannot sign in and a new code is needed.
    if (jsonvalue::intOf(*profile, "ret") != 0) {
        popupLoginMsgW(L"扫码获取qq信息异常，请重新再试");
        return;
    }
    qqUserInfo_ = openplatform::qqUserInfoText(*profile);
    qqProfileDone_ = true;
    tryQQSignIn();
}

// Runs only once both the unionid reply and the profile are in. It is called from each of them, so
// whichever comes second triggers the sign-in.
void OpenPlatformSignIn::tryQQSignIn() {
    if (!qqUnionIdDone_ || !qqProfileDone_) return;
    // Clearing the profile flag keeps any further call within this attempt from emitting again.
    qqProfileDone_ = false;  // one sign-in per attempt
    emit signalQQlogin(qqOpenId_, openplatform::qqSignInRequest(qqOpenId_, qqUnionId_, qqUserInfo_), qqUserInfo_);
}

void OpenPlatformSignIn::slotQQLoginEx(const QString& openId, const QByteArray& request,
                                       const QByteArray& userInfo) {
    qDebug("qq sign-in request: %d bytes", static_cast<int>(request.size()));
    // For QQ the identity is the openid, and the unionid, possibly empty, goes in the record's
    // last field.
    signInOnWorker(BURIEDPOINTDATA{openplatform::QQ, openId, request, userInfo, qqUnionId_});
}
