// The player session: brings the channels up in order, turns control-stream events into pipe
// messages, and is the one road by which channels send control messages and pipe messages.
// The channels only ever hold a PlayerSession* and call through its operation table
// (base/PlayerSession.h).
#pragma once

#include <cstdint>

#include "base/PlayerSession.h"

struct PlayerParams;

// 0, or -1 when no session object can be made.
int CreateSession(PlayerSession** session);
// Stops the session if it still runs, joins every thread it started and frees it.
void DestroySession(PlayerSession* session);

// The control stream's events: notices become pipe messages to CoreLink, a lost connection
// (codes -1 to -3) starts one reconnect unless the window is closing or one already runs.
void OnControlEvent(int code, PlayerSession* session, int value1, int value2, int flag, int length,
                    const char* text);

// The delay and message service's events (kinds of DelayTestService.h): the measured delay
// feeds the statistics, notices and texts become pipe messages to CoreLink. `context` is the
// session.
void OnDelayServiceEvent(int kind, const char* text, int value1, int value2, int reserved1, int reserved2,
                         void* context);

// What the statistics threads publish, for the statistics sample and the bitrate control.
struct SessionStatistics {
    int fps = 0;               // frames shown in the last full second
    int bytesPerSecond = 0;    // video and audio bytes received in the last full second
    int packetsPerSecond = 0;  // ... and datagrams
    float lossRatio = 0;       // video packets lost over 3 s; a loss above 1 % is held for 2 s
    int udpDelay = 0;          // ms: half the last round trip of the delay service
};
SessionStatistics ReadSessionStatistics(PlayerSession* session);

struct SessionTimings {
    int watchdogMs = 30000;  // when fewer than 3 frames were shown by then, the session ends
    int reconnectAttempts = 5;
    int reconnectPauseMs = 1000;  // between two attempts
};
// Tests shorten the waits; the defaults are the session's own. Applies to sessions started later.
void SetSessionTimings(const SessionTimings& timings);
