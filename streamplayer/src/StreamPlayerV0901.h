// The player session: brings the channels up in order, turns control-stream events into pipe
// messages, and is the one road by which channels send control messages and pipe messages.
// The channels only ever hold a PlayerSession* and call through its operation table.
#pragma once

#include <cstdint>

struct PlayerParams;
struct PlayerSession;

// The session's operations, in their fixed order.
struct SessionOperations {
    int (*start)(PlayerSession* session, PlayerParams* params);  // 0
    void (*stop)(PlayerSession* session);
    int (*input)(PlayerSession* session, int kind, int64_t value, int flag);
    int (*pipeSend)(PlayerSession* session, int type, int value1, int value2, int value3, int value4, int length,
                    const uint8_t* payload);
    int (*controlSend)(PlayerSession* session, int subCode, int value1, int value2);
    void (*setDisplayMode)(PlayerSession* session, int mode);
    int (*reserved)(PlayerSession* session);  // not called; returns 0
};

struct PlayerSession {
    PlayerParams* params = nullptr;
    int connected = 0;     // 1 once every channel was started
    int audioStarted = 0;  // 1 when the audio player started
    const SessionOperations* operations = nullptr;
};

// 0, or -1 when no session object can be made.
int CreateSession(PlayerSession** session);
void DestroySession(PlayerSession* session);

// How a channel sends a control message (a key-frame request, say): -1 without a session.
inline int SendControlThrough(PlayerSession* s, int subCode, int value1, int value2) {
    return s && s->operations ? s->operations->controlSend(s, subCode, value1, value2) : -1;
}
