#include "testbed/PushServer.h"

#include <openssl/ssl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "CloseOnExec.h"
#include "PushFrame.h"
#include "testbed/Codec.h"

namespace testbed {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using WsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// A deadline for the TLS handshake and upgrade read together, also reused as the WebSocket
// handshake timeout.
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// Incoming WebSocket messages over 1 MiB fail the read, which ends the session.
constexpr size_t kMaxClientMessage = 1 << 20;

// Empty token when the target has no query or no "token" field; if several appear, the last one
// DecodeForm yields wins.
std::string TokenOf(beast::string_view target) {
    const size_t question = target.find('?');
    std::string token;
    if (question == beast::string_view::npos) return token;
    for (const auto& [name, value] : DecodeForm(std::string(target.substr(question + 1)))) {
        if (name == "token") token = value;
    }
    return token;
}

// Throws invalid_argument, so Push with a non-object message throws on the caller's thread and
// sends nothing.
rapidjson::Document ParseObject(const std::string& json) {
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    if (document.HasParseError() || !document.IsObject())
        throw std::invalid_argument("not a JSON object: " + json);
    return document;
}

// The message with "ext":{"msgId":id} in place of any ext it had.
std::string WithMsgId(const std::string& message, int id) {
    rapidjson::Document document = ParseObject(message);
    // AddMember does not replace an existing key, so without this removal the output would carry
    // two "ext" members.
    document.RemoveMember("ext");
    rapidjson::Value ext(rapidjson::kObjectType);
    ext.AddMember("msgId", id, document.GetAllocator());
    document.AddMember("ext", ext, document.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

// What the network thread and the tests share: the record, and the waits on it.
struct PushRecordBook {
    // Mutable so that const waiters can lock and wait.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::shared_ptr<PushConnectionRecord>> records;
    int refused = 0;

    // Notifies only after the lock is released, so woken waiters need not block again at once. Any
    // change made outside Update is seen only when the next notify or the timeout arrives.
    template <class Change>
    void Update(Change change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }

    // The predicate runs with the mutex held and may read records directly; the result is the
    // predicate's last value, which is false on timeout.
    template <class Done>
    bool WaitUntil(std::chrono::milliseconds timeout, Done done) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }

    // Copies of the records; mutex held.
    std::vector<PushConnectionRecord> Copies() const {
        std::vector<PushConnectionRecord> copies;
        for (const auto& record : records) copies.push_back(*record);
        return copies;
    }

    // The user's newest connection; mutex held.
    const PushConnectionRecord* Newest(const std::string& user) const {
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if ((*it)->user == user) return it->get();
        }
        return nullptr;
    }
};

class PushSession;

// One run of the server: its listener, thread and connections.
struct PushServerCore {
    // These refer into PushServer::Impl, which owns the core and outlives it, since Stop resets
    // the core before Impl can go.
    const std::string& passPhrase;
    const PushServer::UserOfToken& userOfToken;
    PushRecordBook& book;
    // Member order matters: acceptor is built from ioc, so ioc must come first, and it is
    // destroyed after the acceptor.
    net::io_context ioc;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    // Guards sessions and stopping between the network thread and test threads.
    std::mutex mutex;
    // Weak pointers keep ended sessions from being held alive; expired entries are skipped and
    // never pruned.
    std::vector<std::weak_ptr<PushSession>> sessions;
    bool stopping = false;

    PushServerCore(const TestCa& ca, const std::string& phrase, const PushServer::UserOfToken& users,
                   PushRecordBook& records)
        : passPhrase(phrase), userOfToken(users), book(records) {
        // Refuses handshakes below TLS 1.2.
        if (SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION) != 1) {
            throw std::runtime_error("cannot require TLS 1.2");
        }
        tls.use_certificate_chain(net::buffer(ca.ServerCertPem()));
        tls.use_private_key(net::buffer(ca.ServerKeyPem()), ssl::context::pem);
    }

    void Accept();
    // The user's open sessions, newest first.
    std::vector<std::shared_ptr<PushSession>> OpenSessionsOf(const std::string& user);
};

// Pending handlers hold a shared_ptr to the session, so it lives exactly as long as some operation
// is outstanding. All handlers run on the one io_context thread, so its members need no lock
// except open_.
class PushSession : public std::enable_shared_from_this<PushSession> {
  public:
    PushSession(PushServerCore& core, tcp::socket socket) : core_(core), ws_(std::move(socket), core.tls) {}

