#include "testbed/HomePage.h"

#include <stdexcept>

#include "HttpServer.h"
#include "RequestLog.h"

namespace testbed {
namespace {

std::string PageHtml(const std::string& elsewhere) {
    return std::string(R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>)") +
           HomePage::kTitle + R"(</title>
<style>
body { margin: 0; font-family: "Microsoft YaHei", sans-serif; background: #10141d; color: #e8ecf3; }
header { padding: 40px 60px 20px; }
h1 { margin: 0 0 8px; font-size: 34px; }
.tiles { display: flex; gap: 24px; padding: 0 60px; }
.tile { width: 220px; height: 130px; border-radius: 10px; padding: 16px; box-sizing: border-box;
        background: linear-gradient(135deg, #3c6df0, #7a4ff0); }
.tile:nth-child(2) { background: linear-gradient(135deg, #e0548d, #f08a4f); }
.tile:nth-child(3) { background: linear-gradient(135deg, #2fa58a, #3c9bf0); }
a { color: #9cc3ff; }
nav { padding: 24px 60px; }
</style></head>
<body>
<header><h1>云电脑，随时随地畅玩</h1><p>选择游戏或软件，一键连接高性能云端主机。</p></header>
<div class="tiles"><div class="tile">热门游戏</div><div class="tile">设计软件</div><div class="tile">办公桌面</div></div>
<nav><a id="service" href=")" +
           HomePage::kServicePath + R"(">全部产品</a> · <a id="elsewhere" href=")" + elsewhere +
           R"(">合作伙伴</a> · <a id="popup" href=")" + elsewhere + R"(" target="_blank">新窗口</a></nav>
</body></html>
)";
}

}  // namespace

struct HomePage::Impl {
    explicit Impl(const TestCa& ca) : ca(ca) {}

    ScriptedReply Answer(const RecordedRequest& request) const {
        if (request.method != "GET") return ScriptedReply::Raw(405, "text/plain", "GET only");
        if (request.path == kElsewherePath) {
            return ScriptedReply::Raw(200, "text/html; charset=utf-8", "<html><body>另一个网站</body></html>");
        }
        if (request.path == "/" || request.path == kServicePath) {
            return ScriptedReply::Raw(200, "text/html; charset=utf-8", PageHtml(elsewhere));
        }
        return ScriptedReply::Raw(404, "text/plain", "no such page");
    }

    std::unique_ptr<HttpServer> Serve(const TestCa& certificates, bool tls, uint16_t* port) {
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
    std::unique_ptr<HttpServer> front, impostor, other;
    uint16_t frontPort = 0, impostorPort = 0, otherPort = 0;
    std::string elsewhere;
    RequestLog log;
};

HomePage::HomePage(const TestCa& ca) : impl_(std::make_unique<Impl>(ca)) {}

HomePage::~HomePage() { Stop(); }

void HomePage::Start() {
    Stop();
    impl_->other = impl_->Serve(impl_->ca, false, &impl_->otherPort);
    impl_->elsewhere = "http://127.0.0.1:" + std::to_string(impl_->otherPort) + kElsewherePath;
    impl_->front = impl_->Serve(impl_->ca, true, &impl_->frontPort);
    impl_->impostor = impl_->Serve(impl_->impostorCa, true, &impl_->impostorPort);
}

void HomePage::Stop() {
    for (auto* server : {&impl_->front, &impl_->impostor, &impl_->other}) {
        if (*server) (*server)->Stop();
        server->reset();
    }
}

std::string HomePage::FrontPage() const {
    if (!impl_->front) throw std::logic_error("home page: not started");
    return "https://127.0.0.1:" + std::to_string(impl_->frontPort);
}

std::string HomePage::ImpostorFrontPage() const {
    if (!impl_->impostor) throw std::logic_error("home page: not started");
    return "https://127.0.0.1:" + std::to_string(impl_->impostorPort);
}

std::string HomePage::ElsewhereUrl() const { return impl_->elsewhere; }

std::vector<RecordedRequest> HomePage::Requests() const { return impl_->log.All(); }

std::optional<RecordedRequest> HomePage::WaitForRequest(const std::string& path, std::chrono::milliseconds timeout,
                                                        size_t index) const {
    return impl_->log.WaitFor(path, timeout, index);
}

}  // namespace testbed
