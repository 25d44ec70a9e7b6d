/*
 * Serves a player's control stream on a loopback TCP port: one background thread polls the
 * listening socket and the single player connection, cuts the byte stream into frames of a 4-byte
 * length and a 2-byte type, and hands each body to Handle. Handle records every message,
 * keep-alive and command in capped deques, then answers the handshake steps: identity,
 * resolutions, start parameters and start application. Faults scripted per step through
 * ScriptFault change or withhold those replies. recordMutex_ guards the records that the getters
 * read from other threads, connectionMutex_ guards the socket that Send and DropConnection use,
 * and signal_ is notified after each change so waiters can re-check. Start must run before a
 * player can connect, and Stop, which the destructor also calls, joins the thread.
 */
#include "machine/ControlServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "machine/Wire.h"

namespace testbed {
namespace {

// Larger than anything a player sends; a header that claims more is a broken stream.
constexpr int32_t kMaxBody = 1 << 20;
// Each record keeps only its newest 65536 entries; Keep drops the oldest beyond that.
constexpr size_t kRecordCap = 65536;
// The poll timeout bounds how long Run takes to notice stop_ after Stop sets it.
constexpr int kPollMs = 20;

// 2 bytes of sub-code, 32 of key, 4 of protocol version, 2 of constant and 4 of zero make the 44
// bytes OnIdentity reads.
constexpr size_t kIdentityBody = 44;
constexpr size_t kKeyBytes = 32;
// 2 bytes of sub-code, the 36-byte token and a 2-byte status at offset 38 make 40.
constexpr size_t kIdentityReplyBody = 40;
constexpr size_t kTokenBytes = 36;  // offsets 2 to 37 of the identity reply
// The start-parameter body ends with a 2-byte field at offset 20, so it is 22 bytes long; the
// reply has the same length.
constexpr size_t kStartBody = 22;
// The only packet size OnStartParameters accepts.
constexpr uint16_t kPacketSize = 1024;
constexpr size_t kShortReply = 8;  // BadLength: shorter than any status offset
// Under BadLength the resolution reply claims this many entries while carrying only the configured
// ones.
constexpr uint16_t kLyingCount = 1000;

template <typename T>
void Keep(std::deque<T>& record, T item) {
    record.push_back(std::move(item));
    if (record.size() > kRecordCap) record.pop_front();
}

// Loops until every byte is out, since send may take only part; EINTR retries, while an error, a
// zero return or the SO_SNDTIMEO timeout set in Accept gives false. MSG_NOSIGNAL turns a write to
// a closed peer into an error return instead of SIGPIPE.
bool SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

ControlServer::ControlServer(const MachineConfig& config, MachineSignal& signal, Events events)
    : config_(config), signal_(signal), events_(std::move(events)) {}

ControlServer::~ControlServer() { Stop(); }

void ControlServer::Start() {
    // A second Start while the thread runs does nothing.
    if (thread_.joinable()) return;
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname then
    // reads back into port_.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If any step fails, the socket is closed and an exception is thrown, leaving listenFd_ at -1
    // and no thread started.
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 8) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listenFd_ >= 0) close(listenFd_);
        listenFd_ = -1;
        throw std::runtime_error("remote machine: cannot listen for the control stream on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Reset before the thread starts, so a Start after Stop runs the loop again.
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void ControlServer::Stop() {
    // Run sees stop_ within one poll timeout, ends the connection itself and returns; the listener
    // is closed only after the join, so the thread never polls a closed descriptor. A second call
    // finds no thread and no socket.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    port_ = 0;
}

void ControlServer::Run() {
    while (!stop_) {
        // fds[1] is used only while a connection exists; count keeps poll from looking at it
        // otherwise.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {connection_.fd, POLLIN, 0}};
        const nfds_t count = connection_.fd >= 0 ? 2 : 1;
        // A timeout or an interrupted poll just goes round to check stop_ again.
        if (poll(fds, count, kPollMs) <= 0) continue;
        if (fds[0].revents & POLLIN) Accept();
        // An accept may have replaced the connection that was polled.
        if (count == 2 && fds[1].revents != 0 && fds[1].fd == connection_.fd) Read();
    }
    EndConnection();
}

void ControlServer::Accept() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is dropped and the loop polls again.
    if (fd < 0) return;
    // One player, one connection: a new one replaces the old, as after a reconnect.
    EndConnection();
    const int on = 1;
    // Control messages are small, so they go out without waiting to be batched.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A player that stops reading must not hold a test's thread in a send for long.
    const timeval sendTimeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        // A fresh Connection clears the pending bytes and the identified and muted flags left by
        // the one before.
        connection_ = Connection{};
        connection_.fd = fd;
    }
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        // connections_ counts every accept over the server's life; Start does not reset it.
        ++connections_;
        connected_ = true;
    }
    signal_.Notify();
}

