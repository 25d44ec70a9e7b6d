/*
 * Serves a scripted front page from four local HTTP servers: a TLS front origin, a TLS impostor
 * under a CA trusted by nobody, a second TLS origin, and a plain server for the off-site link. The
 * page is rendered at request time from the current tiles and service images, under the same mutex
 * that SetTiles and SetServiceImages take. Its script reports pointer moves and each tile's centre
 * back as GET requests. Every request to any of the servers lands in one log, from which
 * TileCentre and Pointer read the latest coordinates, so Start must run before the page URLs are
 * asked for.
 */
#include "testbed/HomePage.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "HttpServer.h"
#include "testbed/ImageHost.h"
#include "RequestLog.h"

namespace testbed {
namespace {

// A JSON text of the values, fit to stand in a script ("<" only inside its texts, escaped).
template <typename Write>
std::string Json(Write write) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    write(json);
    std::string text;
    // Escaping '<' keeps a text such as "</script>" inside a JSON string from closing the script
    // element the JSON is inlined into.
    for (const char* c = buffer.GetString(); *c; ++c) text += *c == '<' ? std::string("\\u003c") : std::string(1, *c);
    return text;
}

// The text as the value of a double-quoted attribute or as element text.
std::string Html(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        // Only the three characters that could end a double-quoted attribute or open a tag are
        // replaced.
        switch (c) {
            case '"': escaped += "&quot;"; break;
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string TilesHtml(const std::vector<HomePage::Tile>& tiles) {
    if (tiles.empty()) {
        // With no tiles set, three placeholder tiles without ids are shown. The script reports
        // centres only for tiles that have an id, so these never produce /tile requests.
        return R"(<div class="tile">热门游戏</div><div class="tile">设计软件</div><div class="tile">办公桌面</div>)";
    }
    std::string html;
    for (const HomePage::Tile& tile : tiles) {
        // A tile's click sends a request with id 2 carrying its code, name and icon. The JSON is
        // HTML-escaped because it sits inside the onclick attribute.
        const std::string request = Json([&](auto& json) {
            json.StartObject();
            json.Key("data");
            json.StartObject();
            json.Key("id");
            json.Int(2);
            json.Key("code");
            json.String(tile.code.c_str());
            json.Key("name");
            json.String(tile.name.c_str());
            json.Key("icon");
            json.String(tile.icon.c_str());
            json.EndObject();
            json.EndObject();
        });
        // The id is "tile-" plus the code, and the script strips those 5 characters to report the
        // code; for example, id tile-abc reports code=abc.
        html += R"(<div class="tile" id="tile-)" + Html(tile.code) + R"(" onclick="send()" + Html(request) +
                R"x()"><img src=")x" + Html(tile.icon) + R"(" alt=""><span>)" + Html(tile.name) + "</span></div>";
    }
    return html;
}

std::string PageHtml(const std::string& elsewhere, const std::vector<HomePage::Tile>& tiles,
                     const std::map<std::string, std::pair<std::string, std::string>>& images) {
    // The id 1 request carries every service image under its key, each with its name and picture.
    // The script sends it once the web channel connects.
    const std::string imagesRequest = Json([&](auto& json) {
        json.StartObject();
        json.Key("data");
        json.StartObject();
        json.Key("id");
        json.Int(1);
        json.Key("service_img_list");
        json.StartObject();
        for (const auto& [key, image] : images) {
            json.Key(key.c_str());
            json.StartObject();
            json.Key("name");
            json.String(image.first.c_str());
            json.Key("img");
            json.String(image.second.c_str());
            json.EndObject();
        }
        json.EndObject();
        json.EndObject();
        json.EndObject();
    });
    return std::string(R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>)") +
           HomePage::kTitle + R"(</title>
<style>
body { margin: 0; font-family: "Microsoft YaHei", sans-serif; background: #10141d; color: #e8ecf3; }
header { padding: 40px 60px 20px; }
h1 { margin: 0 0 8px; font-size: 34px; }
.tiles { display: flex; gap: 24px; padding: 0 60px; }
.tile { width: 220px; height: 130px; border-radius: 10px; padding: 16px; box-sizing: border-box; cursor: pointer;
        background: linear-gradient(135deg, #3c6df0, #7a4ff0); display: flex; flex-direction: column; gap: 12px; }
.tile img { width: 48px; height: 32px; border-radius: 4px; }
.tile:nth-child(2) { background: linear-gradient(135deg, #e0548d, #f08a4f); }
.tile:nth-child(3) { background: linear-gradient(135deg, #2fa58a, #3c9bf0); }
a { color: #9cc3ff; }
nav { padding: 24px 60px; }
</style>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
var context = null;
window.echoed = [];
function send(request) { if (context) context.requestFromClient(JSON.stringify(request)); }
function echo(text) { if (context) context.slotResponseData(text); }
if (typeof qt === "object" && typeof QWebChannel === "function") {
  new QWebChannel(qt.webChannelTransport, function (channel) {
    context = channel.objects.context;
    context.receiveMsgFromServer.connect(function (text) { window.echoed.push(text); });
    send()" + imagesRequest + R"x();
    window.bridgeReady = true;
  });
}
function report(path) { fetch(path).catch(function () {}); }
document.addEventListener("mousemove", function (e) { report("/pointer?x=" + e.clientX + "&y=" + e.clientY); });
window.addEventListener("load", function () {
  document.querySelectorAll(".tile[id]").forEach(function (tile) {
    var r = tile.getBoundingClientRect();
    report("/tile?code=" + encodeURIComponent(tile.id.substring(5)) + "&x=" + Math.round(r.left + r.width / 2) +
           "&y=" + Math.round(r.top + r.height / 2));
  });
});
</script></head>
<body>
<header><h1>云电脑，随时随地畅玩</h1><p>选择游戏或软件，一键连接高性能云端主机。</p></header>
<div class="tiles">)x" + TilesHtml(tiles) + R"(</div>
<nav><a id="service" href=")" +
           HomePage::kServicePath + R"(">全部产品</a> · <a id="elsewhere" href=")" + elsewhere +
           R"(">合作伙伴</a> · <a id="popup" href=")" + elsewhere + R"(" target="_blank">新窗口</a></nav>
</body></html>
)";
}

}  // namespace

struct HomePage::Impl {
    explicit Impl(const TestCa& ca) : ca(ca) {}

    // Any non-GET gets 405 whatever its path. /pointer and /tile answer 204 with no body: what
    // matters is their query, which is read later from the log.
    ScriptedReply Answer(const RecordedRequest& request) const {
        if (request.method != "GET") return ScriptedReply::Raw(405, "text/plain", "GET only");
        if (request.path == kElsewherePath) {
            return ScriptedReply::Raw(200, "text/html; charset=utf-8", "<html><body>另一个网站</body></html>");
        }
        if (request.path == "/pointer" || request.path == "/tile") return ScriptedReply::Raw(204, "text/plain", "");
        if (request.path == "/" || request.path == kServicePath) {
            // The lock keeps tiles and images from being swapped while the page is built from
            // them.
            std::lock_guard<std::mutex> guard(mutex);
            return ScriptedReply::Raw(200, "text/html; charset=utf-8", PageHtml(elsewhere, tiles, images));
        }
        return ScriptedReply::Raw(404, "text/plain", "no such page");
    }

    std::unique_ptr<HttpServer> Serve(const TestCa& certificates, bool tls, uint16_t* port) {
        // Whichever server takes a request stamps it with its reply status and logs it before
        // answering, so all four servers share one log.
        auto server = std::make_unique<HttpServer>(certificates, [this](RecordedRequest& request, bool) {
            ScriptedReply reply = Answer(request);
            request.replyStatus = reply.httpStatus;
            log.Add(request);
            return reply;
        });
        *port = server->Listen("home", tls);
        server->Start(2);
        return server;
    }

    const TestCa& ca;
    const TestCa impostorCa;  // trusted by nobody
    std::unique_ptr<HttpServer> front, impostor, other, second;
    uint16_t frontPort = 0, impostorPort = 0, otherPort = 0, secondPort = 0;
    std::string elsewhere;
    mutable std::mutex mutex;
    std::vector<Tile> tiles;
    std::map<std::string, std::pair<std::string, std::string>> images;
    RequestLog log;
};

HomePage::HomePage(const TestCa& ca) : impl_(std::make_unique<Impl>(ca)) {}

HomePage::~HomePage() { Stop(); }

void HomePage::Start() {
    // Stopping first lets Start be called again; each call gets fresh servers on new ephemeral
    // ports.
    Stop();
    // The plain server starts first, so that elsewhere holds its URL before any front server can
    // serve a page that embeds it.
    impl_->other = impl_->Serve(impl_->ca, false, &impl_->otherPort);
    impl_->elsewhere = "http://127.0.0.1:" + std::to_string(impl_->otherPort) + kElsewherePath;
    impl_->front = impl_->Serve(impl_->ca, true, &impl_->frontPort);
    impl_->impostor = impl_->Serve(impl_->impostorCa, true, &impl_->impostorPort);
    impl_->second = impl_->Serve(impl_->ca, true, &impl_->secondPort);
}

void HomePage::Stop() {
    // Each server is stopped before it is released, and servers never started are skipped by the
    // null check.
    for (auto* server : {&impl_->front, &impl_->impostor, &impl_->other, &impl_->second}) {
        if (*server) (*server)->Stop();
        server->reset();
    }
}

std::string HomePage::FrontPage() const {
    // The port is fresh on each Start, so this URL is valid only after Start and changes after a
    // restart.
    if (!impl_->front) throw std::logic_error("home page: not started");
    return "https://127.0.0.1:" + std::to_string(impl_->frontPort);
}

std::string HomePage::ImpostorFrontPage() const {
    if (!impl_->impostor) throw std::logic_error("home page: not started");
    return "https://127.0.0.1:" + std::to_string(impl_->impostorPort);
}

std::string HomePage::SecondOriginFrontPage() const {
    if (!impl_->second) throw std::logic_error("home page: not started");
    return "https://127.0.0.1:" + std::to_string(impl_->secondPort);
}

void HomePage::SetTiles(std::vector<Tile> tiles) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->tiles = std::move(tiles);
}

void HomePage::SetServiceImages(std::map<std::string, std::pair<std::string, std::string>> images) {
    std::lock_guard<std::mutex> guard(impl_->mutex);
    impl_->images = std::move(images);
}

// Empty before the first Start.
std::string HomePage::ElsewhereUrl() const { return impl_->elsewhere; }

namespace {

// The value of `name` in a query of plain values.
std::string QueryValue(const std::string& query, const std::string& name) {
    // Values are compared and returned as they appear, without percent-decoding, and the first
    // matching item wins. Example: in x=10&y=20, looking for y checks x=10, moves past the '&' to
    // index 5, and returns 20. An empty query checks one empty item and gives "".
    size_t at = 0;
    while (at <= query.size()) {
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string item = query.substr(at, end - at);
        if (item.rfind(name + "=", 0) == 0) return item.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

std::optional<HomePage::Point> PointOf(const RecordedRequest& request) {
    try {
        // stoi throws on a missing or non-numeric value, which makes the point absent instead of
        // failing the caller. A value with trailing text, such as 12px, still reads as 12.
        return HomePage::Point{std::stoi(QueryValue(request.query, "x")), std::stoi(QueryValue(request.query, "y"))};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<HomePage::Point> HomePage::TileCentre(const std::string& code) const {
    std::optional<Point> centre;
    // Later reports replace earlier ones as the log is read in order. The result is the latest
    // centre for the code, or none if it was never reported or its last report was unreadable.
    for (const RecordedRequest& request : impl_->log.All()) {
        if (request.path == "/tile" && QueryValue(request.query, "code") == code) centre = PointOf(request);
    }
    return centre;
}

std::optional<HomePage::Point> HomePage::Pointer() const {
    std::optional<Point> pointer;
    for (const RecordedRequest& request : impl_->log.All()) {
        if (request.path == "/pointer") pointer = PointOf(request);
    }
    return pointer;
}

std::vector<RecordedRequest> HomePage::Requests() const { return impl_->log.All(); }

std::optional<RecordedRequest> HomePage::WaitForRequest(const std::string& path, std::chrono::milliseconds timeout,
                                                        size_t index) const {
    return impl_->log.WaitFor(path, timeout, index);
}

std::vector<HomePage::Tile> CatalogueTiles(const Catalogue& catalogue, ImageHost& pictures, size_t count) {
    std::vector<HomePage::Tile> tiles;
    for (const Product& product : catalogue.products) {
        // Takes the first count products in catalogue order. A count of 0 gives no tiles, and the
        // page then shows the placeholders.
        if (tiles.size() == count) break;
        std::string icon = product.pic_service_list;
        // A product without a picture gets an icon URL made from its code, added to pictures
        // before UrlOf maps it.
        if (icon.empty()) {
            icon = "https://img.test/" + product.productcode + "-icon.png";
            pictures.AddPicture(icon);
        }
        tiles.push_back({product.productcode, product.name, pictures.UrlOf(icon)});
    }
    return tiles;
}

}  // namespace testbed
