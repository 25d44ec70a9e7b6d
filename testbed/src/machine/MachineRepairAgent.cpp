/*
 * Serves a WebSocket endpoint on loopback that takes one encrypted message per connection and
 * answers it. A listener thread accepts connections and gives each its own thread along with the
 * next scripted fault. That thread reads one message and records it with its OpenAes2 plaintext
 * and whether that parses as a JSON object. It then replies according to the fault and closes.
 * Stop shuts down the listening and open sockets to end blocked accepts and reads, then joins
 * every thread. Recorded requests, the connection count and unused faults survive Stop and Start.
 */
#include "testbed/MachineRepairAgent.h"

#include <rapidjson/document.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <set>
#include <stdexcept>

#include "CloseOnExec.h"
#include "testbed/Envelope.h"

namespace testbed {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct MachineRepairAgent::Impl {
    explicit Impl(std::string keyText) : key(std::move(keyText)) {}

    const std::string key;
    net::io_context io;
    std::unique_ptr<tcp::acceptor> acceptor;
    uint16_t port = 0;
    std::thread listener;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::set<int> open;  // connections' sockets, shut down at Stop
    std::list<std::thread> connections;
    // Taken one per accepted connection, in accept order; when the queue is empty, connections get
    // Fault::None.
    std::deque<Fault> faults;
    std::vector<RepairRequest> requests;
    int accepted = 0;

    void Listen() {
        for (;;) {
            tcp::socket socket(io);
            beast::error_code error;
            // The lock is taken only after accept returns, so Stop can take it while accept
            // blocks. stopping is checked first, so the error caused by the shutdown ends the loop
            // instead of being retried.
            acceptor->accept(socket, error);
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
            if (error) continue;
            CloseOnExec(socket.native_handle());
            ++accepted;
            const Fault fault = faults.empty() ? Fault::None : faults.front();
            if (!faults.empty()) faults.pop_front();
            // The socket joins open under the lock that Stop uses, so a connection accepted just
            // before Stop is shut down too.
            open.insert(socket.native_handle());
            // The thread is kept in connections for Stop to join, and the socket is moved into it.
            connections.emplace_back([this, s = std::move(socket), fault]() mutable { Serve(std::move(s), fault); });
        }
    }

    void Serve(tcp::socket socket, Fault fault) {
        const int fd = socket.native_handle();
        beast::error_code error;
        // A refused connection gets an HTTP 403 with body "no" in place of the WebSocket upgrade;
        // errors along the way are not acted on.
        if (fault == Fault::Refuse) {
            beast::flat_buffer buffer;
            http::request<http::string_body> upgrade;
            http::read(socket, buffer, upgrade, error);
            http::response<http::string_body> refusal{http::status::forbidden, upgrade.version()};
            refusal.body() = "no";
            refusal.prepare_payload();
            http::write(socket, refusal, error);
            Forget(fd);
        } else {
            websocket::stream<tcp::socket> ws(std::move(socket));
            ws.accept(error);
            beast::flat_buffer buffer;
            // Exactly one message is read. A handshake or read error skips both recording and
            // replying.
            if (!error) ws.read(buffer, error);
            if (!error) {
                Record(beast::buffers_to_string(buffer.data()));
                std::string answer;
                // Close sends nothing and goes straight to closing. NotBase64 and BadPadding send
                // malformed answers, and every other fault gets a reply sealed with the key.
                switch (fault) {
                    case Fault::NotBase64:
                        answer = "====";
                        break;
                    case Fault::BadPadding:
                        // Sixteen bytes that decipher to no valid padding under any key but by chance.
                        answer = "AAAAAAAAAAAAAAAAAAAAAA==";
                        break;
                    case Fault::Close:
                        break;
                    default:
                        answer = SealAes2(key, R"({"status":0,"msg":"repair started"})");
                }
                if (!answer.empty()) {
                    ws.text(true);
                    ws.write(net::buffer(answer), error);
                }
                // A normal close frame is sent only if the write succeeded.
                if (!error) ws.close(websocket::close_code::normal, error);
            }
            // Forget runs while ws is still alive; the socket closes when ws leaves scope.
            Forget(fd);
        }
    }

    // Before the socket closes, so Stop never shuts down a number the system gave out again.
    void Forget(int fd) {
        std::lock_guard<std::mutex> lock(mutex);
        open.erase(fd);
    }

    void Record(std::string message) {
        RepairRequest request;
        request.message = std::move(message);
        // A message that does not open is still recorded, with empty json; valid is set only when
        // it opens.
        if (const std::optional<std::string> plain = OpenAes2(key, request.message)) {
            request.json = *plain;
            rapidjson::Document document;
            document.Parse(request.json.c_str(), request.json.size());
            request.valid = !document.HasParseError() && document.IsObject();
        }
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(std::move(request));
        changed.notify_all();
    }
};

MachineRepairAgent::MachineRepairAgent(std::string key) : impl_(std::make_unique<Impl>(std::move(key))) {}

MachineRepairAgent::~MachineRepairAgent() { Stop(); }

void MachineRepairAgent::Start() {
    // Begins with Stop, so a repeated call closes the previous acceptor and joins its threads
    // first.
    Stop();
    beast::error_code error;
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
    acceptor->open(tcp::v4(), error);
    if (!error) CloseOnExec(acceptor->native_handle());
    if (!error) acceptor->bind(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0), error);
    if (!error) acceptor->listen(net::socket_base::max_listen_connections, error);
    if (error) throw std::runtime_error("repair agent: " + error.message());
    impl_->port = acceptor->local_endpoint().port();
    impl_->acceptor = std::move(acceptor);
    impl_->stopping = false;
    impl_->listener = std::thread([impl = impl_.get()] { impl->Listen(); });
}

void MachineRepairAgent::Stop() {
    if (!impl_->acceptor) return;
    std::list<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
        // Shutting the sockets down ends the blocking accept and reads in their threads.
        ::shutdown(impl_->acceptor->native_handle(), SHUT_RDWR);
        for (const int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
    }
    // Joining the listener first means no connection thread can be added after the swap below.
    impl_->listener.join();
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The threads are moved out and joined without the lock, since Serve's Forget and Record
        // need it and would block the joins forever.
        connections.swap(impl_->connections);
    }
    for (std::thread& connection : connections) connection.join();
    impl_->acceptor.reset();
    impl_->port = 0;
}

uint16_t MachineRepairAgent::Port() const { return impl_->port; }

void MachineRepairAgent::ScriptFaults(std::vector<Fault> faults) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Replaces the whole queue; only connections accepted afterwards take from it.
    impl_->faults.assign(faults.begin(), faults.end());
}

std::vector<RepairRequest> MachineRepairAgent::Requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

int MachineRepairAgent::Connections() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->accepted;
}

// Counts every request recorded since construction, not since the last Start.
bool MachineRepairAgent::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace testbed