void ControlServer::EndConnection() {
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        // Returning early when nothing is open keeps connectionEnded from firing twice, for
        // instance when Stop follows a connection that has already ended.
        if (connection_.fd < 0) return;
        close(connection_.fd);
        connection_ = Connection{};
    }
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        connected_ = false;
    }
    // The events run after both locks are released.
    events_.connectionEnded();
    signal_.Notify();
}

void ControlServer::Read() {
    uint8_t buffer[65536];
    // MSG_DONTWAIT keeps the thread from blocking when poll reported the socket but no data is
    // waiting.
    const ssize_t got = recv(connection_.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // A zero return means the player closed the stream; any other error also ends the connection.
    if (got <= 0) return EndConnection();
    auto& pending = connection_.pending;
    // Bytes build up until a whole frame is present; one frame may span several reads, and one
    // read may hold several frames.
    pending.insert(pending.end(), buffer, buffer + got);
    const int fd = connection_.fd;
    // Handle can end the connection through a Close fault; the fd check stops parsing the old
    // stream once that happens.
    while (connection_.fd == fd && pending.size() >= 6) {
        const auto length = static_cast<int32_t>(wire::U32(pending.data()));
        const uint16_t type = wire::U16(pending.data() + 4);
        // A negative or oversized length, or a type outside the accepted range, is treated as a
        // broken stream and the connection is closed.
        if (length < 0 || length > kMaxBody || type < kKeepAliveType || type > kControlType + 1)
            return EndConnection();
        // For a header with length 4, total is 10: the frame waits until 10 bytes are pending,
        // then those 10 are removed and the 4-byte body is handled.
        const size_t total = 6 + static_cast<size_t>(length);
        if (pending.size() < total) return;
        std::vector<uint8_t> body(pending.begin() + 6, pending.begin() + static_cast<std::ptrdiff_t>(total));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
        Handle(type, std::move(body));
    }
}

void ControlServer::Handle(uint16_t type, std::vector<uint8_t> body) {
    const auto now = MachineClock::now();
    // The first two body bytes select the message; a shorter body gets sub-code 0 and is only
    // recorded.
    const uint16_t subCode = body.size() >= 2 ? wire::U16(body.data()) : 0;
    std::optional<ControlCommand> command;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        // Every frame is recorded, keep-alives included, before any reply is made.
        Keep(messages_, ControlMessage{now, type, body});
        if (type == kKeepAliveType) {
            Keep(keepAlives_, now);
        } else if (body.size() >= 8 && (subCode == kKeyFrameRequestSubCode || subCode == kSetBitrateSubCode ||
                                        subCode == kDisconnectSubCode || subCode == kKeyLockSubCode)) {
            command =
                ControlCommand{now, subCode, wire::U16(&body[2]), wire::U16(&body[4]), wire::U16(&body[6])};
            Keep(commands_, *command);
        }
    }
    if (type != kKeepAliveType && body.size() >= 2) {
        // The command event is raised outside recordMutex_, so its handler may call the getters.
        if (command) {
            events_.command(*command);
        } else if (subCode == kIdentitySubCode) {
            OnIdentity(body);
        } else if (subCode == kResolutionsSubCode) {
            OnResolutions();
        } else if (subCode == kStartParametersSubCode) {
            OnStartParameters(body);
        } else if (subCode == kStartApplicationSubCode) {
            OnStartApplication(body);
        }
    }
    // Notified for every frame, so a waiter sees each recorded message.
    signal_.Notify();
}

