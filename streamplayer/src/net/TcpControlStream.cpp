/*
 * Runs the single process-wide control stream of a player session over a TcpClientKind client:
 * connect, a request-reply handshake, periodic keep-alives and notice dispatch. The client's
 * receive thread puts message bodies into a bounded queue. During the handshake WaitReply takes
 * them as replies; afterwards the keep-alive thread takes them as notices and reports them through
 * the event callback. Sends go through SendBytes under a shared lock, while connect and close swap
 * the client under an exclusive one. A generation number tags each client so that reports from a
 * replaced one are ignored. Closes made on the stream's own threads park their client and thread
 * for a later close to join.
 */
#include "net/TcpControlStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "base/PlayerLog.h"
#include "base/PlayerParams.h"
#include "base/ResolutionFile.h"
#include "net/SelectClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// When the session uses this protocol version, the start-parameter message carries 0 in its flag
// byte; any other version carries 1.
constexpr int kProtocolVersionB = 20190221;
// Messages received but not yet taken by the handshake or the keep-alive thread. Notices come a
// few at a time; a flood beyond this loses the oldest.
constexpr size_t kMaxQueuedReplies = 64;

// Little-endian 16-bit read: the bytes 0x34 0x12 give 0x1234.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void PutWord(Bytes* out, int value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