    void Run() {
        // One deadline on the TCP layer covers both the TLS handshake and the upgrade read.
        beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
        ws_.next_layer().async_handshake(
            ssl::stream_base::server,
            [self = shared_from_this()](beast::error_code ec) { ec ? self->Cut() : self->ReadUpgrade(); });
    }

    const std::string& User() const { return user_; }
    bool IsOpen() const { return open_.load(); }

    // Both safe from any thread.
    void Send(std::string frame) {
        net::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
            self->outbox_.push_back(std::move(frame));
            if (self->outbox_.size() == 1) self->WriteNext();
        });
    }

    // A graceful close sends a close frame and then cuts the socket whatever the result, while an
    // abrupt close cuts the TCP connection with no close frame.
    void Close(bool abrupt) {
        net::post(ws_.get_executor(), [self = shared_from_this(), abrupt] {
            if (abrupt) return self->Cut();
            self->ws_.async_close(websocket::close_code::normal, [self](beast::error_code) { self->Cut(); });
        });
    }

    // A pending read then fails, and Read's handler records the end through Ended.
    void Cut() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

  private:
    void ReadUpgrade() {
        http::async_read(ws_.next_layer(), buffer_, request_,
                         [self = shared_from_this()](beast::error_code ec, size_t) {
                             ec ? self->Cut() : self->OnUpgrade();
                         });
    }

    // A non-upgrade request gets 400 and an unknown token gets 401; userOfToken is called on the
    // network thread.
    void OnUpgrade() {
        if (!websocket::is_upgrade(request_))
            return Refuse(http::status::bad_request, "not a websocket upgrade");
        const std::optional<std::string> user = core_.userOfToken(TokenOf(request_.target()));
        if (!user) return Refuse(http::status::unauthorized, "unknown token");
        user_ = *user;
        // From here the websocket's own time-outs apply.
        beast::get_lowest_layer(ws_).expires_never();
        // Handshake timeout of 10 s, no idle timeout and no keep-alive pings, so idle clients are
        // never dropped by the server.
        ws_.set_option(
            websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
        ws_.read_message_max(kMaxClientMessage);
        // Replies go out as binary messages.
        ws_.binary(true);
        ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return self->Cut();
            self->Opened();
            self->Read();
        });
    }

    // The refusal is counted before the response is written, so a waiter may see it before the
    // client reads the status. The response is held by the handler until the write ends.
    void Refuse(http::status status, const char* why) {
        core_.book.Update([&] { ++core_.book.refused; });
        auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
        response->set(http::field::server, "testbed");
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->body() = why;
        response->keep_alive(false);
        response->prepare_payload();
        http::async_write(ws_.next_layer(), *response,
                          [self = shared_from_this(), response](beast::error_code, size_t) { self->Cut(); });
    }

    // Open before it is recorded: a test that saw the record may push at once.
    void Opened() {
        record_ = std::make_shared<PushConnectionRecord>();
        record_->user = user_;
        open_.store(true);
        core_.book.Update([&] { core_.book.records.push_back(record_); });
    }

    // Each message arrives whole in inbox_, which is emptied before the next read, and any read
    // error ends the session.
    void Read() {
        ws_.async_read(inbox_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->Ended();
            self->OnFrame(beast::buffers_to_string(self->inbox_.data()));
            self->inbox_.consume(self->inbox_.size());
            self->Read();
        });
    }

    // Parsing happens outside the lock and only the record update runs inside it. A frame that
    // fails to decode only bumps badFrames, while any decoded text is kept even if not JSON.
    // Example: {"cmd":"msgAck","ext":{"msgId":7}} appends 7 to acks, and {"cmd":"heart"} appends
    // the receive time to heartbeats.
    void OnFrame(const std::string& frame) {
        const std::optional<std::string> json = ReadPushFrame(core_.passPhrase, frame);
        rapidjson::Document document;
        if (json) document.Parse(json->data(), json->size());
        const bool isObject = json && !document.HasParseError() && document.IsObject();
        const auto now = std::chrono::steady_clock::now();
        core_.book.Update([&] {
            if (!json) {
                ++record_->badFrames;
                return;
            }
            record_->messages.push_back(*json);
            if (!isObject || !document.HasMember("cmd") || !document["cmd"].IsString()) return;
            const std::string cmd = document["cmd"].GetString();
            if (cmd == "heart") record_->heartbeats.push_back(now);
            if (cmd != "msgAck" || !document.HasMember("ext") || !document["ext"].IsObject()) return;
            const rapidjson::Value& ext = document["ext"];
            if (ext.HasMember("msgId") && ext["msgId"].IsInt())
                record_->acks.push_back(ext["msgId"].GetInt());
        });
    }

    // open_ is cleared first so OpenSessionsOf stops choosing this session before the record reads
    // as closed.
    void Ended() {
        open_.store(false);
        core_.book.Update([&] { record_->open = false; });
        Cut();
    }

    // The front string is popped only after its write completes, since the write reads from it
    // until then.
    void WriteNext() {
        ws_.async_write(net::buffer(outbox_.front()),
                        [self = shared_from_this()](beast::error_code ec, size_t) {
                            if (ec) return self->Cut();
                            self->outbox_.pop_front();
                            if (!self->outbox_.empty()) self->WriteNext();
                        });
    }

    PushServerCore& core_;
    WsStream ws_;
    // Holds the bytes of the HTTP upgrade; WebSocket messages go to inbox_.
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    beast::flat_buffer inbox_;
    std::deque<std::string> outbox_;
    std::string user_;
    std::shared_ptr<PushConnectionRecord> record_;
    std::atomic<bool> open_{false};
};

