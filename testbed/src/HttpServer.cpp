#include "HttpServer.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CloseOnExec.h"
#include "testbed/Codec.h"

namespace testbed {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The deadline is set before the TLS handshake and before each header read. The body read runs
// under the same deadline, so header and body together must arrive within it.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
using Parser = http::request_parser<http::string_body>;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

class Connection {
  public:
    virtual ~Connection() = default;
    // Closes the connection on its own strand; safe from any thread.
    virtual void Shutdown() = 0;
    // Ends a stall now, as its time would: the connection closes without a reply.
    virtual void EndStall() = 0;
};

// Header names are lower-cased so that lookups in RecordedRequest::headers need not care about
// case.
std::string Lower(beast::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsFormBody(beast::string_view contentType) {
    // Parameters after ';' are ignored and the media type is compared without case, so
    // "Application/X-WWW-Form-Urlencoded; charset=UTF-8" counts as a form.
    const beast::string_view media = contentType.substr(0, contentType.find(';'));
    return beast::iequals(media, "application/x-www-form-urlencoded");
}

RecordedRequest ToRecord(const http::request<http::string_body>& message, bool withBody) {
    RecordedRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    const size_t question = request.target.find('?');
    // Only the path is percent-decoded; the query is kept raw after the first '?'.
    request.path = PercentDecode(request.target.substr(0, question), false);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    for (const auto& field : message) {
        // Repeated headers are joined with ", " under their lower-cased name; for example, two
        // Accept headers a and b give "a, b".
        std::string& value = request.headers[Lower(field.name_string())];
        if (!value.empty()) value += ", ";
        value += std::string(field.value());
    }
    // A body over the limit is not recorded, which leaves both body and form empty.
    if (withBody) {
        request.body = message.body();
        if (IsFormBody(message[http::field::content_type])) request.form = DecodeForm(request.body);
    }
    request.authVerdict = "not checked";
    return request;
}

}  // namespace

struct HttpServerCore {
    using Handler = HttpServer::Handler;

    struct Listener {
        std::string host;
        bool tls;
        tcp::acceptor acceptor;
    };

    // Declared before the io_context: connections destroyed with its pending handlers
    // still unregister themselves.
    std::mutex mutex;
    // A weak reference, so a connection lives only as long as its pending handlers; its destructor
    // calls Forget.
    std::unordered_map<uint64_t, std::weak_ptr<Connection>> connections;
    uint64_t nextId = 0;
    bool stopping = false;
    // Body bytes streamed over all connections, chunk framing excluded; read without the mutex.
    std::atomic<uint64_t> streamedBytes{0};
    // Streams whose last byte is not yet written; EndStream decrements it once per stream.
    std::atomic<int> streamsUnderWay{0};

    Handler handler;
    net::io_context ioc;
    ssl::context tls{ssl::context::tls_server};
    std::vector<std::unique_ptr<Listener>> listeners;
    // Keeps ioc.run from returning while no work is pending; Stop resets it so the threads can
    // end.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    std::vector<std::thread> threads;

    void Accept(Listener& listener);
    // Refused once stopping, so Stop never misses a connection.
    std::optional<uint64_t> Register(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(mutex);
        if (stopping) return std::nullopt;
        connections[nextId] = connection;
        return nextId++;
    }
    void Forget(uint64_t id) {
        std::lock_guard lock(mutex);
        connections.erase(id);
    }
};

namespace {

template <class Stream>
class HttpConnection : public Connection, public std::enable_shared_from_this<HttpConnection<Stream>> {
    // Chosen at compile time. TLS connections handshake before the first read, and each record
    // they make is marked tls.
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  public:
    template <class... StreamArgs>
    HttpConnection(HttpServerCore& server, std::string host, StreamArgs&&... streamArgs)
        : server_(server),
          host_(std::move(host)),
          stream_(std::forward<StreamArgs>(streamArgs)...),
          stallTimer_(stream_.get_executor()) {}

    ~HttpConnection() override {
        EndStream();
        if (id_) server_.Forget(*id_);
    }

    void Run(uint64_t id) {
        id_ = id;
        // Begin runs on the connection's strand, and the captured shared_ptr keeps the connection
        // alive until it does.
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Begin(); });
    }