// Writes the low 32 bits little-endian; higher bits are dropped.
void PutInt(Bytes* out, int64_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Every message starts with a 4-byte body length followed by a 2-byte type, both little-endian.
Bytes Header(int bodyLength, uint16_t type) {
    Bytes out;
    PutInt(&out, bodyLength);
    PutWord(&out, type);
    return out;
}

// A text field of the parameter block, bounded by its array even when it lacks its zero.
template <size_t N>
std::string Field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

// The body is 44 bytes: sub-code 2 + key 32 + version 4 + word 2 + zero 4.
Bytes IdentityMessage(const PlayerParams& p) {
    Bytes out = Header(44, kControlMessageType);
    PutWord(&out, kControlIdentity);
    std::string identity = Field(p.sessionKey).substr(0, 32);
    // Short keys are zero-padded, so the field is always 32 bytes.
    identity.resize(32, '\0');
    out.insert(out.end(), identity.begin(), identity.end());
    PutInt(&out, p.protocolVersion);
    PutWord(&out, 2);
    PutInt(&out, 0);
    return out;
}

Bytes ResolutionRequest() {
    Bytes out = Header(2, kControlMessageType);
    PutWord(&out, kControlResolutions);
    return out;
}

// The body is 22 bytes: sub-code 2, seven words 14, four single bytes and a trailing zero word 2.
Bytes StartParameters(const PlayerParams& p, int width, int height) {
    Bytes out = Header(22, kControlMessageType);
    PutWord(&out, kControlStartParams);
    // With appMode set, the chosen resolution fills all four size words. Otherwise the first pair
    // is zero and the second carries the configured width and height.
    bool fresh = p.appMode != 0;
    PutWord(&out, fresh ? width : 0);
    PutWord(&out, fresh ? height : 0);
    PutWord(&out, fresh ? width : p.width);
    PutWord(&out, fresh ? height : p.height);
    PutWord(&out, p.startKbps);
    PutWord(&out, p.frameRate);
    PutWord(&out, p.packetSize);
    out.push_back(p.protocolVersion != kProtocolVersionB ? 1 : 0);
    out.push_back(1);
    out.push_back(static_cast<uint8_t>(p.hevc));
    out.push_back(static_cast<uint8_t>(p.protocolCode));
    PutWord(&out, 0);
    return out;
}

// The body is the sub-code followed by seven zero-terminated strings; its length varies, so the
// header is built afterwards.
Bytes StartApplication(const PlayerParams& p) {
    const std::string texts[] = {Field(p.startPaths),        Field(p.startNames),      Field(p.szBkg),
                                 Field(p.szSteamAccount),    Field(p.szSteamPassword), Field(p.szGameMark),
                                 std::to_string(p.startMode)};
    Bytes body;
    PutWord(&body, kControlStartApp);
    for (const std::string& text : texts)
        body.insert(body.end(), text.c_str(), text.c_str() + text.size() + 1);
    Bytes out = Header(static_cast<int>(body.size()), kControlMessageType);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The body is 8 bytes: the sub-code, two values and a zero word.
Bytes ShortCommand(int subCode, int value1, int value2) {
    Bytes out = Header(8, kControlMessageType);
    PutWord(&out, subCode);
    PutWord(&out, value1);
    PutWord(&out, value2);
    PutWord(&out, 0);
    return out;
}

struct ControlStream {
    // Serialises connect and close. Never held while joining a thread, because the threads'
    // event callback may itself close the stream.
    std::mutex lifeMutex;
    // Sends hold it shared while they use the client; taking the client away holds it alone.
    std::shared_mutex useLock;
    // Null between connects; read under useLock shared and replaced under it exclusively.
    SelectClient* client = nullptr;
    // The table used to create, connect, send and close clients; it is changed only through
    // SetControlClientKind.
    const TcpClientKind* kind = &kSelectClientKind;
    std::atomic<uint64_t> generation{0};  // of the connected client; reports of older ones are ignored
    // Read by the receive and keep-alive threads without a lock, hence atomic.
    std::atomic<PlayerSession*> session{nullptr};
    std::atomic<ControlEventCallback> onEvent{nullptr};
    // Set under lifeMutex; read without it by connect, WaitReply and the keep-alive thread.
    ControlStreamTimings timings;

    // Received bodies (each cut to kControlReplySize) and the state the waits watch.
    std::mutex replyMutex;
    std::condition_variable replyCv;
    std::deque<Bytes> replies;
    // Set when the current client reports a close or an error; cleared at connect.
    bool lost = false;
    // Set by a close, or by a handshake that replaces its keep-alive thread; it ends every wait on
    // replyCv.
    bool stopping = false;
    // Started at the end of a successful handshake and moved out under lifeMutex.
    std::thread keepAlive;

    // Left behind by a close on one of the stream's own threads, which cannot join itself.
    std::vector<SelectClient*> retiredClients;
    std::vector<std::thread> retiredThreads;
};

ControlStream& Stream() {
    static ControlStream* stream = new ControlStream();  // threads may outlive static destruction
    return *stream;
}

// Set on the receive and keep-alive threads when they enter the stream's code, so
// CloseControlStream knows not to join from them.
thread_local bool tOnStreamThread = false;

// The callback and session are loaded atomically; with no callback the event is dropped.
void Report(int code, int value1, int value2, int flag, int length, const char* text) {
    ControlEventCallback callback = Stream().onEvent.load();
    if (callback) callback(code, Stream().session.load(), value1, value2, flag, length, text);
}

void OnClientData(void* context, int kind, int length, uint8_t* data) {
    tOnStreamThread = true;
    ControlStream& s = Stream();
    // The context carries the generation at connect time. A mismatch means this client was
    // replaced or closed, so its data and losses are ignored.
    bool current = reinterpret_cast<uintptr_t>(context) == s.generation.load();
    if (kind == kSelectBody) {
        // A body too short for a sub-code carries nothing to read (a keep-alive, say).
        if (current && length >= 2) {
            if (length > kControlReplySize)
                PLOG_WARN("control reply cut from %d to %d bytes. ", length, kControlReplySize);
            std::lock_guard<std::mutex> lock(s.replyMutex);
            if (s.replies.size() >= kMaxQueuedReplies) {
                PLOG_WARN("control replies not taken, oldest dropped. ");
                s.replies.pop_front();
            }
            // Only the first kControlReplySize bytes are kept.
            s.replies.emplace_back(data, data + std::min(length, kControlReplySize));
            s.replyCv.notify_all();
        }
        // The body is freed here in every case, taking the ownership the client handed over.
        std::free(data);
        return;
    }
    // kSelectShortRead is informational and falls through with nothing done.
    if ((kind == kSelectClosed || kind == kSelectError) && current) {
        {
            std::lock_guard<std::mutex> lock(s.replyMutex);
            s.lost = true;
        }
        s.replyCv.notify_all();
        // Code -1 tells the event callback that the stream is lost.
        Report(-1, 0, 0, 0, 0, nullptr);
    }
}

int SendBytes(const Bytes& message) {
    ControlStream& s = Stream();
    // The shared lock keeps the client from being taken away while the send runs. Several sends
    // may hold it together; the client's own lock orders them.
    std::shared_lock<std::shared_mutex> lock(s.useLock);
    if (!s.client) return -1;
    return s.kind->send(s.client, static_cast<int>(message.size()), message.data());
}

// Called before each request so that a stale message is not taken as its reply.
void ClearReplies() {
    std::lock_guard<std::mutex> lock(Stream().replyMutex);
    Stream().replies.clear();
}

// The first message after a request, within the reply time-out; false at once when the stream
// is lost or closed.
bool WaitReply(Bytes* reply) {
    ControlStream& s = Stream();
    std::unique_lock<std::mutex> lock(s.replyMutex);
    s.replyCv.wait_for(lock, std::chrono::milliseconds(s.timings.replyTimeoutMs),
                       [&] { return !s.replies.empty() || s.lost || s.stopping; });
    // Replies are checked first, so a reply that arrived just before a loss is still delivered. A
    // timeout, loss or stop with an empty queue returns false.
    if (s.replies.empty()) return false;
    *reply = std::move(s.replies.front());
    s.replies.pop_front();
    return true;
}

void DispatchNotice(const Bytes& body) {
    ControlNotice notice;
    if (!ParseControlNotice(body.data(), static_cast<int>(body.size()), &notice)) {
        PLOG_WARN("control message dropped, sub-code:%d length:%d. ",
                  body.size() >= 2 ? Word(body.data()) : -1, static_cast<int>(body.size()));
        return;
    }
    // Text is copied into a std::string so the callback gets a zero-terminated string; the length
    // passed is the text's own.
    if (notice.code == kControlText) {
        std::string text(reinterpret_cast<const char*>(notice.text), static_cast<size_t>(notice.length));
        Report(kControlText, 0, 0, 0, notice.length, text.c_str());
    } else {
        Report(notice.code, notice.value1, notice.value2, notice.flag, 0, nullptr);
    }
}

// Runs after the handshake: takes every queued body as a notice, and sends an empty keep-alive
// message each interval.
void KeepAliveLoop() {
    tOnStreamThread = true;
    ControlStream& s = Stream();
    const auto interval = std::chrono::milliseconds(s.timings.keepAliveIntervalMs);
    const Bytes keepAlive = Header(0, kControlKeepAliveType);
    auto next = Clock::now() + interval;
    // replyMutex is held except while dispatching or sending, so callbacks and the client's send
    // lock are never taken under it.
    std::unique_lock<std::mutex> lock(s.replyMutex);
    for (;;) {
        // Wakes early for a notice or a stop; queued notices are drained before a keep-alive falls
        // due.
        s.replyCv.wait_until(lock, next, [&] { return s.stopping || s.lost || !s.replies.empty(); });
        // After a loss the receive thread has reported it; one report per stream is enough.
        if (s.stopping || s.lost) return;
        if (!s.replies.empty()) {
            Bytes body = std::move(s.replies.front());
            s.replies.pop_front();
            lock.unlock();
            DispatchNotice(body);
            lock.lock();
            continue;
        }
        // A notice ended the wait before the deadline; wait again for the remainder.
        if (Clock::now() < next) continue;
        // The next deadline counts from this send, so a slow send shifts later keep-alives.
        next = Clock::now() + interval;
        lock.unlock();
        int sent = SendBytes(keepAlive);
        lock.lock();
        if (sent != 0) {
            // A failure caused by a close or by an already reported loss is not reported again.
            if (s.stopping || s.lost) return;
            lock.unlock();
            // Report runs without the lock, since the callback may close the stream.
            Report(-1, 0, 0, 0, 0, nullptr);
            return;
        }
    }
}

// Joins and frees what closes on the stream's own threads left behind.
void ReapRetired() {
    ControlStream& s = Stream();
    std::vector<SelectClient*> clients;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(s.lifeMutex);
        clients.swap(s.retiredClients);
        threads.swap(s.retiredThreads);
    }
    // These joins and closes run outside lifeMutex, as the struct requires, because a joined
    // thread's callback may itself be closing the stream.
    for (std::thread& t : threads) t.join();
    for (SelectClient* c : clients) s.kind->close(c);
}

}  // namespace