// An error means the acceptor was closed, so accepting stops. Once stopping is set, a
// just-accepted socket is dropped with its session instead of being run.
void PushServerCore::Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) return;  // closed by Stop
        CloseOnExec(socket.native_handle());
        auto session = std::make_shared<PushSession>(*this, std::move(socket));
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            sessions.push_back(session);
        }
        session->Run();
        Accept();
    });
}

// Sessions are appended in accept order, so this lists the newest accepted first and skips any
// that are gone or not open.
std::vector<std::shared_ptr<PushSession>> PushServerCore::OpenSessionsOf(const std::string& user) {
    std::vector<std::shared_ptr<PushSession>> open;
    std::lock_guard lock(mutex);
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
        if (auto session = it->lock(); session && session->IsOpen() && session->User() == user) {
            open.push_back(std::move(session));
        }
    }
    return open;
}

// The record book and message ids live here and survive restarts, while a new core is made by each
// Start.
struct PushServer::Impl {
    Impl(const TestCa& testCa, std::string phrase, UserOfToken users)
        : ca(testCa), passPhrase(std::move(phrase)), userOfToken(std::move(users)) {}

    const TestCa& ca;
    const std::string passPhrase;
    const UserOfToken userOfToken;
    PushRecordBook book;
    // Message ids start at 1 and never repeat within one PushServer, across restarts too.
    std::atomic<int> nextMsgId{1};
    std::unique_ptr<PushServerCore> core;
    uint16_t port = 0;

    // Only the newest open session gets the frame; true means it was queued, not delivered.
    bool SendTo(const std::string& user, std::string frame) {
        if (!core) return false;
        const auto open = core->OpenSessionsOf(user);
        if (open.empty()) return false;
        open.front()->Send(std::move(frame));
        return true;
    }
};

PushServer::PushServer(const TestCa& ca, std::string passPhrase, UserOfToken userOfToken)
    : impl_(std::make_unique<Impl>(ca, std::move(passPhrase), std::move(userOfToken))) {}

PushServer::~PushServer() { Stop(); }

void PushServer::Start() {
    // Stopping first makes Start a restart when already running.
    Stop();
    auto core =
        std::make_unique<PushServerCore>(impl_->ca, impl_->passPhrase, impl_->userOfToken, impl_->book);
    // Port 0 lets the system pick a free port, which is read back below.
    const tcp::endpoint loopback(net::ip::make_address_v4("127.0.0.1"), 0);
    core->acceptor.open(loopback.protocol());
    CloseOnExec(core->acceptor.native_handle());
    core->acceptor.set_option(net::socket_base::reuse_address(true));
    core->acceptor.bind(loopback);
    core->acceptor.listen();
    impl_->port = core->acceptor.local_endpoint().port();
    // Accept is armed before the thread starts, so ioc.run has work and does not return at once.
    core->Accept();
    core->thread = std::thread([c = core.get()] { c->ioc.run(); });
    impl_->core = std::move(core);
}

// Setting stopping under the lock keeps Accept from adding sessions after the snapshot. Closing
// and cutting are posted because asio objects are not used from two threads at once. The join
// returns when ioc.run runs out of work, after every failed operation's handler has finished.
void PushServer::Stop() {
    PushServerCore* core = impl_->core.get();
    if (!core) return;
    std::vector<std::shared_ptr<PushSession>> live;
    {
        std::lock_guard lock(core->mutex);
        core->stopping = true;
        for (auto& weak : core->sessions) {
            if (auto session = weak.lock()) live.push_back(std::move(session));
        }
    }
    net::post(core->ioc, [core] {
        beast::error_code ignored;
        core->acceptor.close(ignored);
    });
    for (auto& session : live) net::post(core->ioc, [session] { session->Cut(); });
    live.clear();
    core->thread.join();
    impl_->core.reset();
    impl_->port = 0;
}

