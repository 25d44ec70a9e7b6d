/*
 * Stands up local WeChat and QQ QR sign-in services, a plain-HTTP callback site, and a second set
 * of WeChat and QQ listeners certified by a CA of their own. Page checks the application, scope
 * and callback and opens a ticket, and the page's script polls it. A test's Approve marks the
 * platform's latest ticket. Poll then turns it into a single-use code and hands back the callback
 * address. The token endpoints trade that code for an access token, which the user-info and "me"
 * endpoints look up. Tickets, codes, tokens, accounts and the hold switches sit under one mutex.
 * Its condition variable wakes Approve and held answers whenever they change or Stop begins.
 */
#include "testbed/OpenPlatforms.h"

#include <png.h>
#include <qrencode.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <cctype>
#include <stdexcept>

#include "HttpServer.h"
#include "RequestLog.h"
#include "testbed/Codec.h"

namespace testbed {
namespace {

constexpr char kWechatCallbackPath[] = "/api/weixinLogin/index.php";
constexpr char kQQCallbackPath[] = "/api/qqLogin/index.php";

// Takes the first field of that name. A missing field yields an empty string, so it fails the same
// comparisons an empty value would.
std::string Field(const FormFields& fields, const std::string& name) {
    for (const auto& [key, value] : fields) {
        if (key == name) return value;
    }
    return {};
}

// Keeps the unreserved characters and writes every other byte as %XX in upper case, so "a b&c"
// becomes "a%20b%26c". Reading bytes as unsigned char keeps isalnum's argument in range for bytes
// above 0x7F.
std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Callers write only the members; the braces are added here, and the writer's text is returned.
template <class Write>
std::string JsonText(Write write) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> json(text);
    json.StartObject();
    write(json);
    json.EndObject();
    return text.GetString();
}

// Every helper reply has status 200, so both platforms' errors travel in the body.
ScriptedReply JsonReply(const std::string& body) { return ScriptedReply::Raw(200, "application/json; charset=utf-8", body); }
ScriptedReply TextReply(const std::string& body) { return ScriptedReply::Raw(200, "text/plain; charset=utf-8", body); }
ScriptedReply HtmlReply(const std::string& body) { return ScriptedReply::Raw(200, "text/html; charset=utf-8", body); }

// WeChat errors are JSON with errcode and errmsg, sent as a successful HTTP answer.
ScriptedReply WechatError(int code, const std::string& message) {
    return JsonReply(JsonText([&](auto& json) {
        json.Key("errcode");
        json.Int(code);
        json.Key("errmsg");
        json.String(message);
    }));
}

// Wraps JSON as "callback( {...} );\n", the form QQ's text answers take here.
std::string Jsonp(const std::string& json) { return "callback( " + json + " );\n"; }

ScriptedReply QQError(int code, const std::string& description) {
    return TextReply(Jsonp(JsonText([&](auto& json) {
        json.Key("error");
        json.Int(code);
        json.Key("error_description");
        json.String(description);
    })));
}

// A QR code of the text as a PNG, four pixels a module with a quiet zone.
std::string QrPng(const std::string& text) {
    // Version 0 lets qrencode pick the smallest size that fits, with medium error correction, byte
    // mode and case kept.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) throw std::runtime_error("qrencode failed");
    constexpr int kScale = 4, kQuiet = 4;
    // Four modules of quiet zone on each side, four pixels per module. For example, a 21-module
    // code gives (21 + 8) * 4 = 116 pixels a side.
    const int side = (code->width + 2 * kQuiet) * kScale;
    std::vector<unsigned char> gray(static_cast<size_t>(side) * side, 255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of each module byte marks a dark module.
            if (!(code->data[y * code->width + x] & 1)) continue;
            for (int dy = 0; dy < kScale; ++dy) {
                for (int dx = 0; dx < kScale; ++dx) {
                    gray[static_cast<size_t>((y + kQuiet) * kScale + dy) * side + (x + kQuiet) * kScale + dx] = 0;
                }
            }
        }
    }
    QRcode_free(code);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(side);
    image.height = static_cast<png_uint_32>(side);
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // Called first with no buffer to learn the encoded size, then again into a buffer of that
    // size; size then holds the bytes actually written.
    png_image_write_to_memory(&image, nullptr, &size, 0, gray.data(), 0, nullptr);
    std::string png(size, '\0');
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, gray.data(), 0, nullptr)) {
        throw std::runtime_error("png encoding failed");
    }
    png.resize(size);
    png_image_free(&image);
    return png;
}