void SetControlEventCallback(ControlEventCallback callback) { Stream().onEvent = callback; }

// The current stream is closed first, so a client is never closed by a kind other than the one
// that created it.
void SetControlClientKind(const TcpClientKind* kind) {
    CloseControlStream();
    std::lock_guard<std::mutex> lock(Stream().lifeMutex);
    Stream().kind = kind ? kind : &kSelectClientKind;
}

// Takes effect at the next connect, the next reply wait and the next keep-alive thread.
void SetControlStreamTimings(const ControlStreamTimings& timings) {
    std::lock_guard<std::mutex> lock(Stream().lifeMutex);
    Stream().timings = timings;
}

// Returns 0; -2 for missing params, a failed create or a client without a socket; -3 for any other
// connect failure.
int ConnectControlStream(int port, PlayerParams* params, PlayerSession* session) {
    CloseControlStream();
    if (!params) return -2;
    ControlStream& s = Stream();
    const uint64_t generation = s.generation.load() + 1;
    SelectClientConfig config;
    config.port = port;
    // One byte larger than externIp and zeroed, so the address stays terminated even when the
    // field fills its array; create copies it, so this stack buffer may go away.
    char address[sizeof params->externIp + 1] = {};
    std::memcpy(address, params->externIp, sizeof params->externIp);
    config.address = address;
    config.readTimeoutMs = s.timings.readTimeoutMs;
    config.headerSize = kControlHeaderSize;
    config.maxBody = kControlMaxBody;
    config.parseHeader = ParseControlHeader;
    config.onData = OnClientData;
    // The generation travels as the callback context and is compared in OnClientData.
    config.context = reinterpret_cast<void*>(static_cast<uintptr_t>(generation));
    SelectClient* client = s.kind->create(config);
    if (!client) {
        PLOG_ERROR("control client create failed, port:%d. ", port);
        return -2;
    }
    {
        // Reset before the receive thread exists, so clearing cannot lose a message of the new
        // client.
        std::lock_guard<std::mutex> lock(s.replyMutex);
        s.replies.clear();
        s.lost = false;
        s.stopping = false;
    }
    s.session = session;
    // Stored before connect starts the receive thread, so the first report of this client already
    // counts as current.
    s.generation = generation;
    int result = s.kind->connect(client);
    if (result != 0) {
        s.kind->close(client);
        return result == -2 ? -2 : -3;
    }
    // The client becomes visible to senders only once it is connected.
    std::lock_guard<std::mutex> life(s.lifeMutex);
    std::unique_lock<std::shared_mutex> use(s.useLock);
    s.client = client;
    return 0;
}

