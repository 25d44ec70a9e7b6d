/*
 * Runs the single remote cursor channel held in `service`. The UDP client's receive callback
 * queues each datagram that passes the length and byte-6 checks. The worker thread feeds that
 * queue into the reassembly and, for each completed message, applies it to the window and
 * acknowledges its number. The keep-alive thread repeats the last acknowledged number once a
 * second has passed without a send, and reports silence when no datagram has arrived for over four
 * seconds. Sends and the client pointer share the timed channel mutex, the queue and the
 * reassembly each have their own, so a restart can swap the client while the worker keeps running.
 */
#include "cursor/RtpNetworkService.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/PlayerLog.h"
#include "cursor/ArrowDepacketizer.h"
#include "net/UdpSelectClient.h"
#include "platform/Clock.h"

namespace {

// Sleep period of both threads when they have nothing to do; a stop cuts it short through `wake`.
constexpr int kArrowWaitMs = 20;
// Longest token kept and copied into each acknowledgement from byte 16, so a 32-byte token fills
// the 48-byte packet to its end.
constexpr int kArrowTokenSize = 32;

struct Fragment {
    // Owns the buffer handed over by the UDP client and frees it with free, so every dropped or
    // cleared Fragment releases its datagram.
    std::unique_ptr<uint8_t, decltype(&std::free)> data{nullptr, &std::free};
    int length = 0;
};

struct ArrowService {
    std::string token;
    std::string address;
    int port = 0;
    ArrowTarget target;
    ArrowEventCallback onEvent = nullptr;
    void* session = nullptr;

    // Sends, and the client's replacement, go under the channel mutex.
    std::timed_mutex channelMutex;
    UdpClient* client = nullptr;
    // Written at bytes 8..15 of each acknowledgement and only increased under the channel mutex.
    uint64_t ackSequence = 0;

    std::atomic<bool> running{false};
    std::atomic<bool> stopping{false};
    std::mutex wakeMutex;
    std::condition_variable wake;

    std::mutex listMutex;
    std::deque<Fragment> fragments;
    // The worker's; a reconnect empties it too.
    std::mutex reassemblyMutex;
    ArrowReassembly reassembly;
    std::vector<uint8_t> message = std::vector<uint8_t>(kArrowMessageSize);

    // Starts at 0xFFFF, so keep-alives sent before any message is complete carry that number.
    std::atomic<int> lastAcked{0xFFFF};
    // Stamped for every datagram, even ones filtered out later; set at start so silence counts
    // from then.
    std::atomic<uint64_t> lastDatagramMs{0};
    std::atomic<uint64_t> lastAckMs{0};