// The ticket is hex and the titles are fixed texts, so both go in unescaped. The script polls
// relative to the page, again after 100 ms on an empty or non-200 answer and after 300 ms on a
// network error. When the answer carries text, it navigates to that address.
std::string PageHtml(const char* title, const std::string& ticket) {
    return std::string(R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>)") +
           title + R"(</title>
<style>body{margin:0;font-family:"Microsoft YaHei",sans-serif;text-align:center;background:#fff;color:#333}
h2{font-weight:normal;margin:40px 0 20px}img{width:280px;height:280px;border:1px solid #e5e5e5}</style></head>
<body><h2>)" + title + R"(</h2><img id="qr" alt="" src="qrcode?ticket=)" +
           ticket + R"("><p>请使用手机扫描二维码登录</p>
<script>
function poll() {
  var x = new XMLHttpRequest();
  x.open('GET', 'poll?ticket=)" +
           ticket + R"(');
  x.onload = function () { if (x.status === 200 && x.responseText) window.location.href = x.responseText; else setTimeout(poll, 100); };
  x.onerror = function () { setTimeout(poll, 300); };
  x.send();
}
poll();
</script></body></html>
)";
}

// The message is escaped for both the title and the body.
std::string ErrorPage(const std::string& message) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(message) +
           "</title></head><body>" + HtmlEscape(message) + "</body></html>";
}

}  // namespace

struct OpenPlatforms::Impl {
    // Fresh random credentials for each instance, so tests must read them through AppId or
    // DeploymentValues.
    explicit Impl(const TestCa& ca) : ca(ca) {
        appId[WeChat] = "wx" + Hex(16);
        secret[WeChat] = Hex(32);
        appId[QQ] = Digits(9);
        secret[QQ] = Hex(32);
    }

    // A page that waits for its scan to be approved.
    struct Ticket {
        Platform platform;
        std::string redirect;  // the callback as registered
        std::string state;
        std::string approvedOpenId;  // "" until approved
    };
    // Whom a code or token belongs to.
    struct Grant {
        Platform platform;
        std::string openid;
    };