// Each step clears the queue, sends a request and takes the next message as its reply; the return
// code names the step that failed.
int ControlHandshake(PlayerParams* params, bool resuming) {
    if (!params) return kHandshakeIdentitySend;
    ControlStream& s = Stream();
    Bytes reply;

    ClearReplies();
    if (SendBytes(IdentityMessage(*params)) != 0) return kHandshakeIdentitySend;
    if (!WaitReply(&reply)) return kHandshakeIdentityNoReply;
    IdentityReply identity;
    if (!ParseIdentityReply(reply.data(), static_cast<int>(reply.size()), &identity) || !identity.accepted) {
        PLOG_ERROR("identity refused, reply length:%d. ", static_cast<int>(reply.size()));
        return kHandshakeIdentityRefused;
    }
    std::memcpy(params->channelToken, identity.token, sizeof params->channelToken);

    ClearReplies();
    std::vector<uint16_t> pairs;
    if (SendBytes(ResolutionRequest()) != 0 || !WaitReply(&reply) ||
        !ParseResolutionList(reply.data(), static_cast<int>(reply.size()), &pairs)) {
        PLOG_ERROR("no usable resolution list, reply length:%d. ", static_cast<int>(reply.size()));
        return kHandshakeResolutionsOrApp;
    }
    // The configured size is the starting point; PickResolution replaces it only when the server's
    // list lacks it.
    int width = params->width, height = params->height;
    PickResolution(static_cast<int>(pairs.size() / 2), pairs.data(), &width, &height);

    if (params->hevcForce == 2) params->hevc = 1;
    if (params->protocol == 2) params->protocolCode = 1;
    ClearReplies();
    if (SendBytes(StartParameters(*params, width, height)) != 0) return kHandshakeStartSend;
    if (!WaitReply(&reply)) return kHandshakeStartNoReply;
    StartReply start;
    if (!ParseStartReply(reply.data(), static_cast<int>(reply.size()), &start) || !start.accepted) {
        PLOG_ERROR("start parameters refused, reply length:%d. ", static_cast<int>(reply.size()));
        return kHandshakeStartRefused;
    }
    params->remoteWidth = static_cast<short>(start.remoteWidth);
    params->remoteHeight = static_cast<short>(start.remoteHeight);
    // A remote picture as wide as or as tall as the screen switches disMode to 1.
    if (params->remoteWidth >= params->screenWidth || params->remoteHeight >= params->screenHeight) {
        params->disMode = 1;
    }
    // HEVC stays on only when both sides want it.
    params->hevc = params->hevc && start.hevc ? 1 : 0;
    if (params->appMode != 0) {
        WriteRemoteResolution(Field(params->sessionKey).c_str(), params->remoteWidth, params->remoteHeight);
    }

    // A resumed session does not start the application again.
    if (params->startMode >= 0 && !resuming) {
        PLOG_INFO("start mode:%d. ", params->startMode);
        if (SendBytes(StartApplication(*params)) != 0) return kHandshakeResolutionsOrApp;
        if (params->appMode != 0 && params->startMode != 1) {
            PLOG_INFO("app mode first start success and sleep 5s. ");
            // The new machine needs the time to start the application; a close ends the wait.
            std::unique_lock<std::mutex> lock(s.replyMutex);
            s.replyCv.wait_for(lock, std::chrono::milliseconds(s.timings.firstStartWaitMs),
                               [&] { return s.stopping; });
        }
    }

    // A repeated handshake on the same stream first stops the old keep-alive thread. stopping is
    // set under lifeMutex, but the join happens outside it.
    std::thread previous;
    {
        std::lock_guard<std::mutex> life(s.lifeMutex);
        previous = std::move(s.keepAlive);
        if (previous.joinable()) {
            std::lock_guard<std::mutex> lock(s.replyMutex);
            s.stopping = true;
            s.replyCv.notify_all();
        }
    }
    if (previous.joinable()) previous.join();  // a handshake repeated on the same stream
    std::lock_guard<std::mutex> life(s.lifeMutex);
    {
        std::lock_guard<std::mutex> lock(s.replyMutex);
        // After a loss or a close there is no client to keep alive, so no thread is started.
        if (s.lost || !s.client) return kHandshakeResolutionsOrApp;
        s.stopping = false;
    }
    // Started under lifeMutex so that a concurrent close sees it and joins it.
    s.keepAlive = std::thread(KeepAliveLoop);
    return 0;
}

