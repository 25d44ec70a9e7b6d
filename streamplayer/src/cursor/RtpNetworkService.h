// The remote cursor channel ("arrow service"): receives the cursor fragments on its UDP
// client, hands the completed messages to the window, acknowledges each one and repeats the
// last acknowledgement at least every second, which keeps the channel alive.
//
// One channel per process. Start, restart, close and stop come from the session's threads;
// none of them may be called from the event callback.
#pragma once

#include <cstdint>

namespace platform {
struct PlayerWindow;
}

constexpr int kArrowAckSize = 48;
constexpr int kArrowKeepAliveMs = 1000;
constexpr int kArrowSilenceMs = 4000;
constexpr int kArrowEventSilent = 4;  // nothing from the remote machine for over 4 s

// The session's `OnArrowEvent`, called on the channel's keep-alive thread.
using ArrowEventCallback = void (*)(void* session, int event);

// Starts the worker, the keep-alive thread and the UDP client to address:port.
// 0, -1 no memory, -2 the threads cannot start, -3 no UDP client, -4 the client cannot start.
// Nothing runs after a failure.
int StartArrowService(const char* channelToken, const char* address, int port, platform::PlayerWindow* window,
                      void** cursorHandle, int* cursorState, ArrowEventCallback onEvent, void* session);
// After a reconnect: a new UDP client to address:port (the reassembly state stays).
// 0, -3 no UDP client, -4 the client cannot start, -5 the service does not run. After a failure
// the channel runs without a client until the next restart.
int RestartArrowService(const char* address, int port);
// At the start of a reconnect: closes the client and forgets the fragments received.
void CloseArrowClient();
// Closes the client and joins the channel's threads. Safe to call when it never started.
void StopArrowService();
// The fragments the worker holds towards a message not yet complete, so tests can tell that
// one was taken; 0 when the service does not run.
int HeldArrowFragmentsForTesting();

// The UDP client's callback (kind, length, datagram); `datagram` passes to the callee.
void RecvNewRtpPacket(void* context, int kind, int length, uint8_t* datagram);

// The 48-byte acknowledgement of message `number` with the channel's `sequence`.
void BuildArrowAck(uint16_t number, uint64_t sequence, const char* channelToken, uint8_t out[kArrowAckSize]);
