#pragma once
// The tile server's HTTP side, on Boost.Beast: one event loop per thread, connections handed to
// the loops in turn, so a slow or idle connection holds no thread. It reads a request's header
// within fixed limits, refuses what no handler should see (oversized, malformed, a foreign
// Host on a loopback bind) and hands the rest to one handler.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tileserver {

// Every bound on what clients can make the server hold, in one place.
struct ServerLimits {
    static constexpr int kMaxConnections = 1024;  // more are closed at once
    static constexpr int kMaxThreads = 64;
    static constexpr std::size_t kMaxTargetBytes = 2048;  // longer: 414
    static constexpr std::size_t kMaxHeaderBytes = 8192;  // request line and headers; more: 431
    // From the end of one request (or the connection's start) to the end of the next one's
    // header: an idle or trickling client is dropped after it.
    static constexpr std::chrono::seconds kReadTimeout{15};
    static constexpr std::chrono::seconds kWriteTimeout{30};  // to send one response
};

struct HttpRequest {
    std::string_view method, target;
    std::string_view host;         // as sent; empty when absent
    std::string_view ifNoneMatch;  // empty when absent
};

struct HttpResponse {
    int status = 200;
    std::string_view contentType;  // empty without a body
    std::shared_ptr<const std::string> body;
    std::string etag;          // quoted
    std::string lastModified;  // an HTTP date, or empty
    bool cacheable = false;    // gets Cache-Control: public, max-age
    bool cors = false;         // gets the allowed origin, when the server has one
    std::string location;      // for a redirect
};

using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;

struct ServerOptions {
    std::string bind = "127.0.0.1";
    std::uint16_t port = 8080;  // 0: any free port
    int threads = 1;
    int maxAgeSeconds = 300;
    std::string corsOrigin;      // empty: no CORS headers
    bool stopOnSignals = false;  // SIGINT and SIGTERM stop it
    // Each request as one line ("GET /path 200 1234"); null for none.
    std::function<void(const std::string&)> requestLog;
};

class HttpServer {
public:
    virtual ~HttpServer() = default;
    // Binds and listens; null with the reason in `error` when it cannot (a port in use).
    static std::unique_ptr<HttpServer> Listen(const ServerOptions& options, RequestHandler handler, std::string& error);
    virtual std::uint16_t Port() const = 0;
    // Whether Host headers are checked: on a loopback bind only loopback names pass.
    virtual bool ChecksHost() const = 0;
    // Serves until SIGINT or SIGTERM (with `stopOnSignals`) or Stop(); requests in flight
    // finish, idle connections are closed.
    virtual void Run() = 0;
    virtual void Stop() = 0;
};

// Whether a Host header names the server for a bind address: loopback names and addresses on a
// loopback bind, and the bound address itself; on a wildcard bind every host.
bool HostAllowed(std::string_view host, std::string_view bindAddress);

}  // namespace tileserver