int ControlSend(int subCode, int value1, int value2) {
    return SendBytes(ShortCommand(subCode, value1, value2));
}

// Can be called with no stream open. A call from the stream's own threads only detaches; a later
// close from another thread reaps what it left.
void CloseControlStream() {
    ControlStream& s = Stream();
    SelectClient* client;
    std::thread keepAlive;
    {
        std::lock_guard<std::mutex> life(s.lifeMutex);
        {
            std::lock_guard<std::mutex> lock(s.replyMutex);
            s.stopping = true;
        }
        s.replyCv.notify_all();
        s.generation += 1;  // late reports of this client are not losses of the next one
        // Shutting the client down wakes its receive thread and makes any running send fail, so
        // the exclusive lock below is not held up for a whole send time-out.
        if (s.client) s.kind->shutdown(s.client);
        {
            // The exclusive lock waits for sends in progress to leave the client.
            std::unique_lock<std::shared_mutex> use(s.useLock);
            client = s.client;
            s.client = nullptr;
        }
        keepAlive = std::move(s.keepAlive);
        // A thread cannot join itself, so the client and the keep-alive thread are parked for a
        // close on another thread.
        if (tOnStreamThread) {
            if (client) s.retiredClients.push_back(client);
            if (keepAlive.joinable()) s.retiredThreads.push_back(std::move(keepAlive));
            return;
        }
    }
    if (keepAlive.joinable()) keepAlive.join();
    if (client) s.kind->close(client);
    // Also reaps clients and threads parked by earlier closes from the stream's own threads.
    ReapRetired();
}