    void Shutdown() override {
        // Posted rather than run here, so Close only ever touches the stream on its strand.
        net::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Close(); });
    }

    void EndStall() override {
        net::post(stream_.get_executor(), [self = this->shared_from_this()] {
            // Only a connection in a stall closes; one that is answering or streaming is left
            // alone.
            if (self->stalled_) self->Close();
        });
    }

  private:
    void Begin() {
        if constexpr (kTls) {
            beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        ec ? self->Close() : self->ReadHeader();
                                    });
        } else {
            ReadHeader();
        }
    }

    void ReadHeader() {
        // A Beast parser handles a single message, so each request gets a new one, with the body
        // limit set before any byte is read.
        parser_.emplace();
        parser_->body_limit(HttpServer::kMaxBodyBytes);
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    void OnHeader(beast::error_code ec) {
        // A Content-Length beyond the limit is already reported while the header is read, so the
        // request is answered with its header alone.
        if (ec == http::error::body_limit) return Answer(true);
        if (ec) return Close();
        const auto& message = parser_->get();
        // Without Expect: 100-continue the body is read at once. With it, an interim 100 response
        // goes first so that the client sends the body.
        if (!beast::iequals(message[http::field::expect], "100-continue")) return ReadBody();
        auto proceed =
            std::make_shared<http::response<http::empty_body>>(http::status::continue_, message.version());
        http::async_write(stream_, *proceed,
                          [self = this->shared_from_this(), proceed](beast::error_code writeError, size_t) {
                              writeError ? self->Close() : self->ReadBody();
                          });
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, size_t) {
                             if (ec == http::error::body_limit) return self->Answer(true);
                             ec ? self->Close() : self->Answer(false);
                         });
    }

    void Answer(bool bodyTooLarge) {
        const auto& message = parser_->get();
        RecordedRequest request = ToRecord(message, !bodyTooLarge);
        request.host = host_;
        request.tls = kTls;
        ScriptedReply reply;
        try {
            // An exception from the handler becomes a 500 whose body is the exception's message.
            reply = server_.handler(request, bodyTooLarge);
        } catch (const std::exception& e) {
            reply = ScriptedReply::Raw(500, "text/plain; charset=utf-8", e.what());
        }
        switch (reply.kind) {
            case ScriptedReply::Kind::Drop:
                return Close();
            case ScriptedReply::Kind::Stall:
                // A stall holds the connection open with no reply until its time runs out or
                // EndStall, then closes it. The closed_ check keeps the timer from being armed on
                // a connection already closed.
                if (closed_) return;
                stalled_ = true;
                stallTimer_.expires_after(reply.stall);
                return stallTimer_.async_wait(
                    [self = this->shared_from_this()](beast::error_code) { self->Close(); });
            case ScriptedReply::Kind::Answer:
                // Keep-alive is granted only when the whole body was read. After an oversized
                // body, the unread bytes would otherwise be parsed as the next request.
                return Write(reply, message.version(), !bodyTooLarge && message.keep_alive());
            case ScriptedReply::Kind::Stream:
                return StreamBody(reply, message.version());
        }
    }

    void StreamBody(const ScriptedReply& reply, unsigned version) {
        auto header = std::make_shared<http::response<http::empty_body>>();
        header->version(version);
        header->result(static_cast<unsigned>(reply.httpStatus));
        header->set(http::field::server, "testbed");
        if (!reply.contentType.empty()) header->set(http::field::content_type, reply.contentType);
        for (const auto& [name, value] : reply.headers) header->set(name, value);
        // The announced framing can disagree with what is sent: Content-Length carries
        // announcedBytes while sentBytes bytes follow. With neither Length nor Chunked framing,
        // the body ends when the connection closes.
        if (reply.framing == ScriptedReply::Framing::Length) header->content_length(reply.announcedBytes);
        if (reply.framing == ScriptedReply::Framing::Chunked) header->chunked(true);
        // A streamed reply always ends with the connection closing.
        header->keep_alive(false);
        auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
        streamHead_ = reply.body;
        const std::string unit = reply.filler.empty() ? std::string(1, kFiller) : reply.filler;
        streamFiller_.clear();
        while (streamFiller_.size() < kStreamChunkBytes) streamFiller_ += unit;
        streamLeft_ = reply.sentBytes;
        streamHold_ = reply.stall;
        streamChunked_ = reply.framing == ScriptedReply::Framing::Chunked;
        streaming_ = true;
        // Counted from here until EndStream, whether the stream finishes or the connection closes
        // first.
        ++server_.streamsUnderWay;
        http::async_write_header(stream_, *serializer,
                                 [self = this->shared_from_this(), header, serializer](beast::error_code ec, size_t) {
                                     ec ? self->Close() : self->SendChunk();
                                 });
    }

    // The head first, then the filler over and over.
    void SendChunk() {
        // With nothing left, a chunked body gets its last chunk once. Clearing the flag sends the
        // next call down the ending path.
        if (streamLeft_ == 0) {
            if (streamChunked_) {
                streamChunked_ = false;
                return net::async_write(stream_, net::buffer(kLastChunk, sizeof kLastChunk - 1),
                                        [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                            ec ? self->Close() : self->SendChunk();
                                        });
            }
            EndStream();
            // After the body, the connection closes at once, or after streamHold_ if one was
            // given.
            if (streamHold_.count() == 0 || closed_) return Close();
            stallTimer_.expires_after(streamHold_);
            return stallTimer_.async_wait([self = this->shared_from_this()](beast::error_code) { self->Close(); });
        }
        const std::string& source = streamHead_.empty() ? streamFiller_ : streamHead_;
        // Example: sentBytes 100000, with no head and the default 65536-byte filler, makes two
        // writes of 65536 and 34464 bytes. When chunked, their size lines are 10000 and 86a0.
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(streamLeft_, source.size()));
        // A chunk's size line and its end frame the bytes when the body is chunked.
        chunkSize_ = streamChunked_ ? ToHex(bytes) + "\r\n" : std::string();
        const size_t frame = streamChunked_ ? 2 : 0;
        // chunkSize_, the head and the filler are members, so the buffers stay valid until the
        // asynchronous write finishes.
        const std::array<net::const_buffer, 3> buffers{
            net::buffer(chunkSize_), net::buffer(source.data(), bytes), net::buffer("\r\n", frame)};
        net::async_write(stream_, buffers,
                         [self = this->shared_from_this(), bytes](beast::error_code ec, size_t) {
                             if (ec) return self->Close();
                             self->streamLeft_ -= bytes;
                             self->server_.streamedBytes += bytes;
                             // The head goes out in one write unless sentBytes is smaller, in
                             // which case it is cut there and the stream ends; later writes use
                             // the filler.
                             self->streamHead_.clear();
                             self->SendChunk();
                         });
    }

    static std::string ToHex(size_t value) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string hex;
        // Gives lowercase hex without leading zeros, and the do-while makes 0 give "0".
        do {
            hex.insert(hex.begin(), kDigits[value % 16]);
            value /= 16;
        } while (value != 0);
        return hex;
    }

    void Write(const ScriptedReply& reply, unsigned version, bool keepAlive) {
        // A member, reset for each reply, so the message outlives the asynchronous write;
        // prepare_payload sets Content-Length from the body.
        response_ = {};
        response_.version(version);
        response_.result(static_cast<unsigned>(reply.httpStatus));
        response_.set(http::field::server, "testbed");
        if (!reply.contentType.empty()) response_.set(http::field::content_type, reply.contentType);
        for (const auto& [name, value] : reply.headers) response_.set(name, value);
        response_.body() = reply.body;
        response_.keep_alive(keepAlive);
        response_.prepare_payload();
        http::async_write(stream_, response_,
                          [self = this->shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                              (ec || !keepAlive) ? self->Close() : self->ReadHeader();
                          });
    }

    // The body's last byte was written, or the connection is gone.
    void EndStream() {
        // streaming_ makes the decrement happen once, although EndStream runs at the stream's end,
        // in Close and in the destructor.
        if (streaming_) --server_.streamsUnderWay;
        streaming_ = false;
    }

    void Close() {
        EndStream();
        closed_ = true;
        stallTimer_.cancel();
        // Closing the TCP layer ends pending reads and writes with errors, and their handlers then
        // drop the last references.
        beast::get_lowest_layer(stream_).close();
    }

    HttpServerCore& server_;
    const std::string host_;
    Stream stream_;
    net::steady_timer stallTimer_;
    beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    http::response<http::string_body> response_;
    std::optional<uint64_t> id_;
    bool closed_ = false;
    bool stalled_ = false;  // a stall's reply: nothing more is answered on this connection
    // A streamed body: its head until sent, the filler sent over and over (whole units, at
    // least kStreamChunkBytes), what is left to send, the hold after it; when chunked, each
    // write is framed as a chunk and a last chunk ends the body.
    static constexpr size_t kStreamChunkBytes = 64 * 1024;
    static constexpr char kFiller = '\x7f';
    std::string streamHead_;
    std::string streamFiller_;
    uint64_t streamLeft_ = 0;
    std::chrono::milliseconds streamHold_{0};
    bool streamChunked_ = false;
    bool streaming_ = false;
    std::string chunkSize_;
    static constexpr char kLastChunk[] = "0\r\n\r\n";
};

}  // namespace