StepFault ControlServer::TakeFault(HandshakeStep step) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    const auto found = faults_.find(step);
    if (found == faults_.end()) return StepFault::None;
    const StepFault fault = found->second.first;
    int& times = found->second.second;
    // A fault scripted for 2 times is returned by two calls and erased on the second; kEveryTime
    // never counts down.
    if (times != kEveryTime && --times <= 0) faults_.erase(found);
    return fault;
}

void ControlServer::Reply(StepFault fault, const std::vector<uint8_t>& message) {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    // Once Stall has muted a connection, no later reply goes out on it until a new connection
    // starts.
    if (connection_.fd < 0 || connection_.muted) return;
    switch (fault) {
        case StepFault::Silence:
            return;
        case StepFault::Stall:
            // Stall sends the first half of the frame, rounded down, and then nothing more,
            // leaving the player with a partial message.
            SendAll(connection_.fd, message.data(), message.size() / 2);
            connection_.muted = true;
            return;
        case StepFault::BadType: {
            // BadType sends only a header of kBadMessageType with an empty body, in place of the
            // reply.
            const auto header = wire::Framed(kBadMessageType, {});
            SendAll(connection_.fd, header.data(), header.size());
            return;
        }
        // Other faults, such as Reject and BadLength, send the frame whole because their changes
        // are already in the message; Close never reaches here, since each step ends the
        // connection first.
        default:
            SendAll(connection_.fd, message.data(), message.size());
    }
}

void ControlServer::OnIdentity(const std::vector<uint8_t>& body) {
    const StepFault fault = TakeFault(HandshakeStep::Identity);
    // Close drops the connection with no reply and leaves identified unset.
    if (fault == StepFault::Close) return EndConnection();

    uint16_t status = kStatusAccepted;
    // A body of the wrong length is marked malformed and not recorded, so LastIdentity keeps the
    // previous identity.
    if (body.size() != kIdentityBody) {
        status = kStatusMalformed;
    } else {
        IdentityMessage identity;
        const char* key = reinterpret_cast<const char*>(&body[2]);
        // The recorded key stops at the first NUL within 32 bytes, while the check below compares
        // all 32 bytes.
        identity.key.assign(key, strnlen(key, kKeyBytes));
        identity.protocolVersion = static_cast<int32_t>(wire::U32(&body[34]));
        identity.constant = static_cast<int16_t>(wire::U16(&body[38]));
        identity.zero = static_cast<int32_t>(wire::U32(&body[40]));

        uint8_t expected[kKeyBytes] = {};
        // The configured key is cut or zero-padded to 32 bytes, so a shorter key matches only when
        // the player pads it with zeros.
        std::memcpy(expected, config_.sessionKey.data(), std::min(config_.sessionKey.size(), kKeyBytes));
        const auto& versions = config_.protocolVersions;
        // The first failing check sets the status: key, then protocol version, then the constant-2
        // and zero fields.
        if (std::memcmp(expected, &body[2], kKeyBytes) != 0) {
            status = kStatusWrongKey;
        } else if (std::find(versions.begin(), versions.end(), identity.protocolVersion) == versions.end()) {
            status = kStatusWrongVersion;
        } else if (identity.constant != 2 || identity.zero != 0) {
            status = kStatusMalformed;
        }
        std::lock_guard<std::mutex> lock(recordMutex_);
        identity_ = identity;
    }
    // Reject overrides whatever status the checks gave.
    if (fault == StepFault::Reject) status = kStatusRejected;
    // Any fault, even one that still sends a correct reply, leaves the connection unidentified, so
    // a later start-parameters step is out of order.
    connection_.identified = status == kStatusAccepted && fault == StepFault::None;

    std::vector<uint8_t> reply(kIdentityReplyBody, 0);
    wire::PutU16(&reply[0], kIdentitySubCode);
    // The token is cut to 36 bytes; a shorter one leaves zeros after it.
    std::copy_n(config_.channelToken.begin(), std::min(config_.channelToken.size(), kTokenBytes), &reply[2]);
    wire::PutU16(&reply[38], status);
    // Cutting the reply to 8 bytes drops the status at offset 38.
    if (fault == StepFault::BadLength) reply.resize(kShortReply);
    Reply(fault, wire::Framed(kControlType, reply));
}