// Keeps the requested size if the list has it exactly. Otherwise it starts from the first pair,
// and a later pair replaces it when it fits within the requested width and height and is no
// smaller by diagonal. Example: request 1366x768 with list 1024x768, 1280x720, 1920x1080 gives
// 1280x720, whose squared diagonal of 2156800 beats 1638400, while 1920x1080 does not fit.
void PickResolution(int count, const uint16_t* pairs, int* width, int* height) {
    if (count <= 0 || !pairs) return;
    for (int i = 0; i < count; ++i) {
        if (pairs[2 * i] == *width && pairs[2 * i + 1] == *height) return;
    }
    auto square = [](int64_t w, int64_t h) { return w * w + h * h; };
    const int64_t limit = square(*width, *height);
    int a = pairs[0], b = pairs[1];
    for (int i = 0; i < count; ++i) {
        int w = pairs[2 * i], h = pairs[2 * i + 1];
        if (square(w, h) <= limit && square(w, h) >= square(a, b) && h <= *height && w <= *width) {
            a = w;
            b = h;
        }
    }
    *width = a;
    *height = b;
}

// Returns -1 for a type outside the known range. Example: length bytes 10 00 00 00 give 16. A
// length with the top bit set becomes negative and is refused by the client's length check.
int ParseControlHeader(const uint8_t* header) {
    uint16_t type = Word(header + 4);
    if (type < kControlKeepAliveType || type > kControlLastType) return -1;
    uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
    return static_cast<int>(length);
}

// Reply layout: sub-code at 0, token text from offset 2 for up to 36 bytes, status word at 38,
// where 0 means accepted.
bool ParseIdentityReply(const uint8_t* body, int length, IdentityReply* reply) {
    if (length < 40 || Word(body) != kControlIdentity) return false;
    *reply = IdentityReply();
    const char* text = reinterpret_cast<const char*>(body + 2);
    // The copy stops at the first zero, at 36 bytes or one byte short of the token array, so the
    // token stays terminated after the reset above.
    std::memcpy(reply->token, text, strnlen(text, std::min<size_t>(36, sizeof reply->token - 1)));
    reply->accepted = Word(body + 38) == 0;
    return true;
}

// Layout: a count word, then count width-height word pairs; 2 + 4 * count must fit, so a count of
// 2 needs at least 10 bytes.
bool ParseResolutionList(const uint8_t* body, int length, std::vector<uint16_t>* pairs) {
    if (length < 2) return false;
    int count = Word(body);
    if (2 + 4 * count > length) return false;
    pairs->clear();
    for (int i = 0; i < 2 * count; ++i) pairs->push_back(Word(body + 2 + 2 * i));
    return true;
}

// Width and height are at offsets 6 and 8, the HEVC byte at 18 and a status word at 20, where 0
// means accepted.
bool ParseStartReply(const uint8_t* body, int length, StartReply* reply) {
    if (length < 22 || Word(body) != kControlStartParams) return false;
    reply->remoteWidth = Word(body + 6);
    reply->remoteHeight = Word(body + 8);
    reply->hevc = body[18] != 0;
    reply->accepted = Word(body + 20) == 0;
    return true;
}

// A text notice is a sub-code, a length word and that many bytes. They are pointed to in place, so
// body must outlive the notice.
bool ParseControlNotice(const uint8_t* body, int length, ControlNotice* notice) {
    if (length < 2) return false;
    *notice = ControlNotice();
    notice->code = Word(body);
    if (notice->code == kControlText) {
        if (length < 4 || Word(body + 2) > length - 4) return false;
        notice->length = Word(body + 2);
        notice->text = body + 4;
        return true;
    }
    // The notices the session acts on must carry their words; others pass what they have.
    if ((notice->code == kControlBitrate && length < 8) || (notice->code == kControlUsage && length < 6))
        return false;
    int* words[] = {&notice->value1, &notice->value2, &notice->flag};
    // Fills value1, value2 and flag from offsets 2, 4 and 6 as far as the body reaches; words
    // beyond it keep their reset values.
    for (int i = 0; i < 3 && 4 + 2 * i <= length; ++i) *words[i] = Word(body + 2 + 2 * i);
    return true;
}