    std::thread worker;
    std::thread keepAlive;
};

ArrowService* service = nullptr;

// False once the service stops.
bool WaitMs(ArrowService* s, int ms) {
    std::unique_lock<std::mutex> lock(s->wakeMutex);
    // StopArrowService clears `running` under the same mutex before notify_all, so the predicate
    // cannot miss the stop.
    return !s->wake.wait_for(lock, std::chrono::milliseconds(ms), [s] { return !s->running.load(); });
}

void SendAck(ArrowService* s, uint16_t number) {
    // Stamped before the lock, so a send that times out or is skipped still makes the keep-alive
    // wait another full second.
    s->lastAckMs = platform::MonotonicMs();
    // Waits at most one keep-alive period for the mutex a restart may hold; on timeout, during a
    // stop or with no client, nothing is sent.
    std::unique_lock<std::timed_mutex> lock(s->channelMutex, std::chrono::milliseconds(kArrowKeepAliveMs));
    if (!lock.owns_lock() || s->stopping || s->client == nullptr) return;
    uint8_t ack[kArrowAckSize];
    BuildArrowAck(number, s->ackSequence++, s->token.c_str(), ack);
    UdpSelectClientSend(s->client, kArrowAckSize, ack);
}

void RunWorker(ArrowService* s) {
    while (s->running) {
        Fragment fragment;
        {
            std::lock_guard<std::mutex> lock(s->listMutex);
            if (!s->fragments.empty()) {
                fragment = std::move(s->fragments.front());
                s->fragments.pop_front();
            }
        }
        // An empty queue leaves `data` null, which is the signal to sleep.
        if (!fragment.data) {
            WaitMs(s, kArrowWaitMs);
            continue;
        }
        int length = 0;
        uint16_t number = 0;
        int added;
        {
            // Only the add is locked so CloseArrowClient can empty the reassembly between
            // fragments; `message` is written only by this thread.
            std::lock_guard<std::mutex> lock(s->reassemblyMutex);
            added = AddArrowFragment(s->reassembly, fragment.data.get(), fragment.length, s->message.data(),
                                     &length, &number);
        }
        if (added != kArrowComplete) continue;
        ApplyCursorMessage(s->message.data(), length, s->target);
        // Recorded before the send, and whatever ApplyCursorMessage returned, so the keep-alive
        // repeats this number even if this acknowledgement is skipped.
        s->lastAcked = number;
        SendAck(s, number);
    }
}

void RunKeepAlive(ArrowService* s) {
    while (s->running) {
        const uint64_t now = platform::MonotonicMs();
        // Example: last send at 5000 ms and now 5600 ms gives 600 < 1000, so the thread sleeps;
        // from 6000 ms it sends.
        if (now - s->lastAckMs < kArrowKeepAliveMs) {
            WaitMs(s, kArrowWaitMs);
            continue;
        }
        // While datagrams stay away the event fires on each keep-alive round, about once a second,
        // and the acknowledgement still goes out.
        if (now - s->lastDatagramMs > kArrowSilenceMs) {
            PLOG_WARN("recv arrow service msg:%d. ", kArrowEventSilent);
            if (s->onEvent != nullptr) s->onEvent(s->session, kArrowEventSilent);
        }
        SendAck(s, static_cast<uint16_t>(s->lastAcked.load()));
    }
}

// With the channel mutex held: 0, -3 or -4 as the start and restart report them.
int OpenClient(ArrowService* s) {
    // The service is the callback's context; the caller holds the channel mutex, so no send sees a
    // half-started client.
    s->client = NewUdpClient(s->port, s->address.c_str(), 0, nullptr, RecvNewRtpPacket, s);
    if (s->client == nullptr) return -3;
    if (UdpSelectClientStart(s->client) != 0) {
        FreeUdpClient(s->client);
        s->client = nullptr;
        return -4;
    }
    return 0;
}

void CloseClient(ArrowService* s) {
    UdpClient* client;
    {
        // The pointer is taken out under the lock so no later send can use it; the free runs
        // outside it so waiting senders are not held by the join.
        std::lock_guard<std::timed_mutex> lock(s->channelMutex);
        client = s->client;
        s->client = nullptr;
    }
    // Joins the receive thread, which takes only the list's mutex.
    FreeUdpClient(client);
}

void ForgetFragments(ArrowService* s) {
    {
        std::lock_guard<std::mutex> lock(s->listMutex);
        s->fragments.clear();
    }
    std::lock_guard<std::mutex> lock(s->reassemblyMutex);
    EmptyArrowReassembly(s->reassembly);
}

}  // namespace

void BuildArrowAck(uint16_t number, uint64_t sequence, const char* channelToken, uint8_t out[kArrowAckSize]) {
    std::memset(out, 0, kArrowAckSize);
    out[0] = static_cast<uint8_t>(number);
    out[1] = static_cast<uint8_t>(number >> 8);
    out[7] = 2;
    for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    // At most 32 bytes are copied and no terminator is added.
    if (channelToken != nullptr) std::memcpy(out + 16, channelToken, strnlen(channelToken, kArrowTokenSize));
}