    std::string Hex(size_t count) {
        static const char kDigits[] = "0123456789abcdef";
        std::uniform_int_distribution<int> digit(0, 15);
        std::string text;
        for (size_t i = 0; i < count; ++i) text += kDigits[digit(random)];
        return text;
    }
    std::string Digits(size_t count) {
        // Draws 1 to 9, so the QQ app id never starts with zero.
        std::uniform_int_distribution<int> digit(1, 9);
        std::string text;
        for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + digit(random));
        return text;
    }

    // Uses port 0 until Start binds the callback listener.
    std::string CallbackBase() const { return "http://127.0.0.1:" + std::to_string(callbackPort); }
    std::string CallbackOf(Platform platform) const {
        return CallbackBase() + (platform == WeChat ? kWechatCallbackPath : kQQCallbackPath);
    }

    // Null when no account was added; callers then send an empty nickname and union id.
    const OpenAccount* Account(Platform platform, const std::string& openid) const {
        const auto found = accounts.find({platform, openid});
        return found == accounts.end() ? nullptr : &found->second;
    }

    // The authorisation page: the application and the callback must be the registered ones.
    ScriptedReply Page(Platform platform, const FormFields& query) {
        const bool wechat = platform == WeChat;
        const std::string id = Field(query, wechat ? "appid" : "client_id");
        const bool scoped = wechat ? Field(query, "scope") == "snsapi_login"
                                   : Field(query, "scope") == "get_user_info" && Field(query, "which") == "Login";
        if (id != appId[platform] || Field(query, "response_type") != "code" || !scoped ||
            Field(query, "redirect_uri") != CallbackOf(platform)) {
            return HtmlReply(ErrorPage("参数错误"));
        }
        const std::string ticket = Hex(24);
        {
            std::lock_guard lock(mutex);
            tickets[ticket] = Ticket{platform, Field(query, "redirect_uri"), Field(query, "state"), ""};
            // Each new page replaces the platform's latest ticket, so Approve always targets the
            // newest page opened.
            latestTicket[platform] = ticket;
        }
        // Wakes any Approve that is waiting for a page to open.
        changed.notify_all();
        return HtmlReply(PageHtml(wechat ? "微信登录" : "QQ登录", ticket));
    }

    ScriptedReply QrCode(const FormFields& query) {
        std::lock_guard lock(mutex);
        const auto found = tickets.find(Field(query, "ticket"));
        if (found == tickets.end()) return ScriptedReply::Raw(404, "text/plain", "no such ticket");
        // The QR code carries a scan address holding the ticket; an unknown ticket answers 404.
        return ScriptedReply::Raw(200, "image/png", QrPng("https://open.test/scan?ticket=" + found->first));
    }

    // 204 until approved; then the callback address with a fresh single-use code, once.
    ScriptedReply Poll(const FormFields& query) {
        std::lock_guard lock(mutex);
        const auto found = tickets.find(Field(query, "ticket"));
        if (found == tickets.end() || found->second.approvedOpenId.empty()) return ScriptedReply::Raw(204, "", "");
        const std::string code = Hex(32);
        grants[code] = Grant{found->second.platform, found->second.approvedOpenId};
        // Only the state is percent-encoded, since the code is hex. For example, state "a b" gives
        // "<callback>?code=<32 hex>&state=a%20b".
        const std::string target = found->second.redirect + "?code=" + code + "&state=" + PercentEncode(found->second.state);
        // Erasing the ticket makes any later poll for it answer 204, so the code is handed out
        // once.
        tickets.erase(found);
        return TextReply(target);
    }

    std::optional<Grant> TakeCode(const std::string& code) {
        std::lock_guard lock(mutex);
        const auto found = grants.find(code);
        if (found == grants.end()) return std::nullopt;
        Grant grant = found->second;
        // Erased on first use, so a replayed code is refused.
        grants.erase(found);
        return grant;
    }

    std::string IssueToken(const Grant& grant) {
        std::lock_guard lock(mutex);
        const std::string token = Hex(40);
        // Tokens stay valid until the instance is destroyed; the expires_in values sent with them
        // are only reported.
        tokens[token] = grant;
        return token;
    }

    std::optional<Grant> TokenOwner(const std::string& token) {
        std::lock_guard lock(mutex);
        const auto found = tokens.find(token);
        if (found == tokens.end()) return std::nullopt;
        return found->second;
    }

    // Returns once token answers are not held (or the platforms stop).
    void WaitWhileTokensHeld() {
        std::unique_lock lock(mutex);
        // Wakes on HoldTokens, or on Stop, which sets stopping so blocked handler threads can
        // return.
        changed.wait(lock, [&] { return !tokensHeld || stopping; });
    }

    ScriptedReply WechatToken(const FormFields& query) {
        WaitWhileTokensHeld();
        // Credentials and grant type are checked before the code is taken, so a rejected request
        // leaves the code usable. A code issued for QQ is still consumed here before it is
        // refused.
        if (Field(query, "appid") != appId[WeChat] || Field(query, "secret") != secret[WeChat]) {
            return WechatError(40125, "invalid appsecret");
        }
        if (Field(query, "grant_type") != "authorization_code") return WechatError(40002, "invalid grant_type");
        const std::optional<Grant> grant = TakeCode(Field(query, "code"));
        if (!grant || grant->platform != WeChat) return WechatError(40029, "invalid code");
        const OpenAccount* account = Account(WeChat, grant->openid);
        const std::string token = IssueToken(*grant);
        return JsonReply(JsonText([&](auto& json) {
            json.Key("access_token");
            json.String(token);
            json.Key("expires_in");
            json.Int(7200);
            json.Key("refresh_token");
            json.String(Hex(40));
            json.Key("openid");
            json.String(grant->openid);
            json.Key("scope");
            json.String("snsapi_login");
            json.Key("unionid");
            json.String(account ? account->unionid : "");
        }));
    }

    ScriptedReply WechatUserInfo(const FormFields& query) {
        const std::optional<Grant> owner = TokenOwner(Field(query, "access_token"));
        if (!owner || owner->platform != WeChat) return WechatError(40001, "invalid credential, access_token is invalid");
        // Asked for a user other than the token's own: WeChat tells nothing.
        if (Field(query, "openid") != owner->openid) return WechatError(40003, "invalid openid");
        const OpenAccount* account = Account(WeChat, owner->openid);
        return JsonReply(JsonText([&](auto& json) {
            json.Key("openid");
            json.String(owner->openid);
            json.Key("nickname");
            json.String(account ? account->nickname : "");
            json.Key("sex");
            json.Int(1);
            json.Key("language");
            json.String("zh_CN");
            json.Key("city");
            json.String("Shenzhen");
            json.Key("province");
            json.String("Guangdong");
            json.Key("country");
            json.String("CN");
            json.Key("headimgurl");
            json.String("https://img.test/avatar/" + owner->openid + ".png");
            json.Key("privilege");
            json.StartArray();
            json.EndArray();
            json.Key("unionid");
            json.String(account ? account->unionid : "");
        }));
    }

    ScriptedReply QQToken(const FormFields& query) {
        WaitWhileTokensHeld();
        // Any mismatch among grant type, credentials and callback gets one error; the answer is
        // form-encoded text, not JSON.
        if (Field(query, "grant_type") != "authorization_code" || Field(query, "client_id") != appId[QQ] ||
            Field(query, "client_secret") != secret[QQ] || Field(query, "redirect_uri") != CallbackOf(QQ)) {
            return QQError(100010, "redirect uri is illegal or secret mismatch");
        }
        const std::optional<Grant> grant = TakeCode(Field(query, "code"));
        if (!grant || grant->platform != QQ) return QQError(100019, "code to access token error");
        return TextReply("access_token=" + IssueToken(*grant) + "&expires_in=7776000&refresh_token=" + Hex(32));
    }

    ScriptedReply QQMe(const FormFields& query) {
        const bool withUnionId = Field(query, "unionid") == "1";
        // Only calls that ask for the union id wait on the hold. A Failed answer is sent before
        // the token is checked, and the lock is released first.
        if (withUnionId) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return unionIdAnswer != UnionIdAnswer::Held || stopping; });
            if (unionIdAnswer == UnionIdAnswer::Failed) {
                lock.unlock();
                return QQError(100048, "unionid not granted to this application");
            }
        }
        const std::optional<Grant> owner = TokenOwner(Field(query, "access_token"));
        if (!owner || owner->platform != QQ) return QQError(100016, "access token check failed");
        const OpenAccount* account = Account(QQ, owner->openid);
        return TextReply(Jsonp(JsonText([&](auto& json) {
            json.Key("client_id");
            json.String(appId[QQ]);
            json.Key("openid");
            json.String(owner->openid);
            if (withUnionId) {
                json.Key("unionid");
                json.String(account ? account->unionid : "");
            }
        })));
    }

    ScriptedReply QQUserInfo(const FormFields& query) {
        const std::optional<Grant> owner = TokenOwner(Field(query, "access_token"));
        // Failures answer ret -1 with HTTP status 200, for a wrong token, app id or openid alike.
        if (!owner || owner->platform != QQ || Field(query, "oauth_consumer_key") != appId[QQ] ||
            Field(query, "openid") != owner->openid) {
            return JsonReply(R"({"ret":-1,"msg":"client request's parameters are invalid"})");
        }
        const OpenAccount* account = Account(QQ, owner->openid);
        return JsonReply(JsonText([&](auto& json) {
            json.Key("ret");
            json.Int(0);
            json.Key("msg");
            json.String("");
            json.Key("is_lost");
            json.Int(0);
            json.Key("nickname");
            json.String(account ? account->nickname : "");
            json.Key("gender");
            json.String(account ? account->gender : "");
            json.Key("figureurl");
            json.String("https://img.test/avatar/" + owner->openid + ".png");
        }));
    }

    // Echoes the query, escaped, as the page title, so a test can read the code and state the
    // browser arrived with.
    ScriptedReply Callback(const RecordedRequest& request) {
        return HtmlReply("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(request.query) +
                         "</title></head><body>登录中，请稍候……</body></html>");
    }

    ScriptedReply Answer(const RecordedRequest& request) {
        if (request.method != "GET") return ScriptedReply::Raw(405, "text/plain", "GET only");
        const FormFields query = DecodeForm(request.query);
        const std::string& path = request.path;
        // Dispatch goes by the host name given to the listener. The impostor listeners reuse those
        // names, so they answer exactly like the real ones and differ only in certificate.
        if (request.host == "wechatPage") {
            if (path == "/connect/qrconnect") return Page(WeChat, query);
            if (path == "/connect/qrcode") return QrCode(query);
            if (path == "/connect/poll") return Poll(query);
        } else if (request.host == "wechatApi") {
            if (path == "/sns/oauth2/access_token") return WechatToken(query);
            if (path == "/sns/userinfo") return WechatUserInfo(query);
        } else if (request.host == "qq") {
            if (path == "/oauth2.0/show") return Page(QQ, query);
            if (path == "/oauth2.0/qrcode") return QrCode(query);
            if (path == "/oauth2.0/poll") return Poll(query);
            if (path == "/oauth2.0/token") return QQToken(query);
            if (path == "/oauth2.0/me") return QQMe(query);
            if (path == "/user/get_user_info") return QQUserInfo(query);
        } else if (request.host == "callback") {
            if (path == kWechatCallbackPath || path == kQQCallbackPath) return Callback(request);
        }
        return ScriptedReply::Raw(404, "text/plain", "no such page");
    }

    std::unique_ptr<HttpServer> Serve(const TestCa& certificates, const std::string& host, bool tls, uint16_t* port) {
        // Unlike the image host, every reply's status is logged as it stands.
        auto server = std::make_unique<HttpServer>(certificates, [this](RecordedRequest& request, bool) {
            ScriptedReply reply = Answer(request);
            request.replyStatus = reply.httpStatus;
            log.Add(request);
            return reply;
        });
        *port = server->Listen(host, tls);
        // Four threads a listener, so held answers tie up only some of them.
        server->Start(4);
        return server;
    }

    const TestCa& ca;
    const TestCa impostorCa;  // trusted by nobody
    // Written only in the constructor, then read without the lock.
    std::map<Platform, std::string> appId, secret;
    std::mt19937 random{std::random_device{}()};

    std::vector<std::unique_ptr<HttpServer>> servers;
    uint16_t wechatPagePort = 0, wechatApiPort = 0, qqPort = 0, callbackPort = 0;
    uint16_t impostorWechatPagePort = 0, impostorWechatApiPort = 0, impostorQQPort = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<Platform, std::string>, OpenAccount> accounts;
    std::map<std::string, Ticket> tickets;
    std::map<Platform, std::string> latestTicket;
    std::map<std::string, Grant> grants;
    std::map<std::string, Grant> tokens;
    UnionIdAnswer unionIdAnswer = UnionIdAnswer::Normal;
    bool tokensHeld = false;
    bool stopping = false;
    RequestLog log;
};

