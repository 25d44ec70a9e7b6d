// The session as the channels see it: a PlayerSession* and the operation table they call
// through, so that no channel depends on the session that starts it.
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

// How a channel sends a control message (a key-frame request, say): -1 without a session.
inline int SendControlThrough(PlayerSession* s, int subCode, int value1, int value2) {
    return s && s->operations ? s->operations->controlSend(s, subCode, value1, value2) : -1;
}