void RecvNewRtpPacket(void* context, int kind, int length, uint8_t* datagram) {
    auto* s = static_cast<ArrowService*>(context);
    Fragment fragment;
    // Owned from here on, so each early return below frees the datagram.
    fragment.data.reset(datagram);
    // Only datagrams count as life on the channel: the client's idle reports come every
    // 100 ms whether the remote machine sends or not.
    if (kind != kUdpDatagram || datagram == nullptr) return;
    s->lastDatagramMs = platform::MonotonicMs();
    // These drops still refreshed lastDatagramMs above, so they count as life on the channel.
    if (length <= 6 || length > kUdpDatagramSize || datagram[6] == 0) return;
    fragment.length = length;
    // If the push cannot allocate, the fragment's destructor frees the datagram and it is only
    // logged.
    try {
        std::lock_guard<std::mutex> lock(s->listMutex);
        s->fragments.push_back(std::move(fragment));
    } catch (const std::bad_alloc&) {
        PLOG_ERROR("RecvNewRtpPacket error :%d \n", -1);
    }
}

int StartArrowService(const char* channelToken, const char* address, int port, platform::PlayerWindow* window,
                      void** cursorHandle, int* cursorState, ArrowEventCallback onEvent, void* session) {
    // Any earlier channel is stopped and freed first, so at most one exists.
    StopArrowService();
    auto* s = new (std::nothrow) ArrowService;
    if (s == nullptr) return -1;
    s->token.assign(channelToken != nullptr ? channelToken : "", 0,
                    channelToken != nullptr ? strnlen(channelToken, kArrowTokenSize) : 0);
    s->address = address != nullptr ? address : "";
    s->port = port;
    s->target = ArrowTarget{window, cursorHandle, cursorState};
    s->onEvent = onEvent;
    s->session = session;
    s->lastDatagramMs = platform::MonotonicMs();
    s->running = true;
    try {
        // The worker starts before the client exists; it only sleeps until fragments arrive.
        s->worker = std::thread(RunWorker, s);
    } catch (const std::system_error&) {
        delete s;
        return -2;
    }
    int result;
    {
        std::lock_guard<std::timed_mutex> lock(s->channelMutex);
        result = OpenClient(s);
    }
    if (result == 0) {
        try {
            s->keepAlive = std::thread(RunKeepAlive, s);
        } catch (const std::system_error&) {
            result = -2;
        }
    }
    // Published even on failure so StopArrowService can join the started threads and free the
    // service, leaving `service` null.
    service = s;
    if (result != 0) StopArrowService();
    return result;
}

int RestartArrowService(const char* address, int port) {
    ArrowService* s = service;
    if (s == nullptr) return -5;
    // The old client is freed before the new one is opened, so sends in between find no client and
    // skip.
    CloseClient(s);
    std::lock_guard<std::timed_mutex> lock(s->channelMutex);
    s->address = address != nullptr ? address : "";
    s->port = port;
    const int result = OpenClient(s);
    if (result != 0) PLOG_ERROR("restart arrow service failed:%d. ", result);
    return result;
}

void CloseArrowClient() {
    ArrowService* s = service;
    if (s == nullptr) return;
    CloseClient(s);
    ForgetFragments(s);
}

void StopArrowService() {
    ArrowService* s = service;
    if (s == nullptr) return;
    // Set before the client closes so a SendAck that gets the mutex afterwards sends nothing.
    s->stopping = true;
    CloseClient(s);
    {
        std::lock_guard<std::mutex> lock(s->wakeMutex);
        s->running = false;
    }
    s->wake.notify_all();
    if (s->worker.joinable()) s->worker.join();
    if (s->keepAlive.joinable()) s->keepAlive.join();
    service = nullptr;
    delete s;
}

int HeldArrowFragmentsForTesting() {
    ArrowService* s = service;
    if (s == nullptr) return 0;
    std::lock_guard<std::mutex> lock(s->reassemblyMutex);
    return static_cast<int>(s->reassembly.held.size());
}
