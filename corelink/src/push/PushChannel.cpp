#include "push/PushChannel.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include "core/Callbacks.h"
#include "core/Ciphers.h"
#include "core/Deployment.h"
#include "core/Endpoints.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/RapidJsonHelper.h"
#include "core/Workers.h"
#include "corelink.h"
#include "push/PushDispatcher.h"
#include "push/PushRecords.h"

namespace corelink {
namespace {

using WsClient = websocketpp::client<websocketpp::config::asio_tls_client>;
namespace asio = websocketpp::lib::asio;
namespace ssl = asio::ssl;

constexpr size_t kFrameHeaderBytes = 4;
// A deliberate close waits this long for the server's answer to its close frame.
constexpr long kCloseHandshakeMs = 2000;

// The envelope of a received message, which must be a JSON object.
bool ReadEnvelope(const std::string& json, WebResource1& message) {
    rapidjson::Document document;
    if (!RapidJsonHelper::ParseJson(document, json) || !document.IsObject()) return false;
    message.ReadJson(document);
    return true;
}

// One connection to the push server with its own event loop thread, which runs every
// handler, the heartbeat timer and every send: nothing of the connection is shared with
// another thread but the closing flag and the loop's post queue.
class Channel {
  public:
    explicit Channel(std::string url) : url_(std::move(url)) {}
    ~Channel() { Close(); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Starts connecting; false when the connection could not even be started.
    bool Start() {
        try {
            host_ = websocketpp::uri(url_).get_host();
            client_.clear_access_channels(websocketpp::log::alevel::all);
            client_.clear_error_channels(websocketpp::log::elevel::all);
            client_.init_asio();
            client_.set_open_handshake_timeout(Deployment().pushOpenHandshakeMs);
            client_.set_close_handshake_timeout(kCloseHandshakeMs);
            client_.set_max_message_size(kMaxPushFrameBytes);
            client_.set_tls_init_handler([this](websocketpp::connection_hdl) { return OnTlsInit(); });
            client_.set_socket_init_handler(
                [this](websocketpp::connection_hdl, ssl::stream<asio::ip::tcp::socket>& socket) {
                    OnSocketInit(socket);
                });
            client_.set_open_handler([this](websocketpp::connection_hdl hdl) { OnOpen(hdl); });
            client_.set_fail_handler([this](websocketpp::connection_hdl hdl) { OnFail(hdl); });
            client_.set_close_handler([this](websocketpp::connection_hdl hdl) { OnClose(hdl); });
            client_.set_message_handler([this](websocketpp::connection_hdl, WsClient::message_ptr message) {
                OnMessage(message->get_payload());
            });

            websocketpp::lib::error_code ec;
            WsClient::connection_ptr connection = client_.get_connection(url_, ec);
            if (ec) {
                LOG_INFO("could not create connection because:%s", ec.message().c_str());
                return false;
            }
            client_.connect(connection);
            loop_ = std::thread([this] { Run(); });
            return true;
        } catch (const std::exception& e) {
            LOG_ERROR("push channel not started: %s", e.what());
            return false;
        }
    }

    // Closes on the loop, which then runs out of work, and joins it. The channel ends
    // deliberately: no loss is reported, even for an ending already under way.
    void Close() {
        closing_.store(true);
        if (!loop_.joinable()) return;
        asio::post(client_.get_io_service(), [this] { Shutdown(); });
        loop_.join();
    }

  private:
    void Run() {
        LOG_INFO("echo server proc");
        try {
            client_.run();
        } catch (const std::exception& e) {
            LOG_INFO("echo client catch exception :%s", e.what());
        }
        LOG_INFO("echo client stop running");
        if (closing_.load()) return;
        LOG_WARN("websocket connection disconnect by server and other client or network");
        // Told from a thread of its own: the receiver may well sign in again, which replaces
        // this channel and joins this thread.
        try {
            Workers::Instance().Start("PushLossEvent",
                                      [] { RaiseEvent(EVENT_CODE_PUSH_CLOSED, nullptr, 0, 0, 0); });
        } catch (const std::system_error& e) {
            LOG_ERROR("cannot report the push channel's loss: %s", e.what());
        }
    }

    // The server's certificate is verified against the deployment's CA (or the system's
    // store) and must name the host of the push address.
    std::shared_ptr<ssl::context> OnTlsInit() {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
        boost::system::error_code ec;
        if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1) {
            LOG_ERROR("push channel: cannot require TLS 1.2");
            return nullptr;
        }
        context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                 ssl::context::no_sslv3 | ssl::context::single_dh_use,
                             ec);
        if (!ec) context->set_verify_mode(ssl::verify_peer, ec);
        const std::string& caFile = Deployment().caFile;
        if (!ec && caFile.empty()) {
            context->set_default_verify_paths(ec);
        } else if (!ec) {
            context->load_verify_file(caFile, ec);
        }
        if (ec) {
            LOG_ERROR("push channel: TLS set-up failed: %s", ec.message().c_str());
            return nullptr;
        }
        return context;
    }

    void OnSocketInit(ssl::stream<asio::ip::tcp::socket>& socket) {
        X509_VERIFY_PARAM* param = SSL_get0_param(socket.native_handle());
        boost::system::error_code notAnAddress;
        asio::ip::make_address(host_, notAnAddress);
        if (!notAnAddress) {
            X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
        } else {
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            X509_VERIFY_PARAM_set1_host(param, host_.c_str(), host_.size());
        }
    }

