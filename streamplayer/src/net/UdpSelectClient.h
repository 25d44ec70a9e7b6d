// The UDP client kind of the player's channels (video, audio, input, cursor): a socket
// connected to the remote machine's address and port, so datagrams from anyone else are never
// read; a receive thread that hands every datagram to the channel; an optional registration
// ("ping") thread; and a send serialised with close.
//
// A client kind is a table of operations selected by name; "select" is the only one built.
#pragma once

#include <cstdint>
#include <mutex>

constexpr int kUdpDatagramSize = 1500;
constexpr int kUdpReceiveBuffer = 0x80000;
constexpr int kUdpPingIntervalMs = 500;

// Event kinds.
enum UdpEventKind {
    kUdpDatagram = 1,  // `data` is a malloc'd 1500-byte buffer that passes to the callee; `length` its size
    kUdpFailure = 3,   // no memory for a buffer, or a registration send failed
    kUdpIdle = 4,      // nothing within 100 ms, or the receive failed (a datagram over 1500 bytes, say)
};

// Called on the client's threads with the channel's own context.
using UdpEventCallback = void (*)(void* context, int kind, int length, uint8_t* data);

struct UdpClientPrivate;

struct UdpClient {
    UdpEventCallback onEvent = nullptr;
    void* context = nullptr;
    int port = 0;
    char address[32] = {};
    // Serialises send and close; lives with the client, so a send racing a close finds the
    // client closed instead of freed.
    std::mutex mutex;
    UdpClientPrivate* priv = nullptr;  // null once closed
};

struct UdpClientKind {
    const char* name;
    // 0, -1 no usable address or the socket cannot be connected to it, -3 no memory,
    // -4 no socket.
    int (*create)(UdpClient* client, int payloadLength, const uint8_t* payload);
    // 0 (the receive thread and, with a payload, the ping thread run), -1 a thread cannot start.
    int (*start)(UdpClient* client);
    // Stops and joins both threads, then closes the socket and frees the private part. A second
    // close does nothing. Not from the client's own threads.
    void (*close)(UdpClient* client);
    // Bytes sent, or -1 (closed, or a socket error).
    int (*send)(UdpClient* client, int length, const uint8_t* data);
};

extern const UdpClientKind kUdpSelectClientKind;

// The client kind of that name, or null.
const UdpClientKind* FindUdpClientKind(const char* name);

// A created (not started) client of the select kind, or null when create failed.
UdpClient* NewUdpClient(int port, const char* address, int payloadLength, const uint8_t* payload,
                        UdpEventCallback onEvent, void* context);
// Closes the client when still open and frees it; null is ignored.
void FreeUdpClient(UdpClient* client);

int UdpSelectClientCreate(UdpClient* client, int payloadLength, const uint8_t* payload);
int UdpSelectClientStart(UdpClient* client);
void UdpSelectClientClose(UdpClient* client);
int UdpSelectClientSend(UdpClient* client, int length, const uint8_t* data);

// The audio channel's registration: "PING" and the first 10 characters of the channel token,
// zero bytes where it is shorter.
constexpr int kAudioRegistrationSize = 14;
void BuildAudioRegistration(const char* channelToken, uint8_t out[kAudioRegistrationSize]);