void ControlServer::OnResolutions() {
    const StepFault fault = TakeFault(HandshakeStep::Resolutions);
    if (fault == StepFault::Close) return EndConnection();
    // Reject answers with a count of 0 and no entries.
    const auto& list = fault == StepFault::Reject ? std::vector<Resolution>{} : config_.resolutions;
    std::vector<uint8_t> reply;
    // Each entry is a width and a height after the count, so three resolutions give 2 + 3 × 4 = 14
    // bytes.
    wire::AppendU16(reply, fault == StepFault::BadLength ? kLyingCount : static_cast<uint16_t>(list.size()));
    for (const Resolution& r : list) {
        wire::AppendU16(reply, r.width);
        wire::AppendU16(reply, r.height);
    }
    Reply(fault, wire::Framed(kControlType, reply));
}

void ControlServer::OnStartParameters(const std::vector<uint8_t>& body) {
    const StepFault fault = TakeFault(HandshakeStep::StartParameters);
    if (fault == StepFault::Close) return EndConnection();

    StartParameters p;
    uint16_t status = kStatusAccepted;
    // As with identity, only a body of the right length is recorded.
    if (body.size() != kStartBody) {
        status = kStatusMalformed;
    } else {
        p.chosenWidth = wire::U16(&body[2]);
        p.chosenHeight = wire::U16(&body[4]);
        p.width = wire::U16(&body[6]);
        p.height = wire::U16(&body[8]);
        p.startMbps = wire::U16(&body[10]);
        p.fps = wire::U16(&body[12]);
        p.packetSize = wire::U16(&body[14]);
        p.newProtocol = body[16];
        p.one = body[17];
        p.hevc = body[18];
        p.protocolCode = body[19];
        p.last = wire::U16(&body[20]);
        {
            std::lock_guard<std::mutex> lock(recordMutex_);
            startParameters_ = p;
        }
        // The order check comes before the field checks, so an unidentified player gets
        // out-of-order even when its fields are also bad.
        if (!connection_.identified) {
            status = kStatusOutOfOrder;
        } else if (p.packetSize != kPacketSize || p.one != 1 || p.last != 0 || p.width == 0 ||
                   p.height == 0 || p.fps == 0) {
            status = kStatusMalformed;
        }
    }
    if (fault == StepFault::Reject) status = kStatusRejected;

    // A configured remoteSize overrides the size the player asked for; otherwise the requested
    // width and height are echoed.
    const Resolution size = config_.remoteSize.value_or(Resolution{p.width, p.height});
    // The reply echoes the request, padded with zeros or cut to 22 bytes, then overwrites the
    // sub-code, size, HEVC flag and status.
    std::vector<uint8_t> reply = body;
    reply.resize(kStartBody, 0);
    wire::PutU16(&reply[0], kStartParametersSubCode);
    wire::PutU16(&reply[6], size.width);
    wire::PutU16(&reply[8], size.height);
    // HEVC is granted only when the player asks for it and the configuration allows it.
    reply[18] = p.hevc != 0 && config_.acceptHevc ? 1 : 0;
    wire::PutU16(&reply[20], status);
    if (fault == StepFault::BadLength) reply.resize(kShortReply);

    // Counted before the reply goes out, so a player that has the reply finds it counted.
    if (status == kStatusAccepted && fault == StepFault::None) {
        {
            std::lock_guard<std::mutex> lock(recordMutex_);
            ++handshakes_;
        }
        events_.negotiated(p, size);
    }
    Reply(fault, wire::Framed(kControlType, reply));
}