OpenPlatforms::OpenPlatforms(const TestCa& ca) : impl_(std::make_unique<Impl>(ca)) {}

OpenPlatforms::~OpenPlatforms() { Stop(); }

void OpenPlatforms::Start() {
    // Stop first, so a restart replaces every listener. stopping is cleared afterwards so the
    // waits block again.
    Stop();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = false;
    }
    Impl& i = *impl_;
    i.servers.push_back(i.Serve(i.ca, "wechatPage", true, &i.wechatPagePort));
    i.servers.push_back(i.Serve(i.ca, "wechatApi", true, &i.wechatApiPort));
    i.servers.push_back(i.Serve(i.ca, "qq", true, &i.qqPort));
    i.servers.push_back(i.Serve(i.ca, "callback", false, &i.callbackPort));
    i.servers.push_back(i.Serve(i.impostorCa, "wechatPage", true, &i.impostorWechatPagePort));
    i.servers.push_back(i.Serve(i.impostorCa, "wechatApi", true, &i.impostorWechatApiPort));
    i.servers.push_back(i.Serve(i.impostorCa, "qq", true, &i.impostorQQPort));
}

// stopping is set and the waiters woken before the servers stop, so handler threads held in waits
// return and the servers' joins can finish. It stays set until the next Start, and later waits
// return at once.
void OpenPlatforms::Stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    for (auto& server : impl_->servers) server->Stop();
    impl_->servers.clear();
}

