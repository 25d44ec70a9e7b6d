// The WeChat and QQ sign-in of the sign-in dialog: the page dialog, the open platforms' token
// and profile requests, the service's sign-in through CoreLink on a worker, and the binding
// dialog when the service wants a phone bound first. One attempt of each platform counts at a
// time: replies of an earlier attempt are dropped.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>

#include "core/APIWrapper.h"
#include "signin/SignInSupport.h"
#include "core/OpenPlatform.h"

class QNetworkAccessManager;
class QNetworkReply;
class QQDialog;
class SignInHost;
class WxDialog;

class OpenPlatformSignIn : public QObject {
    Q_OBJECT

  public:
    // `host` outlives this object, which it owns.
    OpenPlatformSignIn(SignInHost* host, const openplatform::Site& wechat, const openplatform::Site& qq,
                       QObject* parent = nullptr);

    // The page dialog while it runs, else null.
    WxDialog* wxDialog() const;
    QQDialog* qqDialog() const;

    // The service's answer that a phone must be bound first.
    static constexpr int kPhoneNotBound = 10002;

  signals:
    void signalWechartLoginEx(const QString& unionId, const QString& openId, const QByteArray& request,
                              const QByteArray& userInfo);
    void signalQQlogin(const QString& openId, const QByteArray& request, const QByteArray& userInfo);

  public slots:
    void slotWeixinClick();
    void slotGetWeChartData(const QString& code);
    void slotWxLoginEx(const QString& unionId, const QString& openId, const QByteArray& request,
                       const QByteArray& userInfo);
    void slotBindExistShowLogin(bool show);

    void slotQQClick();
    void slotQQGetData(const QString& code);
    void slotQQLoginEx(const QString& openId, const QByteArray& request, const QByteArray& userInfo);
    void slotQQExitShowLogin(bool show);

  private slots:
    void replyWeChartFinished(QNetworkReply* reply);
    void replyWeChartUserInfoFinish(QNetworkReply* reply);
    void replyQQFinished(QNetworkReply* reply);
    void replayQQGetUnid(QNetworkReply* reply);
    void replayQQGetOpenId(QNetworkReply* reply);
    void replyQQUserInfoFinish(QNetworkReply* reply);

  private:
    using ReplySlot = void (OpenPlatformSignIn::*)(QNetworkReply*);

    // Sends a GET of this attempt on the manager, made on first use.
    void send(QNetworkAccessManager*& manager, ReplySlot slot, const QUrl& url, int attempt);
    // What became of a reply: its body (the current attempt's, without an error), a failure of
    // the current attempt, or a reply of an earlier attempt, which the current one ignores.
    enum class Reply { Body, Failed, Stale };
    Reply takeReply(QNetworkReply* reply, int attempt, QByteArray* body, const char* what);
    // The current attempt's body; nothing when the reply failed (the attempt ends with
    // `failure`, see fail) or belongs to an earlier attempt.
    std::optional<QByteArray> bodyOf(QNetworkReply* reply, int attempt, const char* what, const char* failure);
    // An open-platform step failed: the attempt ends with "登录失败".
    void fail(const char* why);
    // Keeps the sign-in's record (SignInRecords) and signs in with it on a worker, unless
    // another sign-in runs.
    void signInOnWorker(const BURIEDPOINTDATA& record);
    void slotPreLoginResult(openplatform::Platform platform, const WorkerResult& result, const LastErrorText& error);
    // The binding dialog for the kept record.
    void bind();
    void tryQQSignIn();

    SignInHost* host_;
    const openplatform::Site wechat_;
    const openplatform::Site qq_;

    QPointer<WxDialog> wxDialog_;
    QPointer<QQDialog> qqDialog_;

    // WeChat: the attempt's number.
    int wxAttempt_ = 0;

    // QQ: the attempt's values as its replies come in; the sign-in waits for both the unionid
    // reply and the profile.
    int qqAttempt_ = 0;
    QString qqAccessToken_;
    QString qqOpenId_;
    QString qqUnionId_;
    bool qqUnionIdDone_ = false;
    bool qqProfileDone_ = false;
    QByteArray qqUserInfo_;

    QNetworkAccessManager* wxTokenManager_ = nullptr;
    QNetworkAccessManager* wxUserInfoManager_ = nullptr;
    QNetworkAccessManager* qqTokenManager_ = nullptr;
    QNetworkAccessManager* qqOpenIdManager_ = nullptr;
    QNetworkAccessManager* qqUnionIdManager_ = nullptr;
    QNetworkAccessManager* qqUserInfoManager_ = nullptr;

    bool wxReturnToSignIn_ = false;
    bool qqReturnToSignIn_ = false;
};
