// The TCP client kind of the control stream: one connected socket, a receive thread that reads
// whole messages (a fixed-size header, then the body whose length the header gives) and a send
// serialised between the threads that send.
//
// A client kind is a table of operations selected by name; "select" is the only one built.
#pragma once

#include <cstdint>

struct SelectClient;

// What the receive thread reports through `onData`.
enum SelectDataKind {
    kSelectBody = 1,       // a complete body: `data` (malloc'd) passes to the callee, who frees it
    kSelectClosed = 2,     // the peer closed, a read failed or did not complete in time
    kSelectError = 3,      // a bad header or no memory
    kSelectShortRead = 4,  // a read returned fewer bytes than asked (informational)
};

struct SelectClientConfig {
    int port = 0;
    const char* address = nullptr;  // dotted IPv4 text
    int readTimeoutMs = 10000;      // a message that starts arriving must be complete within this
    int headerSize = 6;             // at most 16
    // The largest body the protocol allows; a header announcing more is a bad header, so no
    // length from the network decides an allocation beyond it.
    int maxBody = 65536;
    // The body length of a header, or a negative value for a bad header.
    int (*parseHeader)(const uint8_t* header) = nullptr;
    // Called on the receive thread. After kSelectClosed and kSelectError the thread ends; it
    // never frees the client: whoever owns the client closes it from another thread.
    void (*onData)(void* context, int kind, int length, uint8_t* data) = nullptr;
    void* context = nullptr;
};

struct TcpClientKind {
    const char* name;
    // A client that is not yet connected, or null when memory is exhausted or the config is
    // unusable.
    SelectClient* (*create)(const SelectClientConfig& config);
    // 0, -2 no socket, -3 connect failed (or not within the read time-out), -4 the socket cannot
    // be made non-blocking. On success the receive thread runs.
    int (*connect)(SelectClient* client);
    // Sends every byte under the client's lock: 0, or -1 on a socket error, a send that cannot
    // progress within the read time-out, or a client that is shut down.
    int (*send)(SelectClient* client, int length, const uint8_t* data);
    // Stops the client at once: the receive thread ends without reporting and sends fail. Safe
    // from any thread, the receive thread's own callback included, and while sends run.
    void (*shutdown)(SelectClient* client);
    // Shuts the client down, joins its receive thread, closes the socket and frees it. Never from
    // the client's own receive thread, and never while another thread may still use the client.
    void (*close)(SelectClient* client);
};

extern const TcpClientKind kSelectClientKind;

// The client kind of that name, or null.
const TcpClientKind* FindTcpClientKind(const char* name);

SelectClient* SelectClientCreate(const SelectClientConfig& config);
int SelectClientConnect(SelectClient* client);
// Takes over a connected, non-blocking stream socket (the connect's own, or one a test or a
// fuzzer feeds) and starts the receive thread on it: 0, or -3 (the socket is closed then).
int SelectClientAttach(SelectClient* client, int fd);
int SelectClientSend(SelectClient* client, int length, const uint8_t* data);
void SelectClientShutdown(SelectClient* client);
void SelectClientClose(SelectClient* client);