// Throws when not started. The impostor flag swaps only the three HTTPS bases; the credentials and
// callback stay the same.
std::vector<std::pair<std::string, std::string>> OpenPlatforms::DeploymentValues(bool impostor) const {
    const Impl& i = *impl_;
    if (i.servers.empty()) throw std::logic_error("open platforms: not started");
    const auto https = [](uint16_t port) { return "https://127.0.0.1:" + std::to_string(port); };
    return {{"wechatAppId", i.appId.at(WeChat)},
            {"wechatSecret", i.secret.at(WeChat)},
            {"wechatPageBase", https(impostor ? i.impostorWechatPagePort : i.wechatPagePort)},
            {"wechatApiBase", https(impostor ? i.impostorWechatApiPort : i.wechatApiPort)},
            {"qqAppId", i.appId.at(QQ)},
            {"qqSecret", i.secret.at(QQ)},
            {"qqBase", https(impostor ? i.impostorQQPort : i.qqPort)},
            {"callbackBase", i.CallbackBase()},
            {"testCallbackBase", i.CallbackBase()}};
}

std::string OpenPlatforms::AppId(Platform platform) const { return impl_->appId.at(platform); }

void OpenPlatforms::AddAccount(Platform platform, const OpenAccount& account) {
    std::lock_guard lock(impl_->mutex);
    impl_->accounts[{platform, account.openid}] = account;
}