void HttpServerCore::Accept(Listener& listener) {
    listener.acceptor.async_accept(
        net::make_strand(ioc), [this, &listener](beast::error_code ec, tcp::socket socket) {
            if (ec) return;  // closed by Stop
            CloseOnExec(socket.native_handle());
            std::shared_ptr<Connection> connection;
            if (listener.tls) {
                auto tlsConnection =
                    std::make_shared<HttpConnection<TlsStream>>(*this, listener.host, std::move(socket), tls);
                // Register refuses once Stop has begun. The refused connection is then destroyed
                // with its last reference, and its socket with it.
                if (auto id = Register(tlsConnection)) tlsConnection->Run(*id);
            } else {
                auto plain = std::make_shared<HttpConnection<beast::tcp_stream>>(*this, listener.host,
                                                                                 std::move(socket));
                if (auto id = Register(plain)) plain->Run(*id);
            }
            // Re-armed after each accept, so the listener keeps taking connections until its
            // acceptor is closed.
            Accept(listener);
        });
}

HttpServer::HttpServer(const TestCa& ca, Handler handler) : core_(std::make_unique<HttpServerCore>()) {
    core_->handler = std::move(handler);
    SSL_CTX* context = core_->tls.native_handle();
    // Clients that offer only protocols below TLS 1.2 fail the handshake.
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        throw std::runtime_error("cannot require TLS 1.2");
    }
    // The certificate chain and key come from the given CA, so only clients that trust that CA
    // accept the server.
    core_->tls.use_certificate_chain(net::buffer(ca.ServerCertPem()));
    core_->tls.use_private_key(net::buffer(ca.ServerKeyPem()), ssl::context::pem);
}

