/*
 * Runs the delay and message service over one ENet connection. StartDelayTestService connects
 * through EnetClientConnect and starts WorkerThread, which alternates a delay probe and a message
 * poll, each through EnetClientSendAndGetReply under the client's timed lock, with a 500 ms pause
 * after each. When an exchange fails, the worker signals the restart event and returns.
 * DelayKeepAliveThread waits for that event, joins the worker, waits the restart interval, closes
 * the client and reconnects until it succeeds. All state lives in g_service: startMutex keeps a
 * session start and a reconnect apart, and waitMutex with the condition variable carries the
 * restart event and lets StopDelayTestService cut every pause short.
 */
#include "net/DelayTestService.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/PlayerLog.h"
#include "platform/Clock.h"
#include "protocol/DelayProbe.h"

namespace {

// A connect waits in slices of kConnectSliceMs, checking the cancel flag before each: 10000 / 100
// gives at most 100 service calls.
constexpr int kConnectWaitMs = 10000;
constexpr int kConnectSliceMs = 100;  // how soon a cancelled connect notices
// How long an exchange waits for the client's lock before giving up with 1.
constexpr int kLockWaitMs = 5000;
constexpr int kReplyWaitMs = 1000;
// Paid after the probe and again after the poll, so one worker round takes about 1000 ms plus the
// two exchanges.
constexpr int kWorkerPauseMs = 500;
// The restart thread wakes at least this often to check keepAlive, even when no event comes.
constexpr int kRestartPollMs = 1000;
constexpr int kDefaultRestartIntervalMs = 5000;

// The hook each connect installs: failure texts are discarded.
void IgnoreDiagnostic(const char*, ...) {}

// Whether an event is the remote machine's. The host has a slot for that peer only, so a
// stranger's connect finds no room; anything else that still turns up is not ours to take.
bool FromOurPeer(const ENetEvent& event, const EnetClient* client) {
    // A closed client has a null peer, so without the null check an event without a peer would
    // match it.
    return event.peer != nullptr && event.peer == client->peer;
}

// Lets go of an event that is not taken.
void Drop(ENetEvent& event) {
    // Only receive events carry a packet; connect and disconnect events have nothing to free.
    if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
}

int32_t ReadLe32(const uint8_t* p) {
    // Little-endian: bytes 01 00 00 00 give 1, and FF FF FF FF gives -1 through the signed cast.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Bytes 08 00 give 8, the text reply kind.
uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void PutBe32(uint8_t* p, uint32_t value) {
    // Big-endian: 28 is written as 00 00 00 1C.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The first address the name resolves to, as ENet's address. The installed ENet opens IPv4
// hosts only; an IPv6 result that carries an IPv4 address (mapped) is used as that address,
// any other IPv6 result gives no usable address.
bool ResolveEnetAddress(const char* name, int port, ENetAddress* out) {
    addrinfo hints{};
    // AI_ADDRCONFIG limits results to families the computer has configured; SOCK_DGRAM avoids one
    // result per socket type. The port is not resolved here but set on the address below.
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (name == nullptr || getaddrinfo(name, nullptr, &hints, &results) != 0 || results == nullptr)
        return false;
    bool usable = false;
    // Only the first result is looked at, even when a later one is IPv4.
    const addrinfo* first = results;
    if (first->ai_family == AF_INET) {
        // s_addr is in network byte order and is copied unchanged into ENet's host field.
        out->host = reinterpret_cast<const sockaddr_in*>(first->ai_addr)->sin_addr.s_addr;
        usable = true;
    } else if (first->ai_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(first->ai_addr)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            // A mapped address ::ffff:a.b.c.d holds the IPv4 address in its last four bytes.
            std::memcpy(&out->host, a6.s6_addr + 12, 4);
            usable = true;
        }
    }
    freeaddrinfo(results);
    out->port = static_cast<enet_uint16>(port);
    return usable;
}

// The address of this computer that the system sends to the machine from, port 0: the host
// listens there alone, not on every address of the computer.
bool LocalAddressTowards(const ENetAddress& machine, ENetAddress* local) {
    // SOCK_CLOEXEC keeps the probe socket from passing to a child process.
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = machine.host;
    // ENet keeps the port in host byte order, and the socket address needs network order; the host
    // field is already in network order.
    to.sin_port = htons(machine.port);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // A UDP connect sends nothing: it only picks the route, and with it our address.
    const bool found = connect(probe, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                       getsockname(probe, reinterpret_cast<sockaddr*>(&from), &size) == 0;
    // Closed before either result is returned, so neither path keeps the descriptor.
    close(probe);
    if (!found) return false;
    local->host = from.sin_addr.s_addr;
    // Port 0 lets the system pick a free port when the host binds.
    local->port = 0;
    return true;
}

// Service state, one per process.
struct DelayService {
    std::mutex startMutex;  // one start at a time (the session's, or the restart thread's)
    int port = 0;
    // snprintf in StartDelayTestService cuts a longer name to 31 characters.
    char host[32] = {};
    DelayServiceCallback callback = nullptr;
    void* context = nullptr;
    EnetClient client;

    // The worker's loop condition; cleared by the restart thread and by Stop.
    std::atomic<bool> running{false};
    // The restart thread's loop condition; set by Start, cleared only by Stop.
    std::atomic<bool> keepAlive{false};
    std::atomic<bool> stopping{false};  // cuts every wait short

    // The restart event (auto-reset) and the waits that Stop interrupts.
    std::mutex waitMutex;
    // Shared by the pauses and the restart event, hence notify_all: one signal must reach
    // whichever thread waits.
    std::condition_variable wake;
    // Guarded by waitMutex; WaitRestart clears it, so one failure causes one reconnect.
    bool restartSignalled = false;

    std::thread worker;
    std::thread restarter;
    // Atomic because the test setter may run while the restart thread reads it.
    std::atomic<int> restartIntervalMs{kDefaultRestartIntervalMs};
};

DelayService g_service;

// Sleeps `ms`, or less when the service stops. False when it stopped.
bool PauseMs(int ms) {
    // The predicate turns true only on stopping, so a full 500 ms pause returns true and a stop
    // returns false.
    std::unique_lock<std::mutex> lock(g_service.waitMutex);
    return !g_service.wake.wait_for(lock, std::chrono::milliseconds(ms),
                                    [] { return g_service.stopping.load(); });
}

void SignalRestart() {
    // Set under waitMutex so a waiter cannot check the flag, miss the notify and then sleep the
    // full wait.
    std::lock_guard<std::mutex> lock(g_service.waitMutex);
    g_service.restartSignalled = true;
    g_service.wake.notify_all();
}

// Waits up to `ms` for the restart event and resets it. True when it was signalled.
bool WaitRestart(int ms) {
    std::unique_lock<std::mutex> lock(g_service.waitMutex);
    // A signal given before the wait makes the predicate true at once; stopping alone wakes it too
    // but reports false.
    g_service.wake.wait_for(lock, std::chrono::milliseconds(ms),
                            [] { return g_service.restartSignalled || g_service.stopping.load(); });
    const bool signalled = g_service.restartSignalled;
    g_service.restartSignalled = false;
    return signalled;
}

void Deliver(int kind, const char* text, int value1) {
    // Runs on the worker thread, so the callback must return quickly.
    if (g_service.callback != nullptr) g_service.callback(kind, text, value1, 0, 0, 0, g_service.context);
}

int WorkerThread() {
    while (g_service.running) {
        const int delay = GetNetworkDelayOnce();
        // A negative delay comes only from a failed exchange; the worker does not close the client
        // itself but leaves that to the restart thread.
        if (delay < 0) {
            SignalRestart();
            PLOG_ERROR("MSG_DELAY_ERROR and try to reconnect. ");
            return -1;
        }
        Deliver(kDelayMeasured, nullptr, delay);
        // A stop breaks the loop before the poll is sent.
        if (!PauseMs(kWorkerPauseMs)) break;

        std::string text;
        int value1 = 0, value2 = 0, value3 = 0;
        const int result = GetMsgPushData(&text, &value1, &value2, &value3);
        // Negative covers a failed exchange, a short or empty reply, an oversized text length and
        // a negative code in a result reply; each of them leads to a reconnect.
        if (result < 0) {
            SignalRestart();
            PLOG_ERROR("MSG_IM_ERROR and try to reconnect. ");
            return -2;
        }
        // Result 0 delivers nothing; only kinds 1 and 2 forward the reply's first value.
        switch (result) {
            case 1:
                Deliver(MSG_IM_NOTIFY, nullptr, value1);
                break;
            case 2:
                Deliver(MSG_IM_NOMONEY, nullptr, value1);
                break;
            case 3:
                Deliver(MSG_IM_CHANGE, nullptr, 0);
                break;
            case 4:
                Deliver(MSG_IM_CLOSE, nullptr, 0);
                break;
            case kMsgPushText:
                // c_str is NUL-terminated and lives until the callback returns.
                Deliver(MSG_IM_STRING, text.c_str(), static_cast<int>(text.size()));
                break;
            default:
                break;
        }
        if (!PauseMs(kWorkerPauseMs)) break;
    }
    PLOG_INFO("delay WorkerThread exit. ");
    return 0;
}

// Connects and starts the worker; the caller holds startMutex and the previous worker, if any,
// has been joined.
int ConnectAndRun() {
    // Stop's stopping flag then aborts a connect in progress within one 100 ms slice.
    g_service.client.cancel = &g_service.stopping;
    // On failure running stays false and no worker starts.
    if (EnetClientConnect(&g_service.client, g_service.port, g_service.host) != 0) return -1;
    // Set before the thread starts, so its loop runs at least once.
    g_service.running = true;
    g_service.worker = std::thread(WorkerThread);
    return 0;
}

int DelayKeepAliveThread() {
    PLOG_INFO("delay keep-alive start. ");
    while (g_service.keepAlive) {
        // No signal within 1000 ms, or keepAlive was cleared: the loop checks keepAlive again.
        if (!WaitRestart(kRestartPollMs) || !g_service.keepAlive) continue;
        // Makes sure the worker leaves its loop before the join.
        g_service.running = false;
        // The worker signalled on its way out: joining it is quick.
        if (g_service.worker.joinable()) g_service.worker.join();
        // A stop during the pause ends the thread without reconnecting.
        if (!PauseMs(g_service.restartIntervalMs)) break;
        {
            std::lock_guard<std::mutex> lock(g_service.startMutex);
            // Under startMutex so the close does not interleave with a session's start.
            EnetClientClose(&g_service.client);
        }
        for (int attempt = 1; g_service.keepAlive; ++attempt) {
            int result;
            {
                std::lock_guard<std::mutex> lock(g_service.startMutex);
                // Stop may have cleared keepAlive while this thread waited for the lock.
                if (!g_service.keepAlive) break;
                result = ConnectAndRun();
            }
            if (result == 0) {
                PLOG_INFO("StartDelayTestService reset success. ");
                break;
            }
            PLOG_WARN("StartDelayTestService reset[%d] failed:%d. ", attempt, result);
            // Failed attempts repeat after each interval until one succeeds or the service stops.
            if (!PauseMs(g_service.restartIntervalMs)) break;
        }
    }
    PLOG_INFO("delay keep-alive return. ");
    return 0;
}

}  // namespace

std::vector<uint8_t> BuildMsgPushRequest() {
    // 529 is 0x0211, so bytes 0-1 are 11 02, bytes 2-5 are 00 00 00 1C, bytes 6-9 are 00 00 00 05,
    // byte 10 is 04, and the rest is zero.
    std::vector<uint8_t> request(kMsgPushRequestSize, 0);
    request[0] = static_cast<uint8_t>(kMsgPushRequestCode);
    request[1] = static_cast<uint8_t>(kMsgPushRequestCode >> 8);
    PutBe32(&request[2], kMsgPushRequestSize);
    PutBe32(&request[6], 5);
    request[10] = 4;
    return request;
}

int ParseMsgPushReply(const uint8_t* data, int length, MsgPushReply* reply) {
    *reply = MsgPushReply{};
    // With at least 28 bytes, every read below (offsets 10 to 27) stays inside the reply.
    if (data == nullptr || length < kMsgPushReplyHeaderSize) return kMsgPushBadReply;
    // Bytes 2-9 carry two big-endian values that nothing uses.
    const uint16_t kind = ReadLe16(data + 10);
    if (kind == kMsgPushReplyResult) {
        // Codes pass through as they are: 3 gives 3, -1 gives -1 (a failed poll), 7 gives 0.
        const int code = ReadLe32(data + 12);
        reply->value1 = ReadLe32(data + 16);
        reply->value2 = ReadLe32(data + 20);
        reply->value3 = ReadLe32(data + 24);
        // A larger code must never be taken for the text result.
        return code <= 4 ? code : kMsgPushNothing;
    }
    if (kind == kMsgPushReplyText) {
        // The text follows the 28-byte header. A 40-byte reply allows a length of up to 12; 13
        // gives kMsgPushBadText.
        const int textLength = ReadLe32(data + 24);
        if (textLength < 0 || textLength > length - kMsgPushReplyHeaderSize) return kMsgPushBadText;
        // Points into the caller's buffer, so it is valid only as long as that buffer is.
        reply->text = data + kMsgPushReplyHeaderSize;
        reply->textLength = textLength;
        return kMsgPushText;
    }
    return kMsgPushNothing;
}

int EnetClientConnect(EnetClient* client, int port, const char* host) {
    // Installed at each connect; EnetClientClose clears it.
    client->hook = IgnoreDiagnostic;
    // ENet is initialised at each connect; each failure path below deinitialises it again.
    if (enet_initialize() != 0) {
        client->hook("enet client initialize failed :%d \n", errno);
        return -1;
    }
    ENetAddress address{}, local{};
    ENetHost* enetHost = nullptr;
    if (ResolveEnetAddress(host, port, &address) && LocalAddressTowards(address, &local))
        enetHost = enet_host_create(&local, 1, 0, 0, 0);
    if (enetHost == nullptr) {
        enet_deinitialize();
        return -2;
    }
    ENetPeer* peer = enet_host_connect(enetHost, &address, 1, 0);
    if (peer == nullptr) {
        enet_host_destroy(enetHost);
        enet_deinitialize();
        return -3;
    }
    ENetEvent event{};
    int serviced = 0;
    // Ends at the first event from our peer, so a connect answered after 300 ms takes 3 or 4
    // slices.
    for (int waited = 0; waited < kConnectWaitMs && serviced == 0; waited += kConnectSliceMs) {
        if (client->cancel != nullptr && client->cancel->load()) break;
        serviced = enet_host_service(enetHost, &event, kConnectSliceMs);
        // Other peers' events are dropped, but their time still counts toward the 10000 ms.
        if (serviced > 0 && event.peer != peer) {
            Drop(event);
            serviced = 0;
        }
    }
    // A timeout, a cancel, a service error, or an event from our peer that is not a connect (a
    // disconnect, say) all give -4.
    if (serviced <= 0 || event.type != ENET_EVENT_TYPE_CONNECT) {
        if (serviced > 0) Drop(event);
        enet_peer_reset(peer);
        enet_host_destroy(enetHost);
        enet_deinitialize();
        return -4;
    }
    // Sends the connect's acknowledgements now instead of at the next service call.
    enet_host_flush(enetHost);
    // Limit 32, with 5000 ms and 30000 ms as ENet's minimum and maximum timeouts for the peer.
    enet_peer_timeout(peer, 32, 5000, 30000);
    // Taken so that a concurrent exchange or close does not see the host and the peer half set.
    std::lock_guard<std::timed_mutex> lock(client->lock);
    client->host = enetHost;
    client->peer = peer;
    client->channel = event.channelID;
    return client->host != nullptr && client->peer != nullptr ? 0 : -5;
}

void EnetClientClose(EnetClient* client) {
    std::lock_guard<std::timed_mutex> lock(client->lock);
    // enet_peer_reset drops the peer at once without telling the remote side.
    if (client->peer != nullptr) enet_peer_reset(client->peer);
    client->peer = nullptr;
    if (client->host != nullptr) enet_host_destroy(client->host);
    client->host = nullptr;
    client->hook = nullptr;
    // ENet stays initialised: every connect initialises it once more.
}

int EnetClientSend(const uint8_t* data, int length, EnetClient* client) {
    // Restores the hook after a close cleared it, so the failure texts below have one to call.
    if (client->hook == nullptr) client->hook = IgnoreDiagnostic;
    if (client->host == nullptr || client->peer == nullptr) {
        client->hook("enet server disconnected \n");
        return -3;
    }
    // Whatever came in unasked (a late reply, say) must not be taken for the next reply.
    ENetEvent event{};
    int serviced;
    // A zero timeout drains only what is already queued.
    while ((serviced = enet_host_service(client->host, &event, 0)) > 0) {
        if (event.type == ENET_EVENT_TYPE_RECEIVE) client->hook("enet send but recved  \n");
        // Our peer's disconnect is returned without Drop; a disconnect event carries no packet.
        if (event.type == ENET_EVENT_TYPE_DISCONNECT && FromOurPeer(event, client)) return -1;
        Drop(event);
    }
    if (serviced < 0) {
        client->hook("enet_host_service failed  \n");
        return -2;
    }
    // Reliable, so ENet resends it until it is acknowledged or the peer times out.
    ENetPacket* packet = enet_packet_create(data, static_cast<size_t>(length), ENET_PACKET_FLAG_RELIABLE);
    if (packet == nullptr) {
        client->hook("enet packet allocate failed \n");
        return -4;
    }
    // A refused packet was not queued and is freed here.
    if (enet_peer_send(client->peer, 0, packet) != 0) {
        client->hook("enet peer send failed \n");
        enet_packet_destroy(packet);
        return -5;
    }
    // Sends now instead of waiting for the next service call.
    enet_host_flush(client->host);
    return 0;
}

int EnetClientSendAndGetReply(const uint8_t* data, int length, EnetClient* client,
                              std::vector<uint8_t>* reply) {
    // Holding the lock for the whole exchange keeps two requests from taking each other's replies.
    std::unique_lock<std::timed_mutex> lock(client->lock, std::chrono::milliseconds(kLockWaitMs));
    if (!lock.owns_lock()) return 1;
    if (EnetClientSend(data, length, client) != 0) return -1;
    // For example, with now at 1000 the deadline is 2000; after 300 ms of foreign events, the next
    // wait is 700 ms.
    const uint64_t deadline = platform::MonotonicMs() + kReplyWaitMs;
    ENetEvent event{};
    for (;;) {
        const uint64_t now = platform::MonotonicMs();
        const auto wait = static_cast<enet_uint32>(deadline > now ? deadline - now : 0);
        // A timeout (0) or a service error (negative) both give 2.
        if (enet_host_service(client->host, &event, wait) <= 0) return 2;
        if (FromOurPeer(event, client)) break;
        Drop(event);
    }
    // Our peer's disconnect, or another event that is not a receive, gives 2.
    if (event.type != ENET_EVENT_TYPE_RECEIVE) return 2;
    reply->assign(event.packet->data, event.packet->data + event.packet->dataLength);
    enet_packet_destroy(event.packet);
    return 0;
}

int StartDelayTestService(int port, const char* host, DelayServiceCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(g_service.startMutex);
    // Already running, or being restarted: the restart thread owns the connection.
    if (g_service.worker.joinable() || g_service.client.host != nullptr) return 0;
    g_service.context = context;
    g_service.port = port;
    // A null host becomes an empty name, which cannot resolve, so the connect fails.
    std::snprintf(g_service.host, sizeof g_service.host, "%s", host != nullptr ? host : "");
    g_service.callback = callback;
    g_service.keepAlive = true;
    // The restart thread starts once and runs until Stop; the flags are reset only together with
    // that start.
    if (!g_service.restarter.joinable()) {
        g_service.stopping = false;
        g_service.restartSignalled = false;
        g_service.restarter = std::thread(DelayKeepAliveThread);
    }
    // The restart thread stays up even when this connect fails, but only a worker's failure
    // signals it.
    return ConnectAndRun();
}

void StopDelayTestService() {
    {
        // Set under waitMutex so no waiter can miss the notify between its check and its sleep.
        std::lock_guard<std::mutex> lock(g_service.waitMutex);
        g_service.stopping = true;
        g_service.keepAlive = false;
        g_service.running = false;
        g_service.wake.notify_all();
    }
    // The restart thread may be starting a worker: once it has ended, nothing starts another.
    if (g_service.restarter.joinable()) g_service.restarter.join();
    // Joining under startMutex keeps a session start from running while the worker is being
    // joined.
    std::lock_guard<std::mutex> lock(g_service.startMutex);
    if (g_service.worker.joinable()) g_service.worker.join();
    EnetClientClose(&g_service.client);
    // Reset so a later start can connect; the client's cancel pointer still refers to this flag.
    g_service.stopping = false;
}

int GetNetworkDelayOnce() {
    const auto probe = protocol::EncodePlayerDelayProbe();
    std::vector<uint8_t> reply;
    // t0 is taken before the lock wait, so the time includes it. For example, t1 - t0 = 81 gives
    // 40.
    const uint64_t t0 = platform::MonotonicMs();
    const int e =
        EnetClientSendAndGetReply(probe.data(), static_cast<int>(probe.size()), &g_service.client, &reply);
    if (e != 0) {
        PLOG_ERROR("GetNetworkDelayOnce EnetClientSendAndGetReply:%d. ", e);
        return -1;
    }
    const uint64_t t1 = platform::MonotonicMs();
    return static_cast<int>((t1 - t0) / 2);
}

int GetMsgPushData(std::string* text, int* value1, int* value2, int* value3) {
    const std::vector<uint8_t> request = BuildMsgPushRequest();
    std::vector<uint8_t> reply;
    const int e = EnetClientSendAndGetReply(request.data(), kMsgPushRequestSize, &g_service.client, &reply);
    if (e != 0) {
        PLOG_ERROR("GetMsgPushData EnetClientSendAndGetReply failed:%d. ", e);
        return kMsgPushExchangeFailed;
    }
    if (reply.empty()) {
        PLOG_ERROR("GetMsgPushData EnetClientSendAndGetReply data error. ");
        return kMsgPushBadReply;
    }
    MsgPushReply parsed;
    const int result = ParseMsgPushReply(reply.data(), static_cast<int>(reply.size()), &parsed);
    // These only log; the result of ParseMsgPushReply is returned unchanged.
    if (reply.size() < static_cast<size_t>(kMsgPushReplyHeaderSize)) {
        PLOG_ERROR("GetMsgPushData reply of %d bytes is shorter than its header, dropped. ",
                   static_cast<int>(reply.size()));
    } else if (result == kMsgPushBadText && ReadLe16(reply.data() + 10) == kMsgPushReplyText) {
        PLOG_ERROR("GetMsgPushData text length %d does not fit the %d bytes received, dropped. ",
                   ReadLe32(reply.data() + 24), static_cast<int>(reply.size()));
    }
    *value1 = parsed.value1;
    *value2 = parsed.value2;
    *value3 = parsed.value3;
    // parsed.text points into reply, so it is copied before reply goes out of scope.
    if (result == kMsgPushText) text->assign(reinterpret_cast<const char*>(parsed.text), parsed.textLength);
    return result;
}

void SetDelayServiceRestartIntervalForTesting(int ms) {
    // Zero or a negative value restores the default 5000 ms.
    g_service.restartIntervalMs = ms > 0 ? ms : kDefaultRestartIntervalMs;
}
