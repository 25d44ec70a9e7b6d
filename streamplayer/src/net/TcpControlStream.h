// The control stream: the player's one TCP connection to the remote machine. It identifies the
// session, agrees on the stream parameters (the handshake), keeps the connection alive once a
// second, sends the short commands and turns the remote machine's notices into events for the
// session.
//
// Every message is a 6-byte little-endian header (32-bit body length, 16-bit type) and a body
// that starts with a 16-bit sub-code. There is one control stream per process.
#pragma once

#include <cstdint>
#include <vector>

struct PlayerParams;
struct PlayerSession;

constexpr int kControlHeaderSize = 6;
constexpr uint16_t kControlKeepAliveType = 0x1000;
constexpr uint16_t kControlMessageType = 0x1001;
constexpr uint16_t kControlLastType = 0x1002;  // accepted from the remote machine as well
// The receiver keeps this much of a body; the rest of a longer one is read and dropped.
constexpr int kControlReplySize = 4096;
// A header announcing a longer body (or a negative one) is a bad header: the stream is broken
// and reported lost, so no length from the network drives a larger allocation.
constexpr int kControlMaxBody = 65536;

enum ControlSubCode : uint16_t {
    kControlKeyFrame = 0,
    kControlBitrate = 1,  // also the remote machine's bitrate notice
    kControlUsage = 2,    // the remote machine's usage notice
    kControlDisconnect = 3,
    kControlText = 5,  // the remote machine's text message
    kControlKeyLock = 8,
    kControlResolutions = 0x0A,
    kControlStartApp = 0x0B,
    kControlStartParams = 0xFF,
    kControlIdentity = 0xFFFF,
};

// Step codes of ControlHandshake.
enum ControlHandshakeStep {
    kHandshakeIdentitySend = -1,
    kHandshakeIdentityNoReply = -2,
    kHandshakeIdentityRefused = -3,
    kHandshakeStartSend = -4,
    kHandshakeStartNoReply = -5,
    kHandshakeStartRefused = -6,
    kHandshakeResolutionsOrApp = -7,  // no usable resolution list, or the start-application send
};

// The session's handler of control events: a notice (code = its sub-code, with the words at
// offsets 2, 4 and 6 as value1, value2 and flag), a text (code 5, `length` bytes at `text`,
// valid during the call only) or a lost connection (code -1). Called on the stream's own
// threads; it may call ControlSend and CloseControlStream.
using ControlEventCallback = void (*)(int code, PlayerSession* session, int value1, int value2, int flag,
                                      int length, const char* text);
void SetControlEventCallback(ControlEventCallback callback);

struct ControlStreamTimings {
    int readTimeoutMs = 10000;       // a message that starts arriving must be complete within this
    int replyTimeoutMs = 10000;      // each handshake step
    int keepAliveIntervalMs = 1000;  // also the delay of the first keep-alive
    int firstStartWaitMs = 5000;     // after asking a newly allocated machine to start its application
};
// Tests shorten the waits; the defaults are the stream's own.
void SetControlStreamTimings(const ControlStreamTimings& timings);

// The TCP client kind the next connect uses (closing the current stream first); null restores
// the select client. Tests wrap it to make single operations fail.
struct TcpClientKind;
void SetControlClientKind(const TcpClientKind* kind);

// 0, -1 the network is not available, -2 no client, -3 connect failed. Closes a previous stream
// first. The session is handed to every event.
int ConnectControlStream(int port, PlayerParams* params, PlayerSession* session);
// 0 (the keep-alive thread runs) or a step code. Fills `channelToken`, `remoteWidth`,
// `remoteHeight`, and may set `disMode`, `hevc` and `protocolCode`; a newly allocated machine's
// size is remembered in the resolution file. A handshake that resumes a session after a lost
// stream leaves the start application message out: the application already runs remotely and
// would be started a second time.
int ControlHandshake(PlayerParams* params, bool resuming = false);
// One short command (key frame 0, bitrate 1, disconnect 3, key lock 8): 0, or -1 on a send
// failure or when no stream is connected.
int ControlSend(int subCode, int value1, int value2);
// Stops the keep-alive and receive threads, joins them and frees the client; nothing when no
// stream exists. Called on one of the stream's own threads (from the event callback), the
// client is shut at once and joined and freed by the next connect or close on another thread.
void CloseControlStream();

// The resolution to ask for: keeps (width, height) when the list holds it exactly, else the
// largest pair, in list order, that fits inside it and is at least as large as the candidate
// before it (the first pair when none qualifies). `pairs` holds `count` width/height pairs;
// with no pairs the size is kept.
void PickResolution(int count, const uint16_t* pairs, int* width, int* height);

// Message layouts, shared with the tests and the fuzz target.

// The body length of a header, or -1 for a type outside 0x1000..0x1002. The client rejects
// negative lengths and those above kControlMaxBody.
int ParseControlHeader(const uint8_t* header);

struct IdentityReply {
    bool accepted = false;  // status 0
    char token[32] = {};    // the channel token, at most 31 characters
};
// False when the body is not an identity reply (sub-code 0xFFFF, 40 bytes at least).
bool ParseIdentityReply(const uint8_t* body, int length, IdentityReply* reply);

// The pairs of a resolution list (count, then width/height words). False when the count does
// not fit in the body.
bool ParseResolutionList(const uint8_t* body, int length, std::vector<uint16_t>* pairs);

struct StartReply {
    bool accepted = false;  // status 0
    int remoteWidth = 0;
    int remoteHeight = 0;
    bool hevc = false;
};
// False when the body is not a start-parameters reply (sub-code 0xFF, 22 bytes at least).
bool ParseStartReply(const uint8_t* body, int length, StartReply* reply);

struct ControlNotice {
    int code = 0;
    int value1 = 0, value2 = 0, flag = 0;
    int length = 0;                 // text messages: the text's length, within the body
    const uint8_t* text = nullptr;  // points into the body
};
// False (the message is dropped) when the body is too short for its sub-code's fields or a
// text's length runs past the body.
bool ParseControlNotice(const uint8_t* body, int length, ControlNotice* notice);