HttpServer::~HttpServer() { Stop(); }

uint64_t HttpServer::StreamedBytes() const { return core_->streamedBytes; }

int HttpServer::StreamsUnderWay() const { return core_->streamsUnderWay; }

uint16_t HttpServer::Listen(const std::string& hostName, bool tls) {
    // Port 0 lets the system pick a free port, which is returned to the caller.
    const tcp::endpoint loopback(net::ip::make_address_v4("127.0.0.1"), 0);
    auto listener = std::make_unique<HttpServerCore::Listener>(
        HttpServerCore::Listener{hostName, tls, tcp::acceptor(net::make_strand(core_->ioc), loopback)});
    CloseOnExec(listener->acceptor.native_handle());
    const uint16_t port = listener->acceptor.local_endpoint().port();
    // Only listeners present when Start runs are armed, so Listen must come first.
    core_->listeners.push_back(std::move(listener));
    return port;
}

void HttpServer::Start(int threads) {
    // Created before the threads run, so ioc.run does not return while the server is idle.
    core_->work.emplace(core_->ioc.get_executor());
    for (auto& listener : core_->listeners) {
        // Each acceptor's first accept is started on its own strand.
        net::dispatch(listener->acceptor.get_executor(), [this, l = listener.get()] { core_->Accept(*l); });
    }
    for (int i = 0; i < threads; ++i) core_->threads.emplace_back([this] { core_->ioc.run(); });
}

void HttpServer::EndStalls() {
    // Connections are collected under the lock and told outside it; EndStall only posts to their
    // strands.
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(core_->mutex);
        for (auto& [id, weak] : core_->connections) {
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
        }
    }
    for (auto& connection : open) connection->EndStall();
}

void HttpServer::Stop() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(core_->mutex);
        // A second call does nothing, such as the destructor's call after an explicit Stop.
        if (core_->stopping) return;
        // Set under the same lock as Register, so any connection not collected here is refused
        // registration.
        core_->stopping = true;
        for (auto& [id, weak] : core_->connections) {
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
        }
    }
    for (auto& listener : core_->listeners) {
        // Closing on the acceptor's strand makes its pending accept complete with an error, which
        // ends that accept loop.
        net::post(listener->acceptor.get_executor(), [l = listener.get()] {
            beast::error_code ignored;
            l->acceptor.close(ignored);
        });
    }
    for (auto& connection : open) connection->Shutdown();
    // Dropping these references lets each connection be destroyed once its handlers finish.
    open.clear();
    // With every socket, acceptor and timer closed the io_context runs out of work.
    core_->work.reset();
    // If Start never ran there are no threads, and this returns at once.
    for (auto& thread : core_->threads) thread.join();
    core_->threads.clear();
}

}  // namespace testbed