bool OpenPlatforms::Approve(Platform platform, const std::string& openid, std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    // The predicate runs at once and after each wake-up. It approves the platform's newest open
    // ticket and forgets it as latest, so a second Approve waits for a new page. It returns false
    // if none appears before the timeout.
    return impl_->changed.wait_for(lock, timeout, [&] {
        const auto latest = impl_->latestTicket.find(platform);
        if (latest == impl_->latestTicket.end()) return false;
        const auto ticket = impl_->tickets.find(latest->second);
        if (ticket == impl_->tickets.end()) return false;
        ticket->second.approvedOpenId = openid;
        impl_->latestTicket.erase(latest);
        return true;
    });
}

// While the answer is Held, union id requests to "me" wait; Failed makes them answer an error.
void OpenPlatforms::SetUnionIdAnswer(UnionIdAnswer answer) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->unionIdAnswer = answer;
    }
    impl_->changed.notify_all();
}

// Always returns to Normal, releasing held calls with a normal answer.
void OpenPlatforms::ReleaseUnionId() { SetUnionIdAnswer(UnionIdAnswer::Normal); }

// Holding makes both token endpoints wait; releasing lets them go on.
void OpenPlatforms::HoldTokens(bool hold) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->tokensHeld = hold;
    }
    impl_->changed.notify_all();
}

std::vector<RecordedRequest> OpenPlatforms::Requests() const { return impl_->log.All(); }

std::vector<RecordedRequest> OpenPlatforms::RequestsTo(const std::string& path) const { return impl_->log.To(path); }

std::optional<RecordedRequest> OpenPlatforms::WaitForRequest(const std::string& path,
                                                             std::chrono::milliseconds timeout, size_t index) const {
    return impl_->log.WaitFor(path, timeout, index);
}

}  // namespace testbed