    void OnOpen(websocketpp::connection_hdl hdl) {
        LOG_INFO("websocket on_open called");
        hdl_ = hdl;
        heartbeating_ = true;
        SendHeartbeat();
    }

    void OnFail(websocketpp::connection_hdl hdl) {
        websocketpp::lib::error_code ec;
        WsClient::connection_ptr connection = client_.get_con_from_hdl(hdl, ec);
        LOG_INFO("push connection failed: %s", connection ? connection->get_ec().message().c_str() : "");
        EndLoop();
    }

    void OnClose(websocketpp::connection_hdl hdl) {
        StopHeartbeat();
        websocketpp::lib::error_code ec;
        WsClient::connection_ptr connection = client_.get_con_from_hdl(hdl, ec);
        if (connection) {
            LOG_INFO("on_close called: local code %d, remote code %d, %s", connection->get_local_close_code(),
                     connection->get_remote_close_code(), connection->get_ec().message().c_str());
        }
        EndLoop();
    }

    // The connection has ended for good. Whatever the websocket library still has pending on
    // it (a read on a server that never answers, say) must not keep the loop alive.
    void EndLoop() { client_.stop(); }

    void OnMessage(const std::string& frame) {
        std::string json;
        if (!ParsePushFrame(Deployment().keys.pushPassPhrase, frame, json)) {
            LOG_ERROR("push frame dropped: %zu bytes that do not open", frame.size());
            return;
        }
        WebResource1 message;
        if (!ReadEnvelope(json, message)) {
            LOG_ERROR("push message dropped: %zu bytes that are no JSON object", json.size());
            return;
        }
        const bool heartbeat = message.cmd == "heart";
        if (!heartbeat) LOG_INFO("recv websocket msg:%s ", MaskedReply(json).c_str());
        Send(PushAckText(message.ext.msgId));
        if (!heartbeat) push_single_queueing(json.c_str(), static_cast<unsigned>(json.size()));
    }

    // The first heartbeat goes out as the connection opens, each next one an interval after
    // the one before.
    void SendHeartbeat() {
        Send(std::string(kPushHeartbeatText));
        heartbeat_ =
            client_.set_timer(kPushHeartbeatIntervalMs, [this](const websocketpp::lib::error_code& ec) {
                if (!ec && heartbeating_) SendHeartbeat();
            });
    }

    // The flag stops a timer that fired before it could be cancelled: otherwise it would
    // start the next one and keep the loop from ever running out of work.
    void StopHeartbeat() {
        heartbeating_ = false;
        if (heartbeat_) heartbeat_->cancel();
    }

    void Send(const std::string& json) {
        std::string frame;
        if (!BuildPushFrame(Deployment().keys.pushPassPhrase, json, frame)) {
            LOG_ERROR("push frame not built");
            return;
        }
        websocketpp::lib::error_code ec;
        client_.send(hdl_, frame, websocketpp::frame::opcode::binary, ec);
        if (ec) LOG_INFO("push send failed: %s", ec.message().c_str());
    }

    // On the loop: an open connection is closed with the websocket close handshake; one
    // still connecting is abandoned.
    void Shutdown() {
        StopHeartbeat();
        websocketpp::lib::error_code ec;
        WsClient::connection_ptr connection = client_.get_con_from_hdl(hdl_, ec);
        if (connection && connection->get_state() == websocketpp::session::state::open) {
            connection->close(websocketpp::close::status::going_away, "", ec);
            if (!ec) return;
        }
        client_.stop();
    }

    const std::string url_;
    std::string host_;
    WsClient client_;
    websocketpp::connection_hdl hdl_;
    WsClient::timer_ptr heartbeat_;
    bool heartbeating_ = false;
    std::atomic<bool> closing_{false};
    std::thread loop_;
};

std::mutex g_channelMutex;

// Never destroyed: a channel still open at exit ends with the process.
std::unique_ptr<Channel>& CurrentChannel() {
    static auto* channel = new std::unique_ptr<Channel>();
    return *channel;
}

}  // namespace

int ConnectWebppServer(const std::string& query) {
    LOG_INFO("connect webpp server");
    std::lock_guard<std::mutex> lock(g_channelMutex);
    CurrentChannel().reset();
    const std::string base = GetPushServerUrl() + "/?";
    LOG_INFO("%s%s", base.c_str(), MaskedFormBody(query).c_str());
    auto channel = std::make_unique<Channel>(base + query);
    if (!channel->Start()) return -1;
    CurrentChannel() = std::move(channel);
    return 0;
}

void ClosePushChannel() {
    std::lock_guard<std::mutex> lock(g_channelMutex);
    CurrentChannel().reset();
}

bool BuildPushFrame(std::string_view passPhrase, std::string_view json, std::string& frame) {
    std::string envelope;
    if (!SaltedAesEncrypt(passPhrase, json, envelope) || envelope.size() > UINT32_MAX) return false;
    const auto length = static_cast<uint32_t>(envelope.size());
    frame.clear();
    frame.reserve(kFrameHeaderBytes + envelope.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xff));
    frame += envelope;
    return true;
}

bool ParsePushFrame(std::string_view passPhrase, std::string_view frame, std::string& json) {
    if (frame.size() < kFrameHeaderBytes) return false;
    return SaltedAesDecrypt(passPhrase, frame.substr(kFrameHeaderBytes), json);
}

std::string PushAckText(int msgId) {
    return R"({"cmd":"msgAck","data":{},"ext":{"msgId":)" + std::to_string(msgId) + "}}";
}

}  // namespace corelink
