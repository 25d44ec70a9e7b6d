// Feeds arbitrary bytes, as the remote machine would send them and then close, through the
// control stream's receive loop itself (the select client on one end of a socket pair, with the
// stream's own header check). The loop must hand over exactly the bodies the headers frame, in
// order and byte for byte, then end with the report the stream's end calls for: an error for a
// bad header, a closed connection for everything else. It must never hang.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "net/SelectClient.h"
#include "net/TcpControlStream.h"

namespace {

struct Received {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::vector<uint8_t>> bodies;
    int end = 0;  // kSelectClosed or kSelectError once the loop ended
};

void OnData(void* context, int kind, int length, uint8_t* data) {
    auto* received = static_cast<Received*>(context);
    std::lock_guard<std::mutex> lock(received->mutex);
    if (kind == kSelectBody) {
        received->bodies.emplace_back(data, data + length);
        std::free(data);
    } else if (kind == kSelectClosed || kind == kSelectError) {
        if (received->end != 0) std::abort();  // the loop reports its end once
        received->end = kind;
        received->ended.notify_all();
    }
}

// What the loop must deliver for these bytes.
void Expected(const uint8_t* data, size_t size, std::vector<std::vector<uint8_t>>* bodies, int* end) {
    size_t at = 0;
    for (;;) {
        if (size - at < kControlHeaderSize) {
            *end = kSelectClosed;
            return;
        }
        const int length = ParseControlHeader(data + at);
        at += kControlHeaderSize;
        if (length < 0 || length > kControlMaxBody) {
            *end = kSelectError;
            return;
        }
        if (size - at < static_cast<size_t>(length)) {
            *end = kSelectClosed;
            return;
        }
        bodies->emplace_back(data + at, data + at + length);
        at += static_cast<size_t>(length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;  // all of it fits the socket's buffer before the loop reads
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        sent += static_cast<size_t>(n);
    }
    shutdown(ends[1], SHUT_WR);  // the machine closes

    Received received;
    SelectClientConfig config;
    config.port = 1;
    config.address = "127.0.0.1";
    config.readTimeoutMs = 1000;
    config.headerSize = kControlHeaderSize;
    config.maxBody = kControlMaxBody;
    config.parseHeader = ParseControlHeader;
    config.onData = OnData;
    config.context = &received;
    SelectClient* client = SelectClientCreate(config);
    if (!client || fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK) != 0 ||
        SelectClientAttach(client, ends[0]) != 0)
        std::abort();
    {
        std::unique_lock<std::mutex> lock(received.mutex);
        if (!received.ended.wait_for(lock, std::chrono::seconds(10), [&] { return received.end != 0; }))
            std::abort();  // the loop hangs on these bytes
    }
    SelectClientClose(client);
    close(ends[1]);

    std::vector<std::vector<uint8_t>> bodies;
    int end = 0;
    Expected(data, size, &bodies, &end);
    if (received.bodies != bodies || received.end != end) std::abort();
    return 0;
}