// Throws when stopped, as the port is then 0.
std::string PushServer::Base() const {
    if (!impl_->core) throw std::logic_error("the push server is not running");
    return "wss://127.0.0.1:" + std::to_string(impl_->port);
}

// The id is taken before sending, so a failed push still uses one up; the returned id is what
// WaitForAck expects back.
std::optional<int> PushServer::Push(const std::string& user, const std::string& message) {
    const int id = impl_->nextMsgId++;
    if (!impl_->SendTo(user, PushFrame(impl_->passPhrase, WithMsgId(message, id)))) return std::nullopt;
    return id;
}

// Sent as given: no "ext" is added and no id is returned.
bool PushServer::PushText(const std::string& user, const std::string& json) {
    return impl_->SendTo(user, PushFrame(impl_->passPhrase, json));
}

std::optional<int> PushServer::Heartbeat(const std::string& user) {
    return Push(user, R"({"cmd":"heart","data":{}})");
}

bool PushServer::SendMalformed(const std::string& user, MalformedFrame kind) {
    return impl_->SendTo(user, MalformedPushFrame(impl_->passPhrase, kind));
}

// Unlike the push calls, this closes every open session of the user.
void PushServer::Disconnect(const std::string& user, bool abrupt) {
    if (!impl_->core) return;
    for (auto& session : impl_->core->OpenSessionsOf(user)) session->Close(abrupt);
}

std::vector<PushConnectionRecord> PushServer::Connections() const {
    std::lock_guard lock(impl_->book.mutex);
    return impl_->book.Copies();
}

int PushServer::RefusedUpgrades() const {
    std::lock_guard lock(impl_->book.mutex);
    return impl_->book.refused;
}

// Live sessions keep and update their own records, but those no longer appear in the book.
void PushServer::ClearRecord() {
    impl_->book.Update([&] {
        impl_->book.records.clear();
        impl_->book.refused = 0;
    });
}

// Counts every record of the user since the last ClearRecord, open or closed.
bool PushServer::WaitForConnections(const std::string& user, size_t count,
                                    std::chrono::milliseconds timeout) const {
    const PushRecordBook& book = impl_->book;
    return book.WaitUntil(timeout, [&] {
        size_t seen = 0;
        for (const auto& record : book.records) seen += record->user == user ? 1 : 0;
        return seen >= count;
    });
}

// Only the user's newest connection counts: an ack on an older one does not satisfy the wait.
bool PushServer::WaitForAck(const std::string& user, int msgId, std::chrono::milliseconds timeout) const {
    const PushRecordBook& book = impl_->book;
    return book.WaitUntil(timeout, [&] {
        const PushConnectionRecord* newest = book.Newest(user);
        return newest && std::find(newest->acks.begin(), newest->acks.end(), msgId) != newest->acks.end();
    });
}

bool PushServer::WaitForHeartbeats(const std::string& user, size_t count,
                                   std::chrono::milliseconds timeout) const {
    const PushRecordBook& book = impl_->book;
    return book.WaitUntil(timeout, [&] {
        const PushConnectionRecord* newest = book.Newest(user);
        return newest && newest->heartbeats.size() >= count;
    });
}

// True at once when the user has no records.
bool PushServer::WaitForClosed(const std::string& user, std::chrono::milliseconds timeout) const {
    const PushRecordBook& book = impl_->book;
    return book.WaitUntil(timeout, [&] {
        for (const auto& record : book.records) {
            if (record->user == user && record->open) return false;
        }
        return true;
    });
}

bool PushServer::WaitForRefusals(int count, std::chrono::milliseconds timeout) const {
    const PushRecordBook& book = impl_->book;
    return book.WaitUntil(timeout, [&] { return book.refused >= count; });
}

// done runs with the book's mutex held, so it must not call other PushServer methods that lock it.
bool PushServer::WaitFor(const std::function<bool(const std::vector<PushConnectionRecord>&)>& done,
                         std::chrono::milliseconds timeout) const {
    const PushRecordBook& book = impl_->book;
    return book.WaitUntil(timeout, [&] { return done(book.Copies()); });
}

}  // namespace testbed
