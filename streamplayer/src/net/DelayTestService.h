// The delay and message service: one ENet connection to the remote machine's delay-echo and
// message service. Once a second the worker measures the round trip of a delay probe and polls
// for pushed messages (usage notices, low balance, change, close, free texts), and hands each
// result to the session as an event. When an exchange fails the worker gives up and the
// restart thread tears the connection down and reconnects every 5 s until it succeeds.
#pragma once

#include <enet/enet.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Event kinds handed to the session's callback (kind 2 is not used).
enum DelayServiceEventKind {
    kDelayMeasured = 1,  // value1: half the round trip, ms
    MSG_IM_NOTIFY = 3,   // value1: the reply's first value
    MSG_IM_NOMONEY = 4,  // value1: the reply's first value
    MSG_IM_CHANGE = 5,
    MSG_IM_CLOSE = 6,
    MSG_IM_STRING = 7,  // text and value1 = its length in bytes
};

// Called on the worker thread; `text` is set for MSG_IM_STRING only, NUL-terminated and valid
// during the call. The two reserved arguments are always 0. Must not block for long, and must
// not stop the service.
using DelayServiceCallback = void (*)(int kind, const char* text, int value1, int value2, int reserved1,
                                      int reserved2, void* context);

// The poll for pushed messages.
constexpr uint16_t kMsgPushRequestCode = 529;
constexpr int kMsgPushRequestSize = 28;
constexpr int kMsgPushReplyHeaderSize = 28;
// Reply kinds.
constexpr uint16_t kMsgPushReplyResult = 4;
constexpr uint16_t kMsgPushReplyText = 8;

// The 28-byte poll: 529 (LE), 28 and 5 (BE), 4 (LE), then zeros.
std::vector<uint8_t> BuildMsgPushRequest();

// One poll reply as read from the bytes received.
struct MsgPushReply {
    int value1 = 0, value2 = 0, value3 = 0;  // kind 4
    const uint8_t* text = nullptr;           // kind 8: points into the reply
    int textLength = 0;
};

// Results of a poll, as GetMsgPushData returns them.
constexpr int kMsgPushNothing = 0;  // 1-4: the result code of a kind-4 reply
constexpr int kMsgPushText = 5;
constexpr int kMsgPushExchangeFailed = -1;
constexpr int kMsgPushBadText = -2;   // text length negative, past the reply, or no memory
constexpr int kMsgPushBadReply = -3;  // empty, or shorter than its 28-byte header

// Reads `length` received bytes. Results: 0 nothing new (also for a result code above 4 and
// for kinds other than 4 and 8), 1-4 or a negative result code of a kind-4 reply (a negative
// code fails the poll), 5 a text that lies wholly within the bytes received, kMsgPushBadText,
// kMsgPushBadReply. Never reads outside [data, data + length).
int ParseMsgPushReply(const uint8_t* data, int length, MsgPushReply* reply);

// The ENet connection wrapper. Its host has one peer slot, taken by the remote machine, and
// only that peer's connect, replies and disconnect count: whatever else arrives is dropped.
struct EnetClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::timed_mutex lock;                            // serialises the request-reply exchanges and close
    void (*hook)(const char* format, ...) = nullptr;  // failure texts; the player's does nothing
    int channel = 0;                                  // of the connect event; sends use 0
    const std::atomic<bool>* cancel = nullptr;        // when set, a connect in progress gives up
};

// The host is bound to the one address of this computer that routes to the machine.
// 0; -1 ENet could not start; -2 no host (also: the address does not resolve, resolves to a
// family the installed ENet cannot open, or no route leads to it); -3 no peer; -4 not
// connected within 10000 ms (or cancelled); -5 no host or peer after connecting.
int EnetClientConnect(EnetClient* client, int port, const char* host);
// Releases the peer and the host; waits for an exchange in progress.
void EnetClientClose(EnetClient* client);
// 0; -1 the server disconnected; -2 the ENet service call failed; -3 no host or peer; -4 no
// packet; -5 the send was refused.
int EnetClientSend(const uint8_t* data, int length, EnetClient* client);
// 0 and the reply's bytes; 1 the lock was not free within 5000 ms; -1 the send failed; 2 no
// reply within 1000 ms; -3 no host or peer.
int EnetClientSendAndGetReply(const uint8_t* data, int length, EnetClient* client,
                              std::vector<uint8_t>* reply);

// Connects to host:port and starts the worker. The first call also starts the restart thread,
// which runs until StopDelayTestService. 0 started; -1 the connection failed (the service then
// stays off until it is started again). A call while the worker runs does nothing and gives 0.
int StartDelayTestService(int port, const char* host, DelayServiceCallback callback, void* context);
// Stops and joins the worker and the restart thread, then closes the connection; a connect or
// a wait in progress is cut short. Afterwards the service can be started again. Not from the
// callback.
void StopDelayTestService();

// Half the round trip of one delay probe in ms, or -1.
int GetNetworkDelayOnce();
// One poll: the results of ParseMsgPushReply, with the text copied into *text, or
// kMsgPushExchangeFailed.
int GetMsgPushData(std::string* text, int* value1, int* value2, int* value3);

// The wait before each reconnect, 5000 ms unless a test shortens it.
void SetDelayServiceRestartIntervalForTesting(int ms);
