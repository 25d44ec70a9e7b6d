#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "testbed/TestCa.h"
#include "testbed/WebApiRecords.h"

namespace testbed {

struct HttpServerCore;

// HTTP/1.1 and HTTPS listeners on 127.0.0.1 that parse requests as a standard server does
// and leave every answer to the handler. The listener's host name travels with each request.
class HttpServer {
  public:
    static constexpr size_t kMaxBodyBytes = 1 << 20;

    // Runs on a network thread. A request whose body exceeds kMaxBodyBytes comes with its
    // header only and bodyTooLarge set; the connection is closed after the answer.
    using Handler = std::function<ScriptedReply(RecordedRequest& request, bool bodyTooLarge)>;

    HttpServer(const TestCa& ca, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds an ephemeral port, which it returns. Only before Start.
    uint16_t Listen(const std::string& hostName, bool tls);
    void Start(int threads);
    // Closes listeners and connections, cancels stalls and joins the threads. Idempotent.
    void Stop();
    // Ends every stall under way at once, as its time would end it.
    void EndStalls();

    // The bytes of streamed bodies (ScriptedReply::Stream) the clients have taken so far.
    uint64_t StreamedBytes() const;
    // Streamed bodies still being written: each ends at its last byte or when its connection
    // fails (the client closed it).
    int StreamsUnderWay() const;

  private:
    std::unique_ptr<HttpServerCore> core_;
};

}  // namespace testbed