void ControlServer::OnStartApplication(const std::vector<uint8_t>& body) {
    const StepFault fault = TakeFault(HandshakeStep::StartApplication);
    if (fault == StepFault::Close) return EndConnection();

    StartApplication app;
    // The seven strings follow the 2-byte sub-code in this order, each ended by a NUL byte.
    std::string* texts[] = {&app.paths,    &app.names,    &app.background, &app.account,
                            &app.password, &app.gameMark, &app.startMode};
    size_t at = 2;
    size_t done = 0;
    for (std::string* text : texts) {
        const auto begin = body.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end = std::find(begin, body.end(), uint8_t{0});
        text->assign(begin, end);
        // A string without its NUL takes the rest of the body and ends the parse; for the sub-code
        // followed by "a\0b\0", paths is "a", names is "b", background is empty and done is 2.
        if (end == body.end()) break;
        at = static_cast<size_t>(end - body.begin()) + 1;
        ++done;
    }
    // complete needs all seven strings terminated and no bytes after the last NUL.
    app.complete = done == std::size(texts) && at == body.size();
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        startApplication_ = app;
    }
    // Nothing is replied to this message; only a wrong type can be sent in its place.
    if (fault == StepFault::BadType) Reply(fault, {});
}

void ControlServer::ScriptFault(HandshakeStep step, StepFault fault, int times) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    // Scripting None or zero times removes the step's fault; otherwise the new fault replaces any
    // earlier one for that step.
    if (fault == StepFault::None || times == 0) {
        faults_.erase(step);
    } else {
        faults_[step] = {fault, times};
    }
}

void ControlServer::ClearFaults() {
    std::lock_guard<std::mutex> lock(recordMutex_);
    faults_.clear();
}

bool ControlServer::Send(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    // Writes raw bytes from the caller's thread without checking muted, so it still writes after a
    // Stall; it returns false when nothing is connected or the send fails or times out.
    return connection_.fd >= 0 && SendAll(connection_.fd, bytes.data(), bytes.size());
}

void ControlServer::DropConnection() {
    // The server's thread sees the end and closes the socket, as after a loss.
    std::lock_guard<std::mutex> lock(connectionMutex_);
    // Holding connectionMutex_ keeps EndConnection from closing the descriptor between the check
    // and the shutdown.
    if (connection_.fd >= 0) shutdown(connection_.fd, SHUT_RDWR);
}

std::vector<ControlMessage> ControlServer::Messages() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    // Copied under the lock, oldest first, with at most kRecordCap entries.
    return {messages_.begin(), messages_.end()};
}

std::vector<MachineClock::time_point> ControlServer::KeepAlives() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return {keepAlives_.begin(), keepAlives_.end()};
}

std::vector<ControlCommand> ControlServer::Commands() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return {commands_.begin(), commands_.end()};
}

std::optional<IdentityMessage> ControlServer::LastIdentity() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return identity_;
}

std::optional<StartParameters> ControlServer::LastStartParameters() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return startParameters_;
}

std::optional<StartApplication> ControlServer::LastStartApplication() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return startApplication_;
}

int ControlServer::Connections() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return connections_;
}

int ControlServer::Handshakes() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    // Counts only start-parameter steps accepted with no fault scripted.
    return handshakes_;
}

bool ControlServer::Connected() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return connected_;
}

}  // namespace testbed
