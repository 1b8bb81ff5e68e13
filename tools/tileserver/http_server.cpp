/*
 * Answers HTTP requests on asio event loops, one thread per loop. Listen builds the Server and
 * opens its port; Run accepts connections on the first loop and deals them out. A connection
 * becomes a Session that stays on its loop and goes from ReadRequest to OnHeader, Answer,
 * OnWritten and back, with Refuse as the short way to an error answer. The pending read or write
 * keeps the session alive; when none is left, it is destroyed and leaves its loop's set. With
 * several loops, the request handler and the request log can be called from several threads at
 * once.
 */
#include "tools/tileserver/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
// Beast's text views as the standard's, which the rest of the server uses.
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <csignal>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tileserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string Lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsLoopback(const asio::ip::address& address) {
    if (address.is_v4()) return (address.to_v4().to_uint() >> 24) == 127;
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        return v6.is_loopback() || (v6.is_v4_mapped() && (v6.to_v4().to_uint() >> 24) == 127);
    }
    return false;
}

std::string_view Reason(int status) {
    return http::obsolete_reason(http::status(status));
}

class Server;
struct Loop;

// One connection: reads a request header, answers it, and again while the client keeps it open.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server& server, Loop& loop);
    ~Session();
    void Start() { ReadRequest(); }
    // At shutdown: an idle connection closes now, a busy one after its response.
    void Shutdown();

private:
    void ReadRequest();
    void OnHeader(beast::error_code ec);
    void Answer(HttpResponse response, bool head, bool keepAlive, std::string_view method, std::string_view target);
    void Refuse(int status, std::string_view method = {}, std::string_view target = {});
    void OnWritten(beast::error_code ec, bool keepAlive);

public:
    // The loop's sweep: a connection past its deadline is closed, which ends what it waits for.
    void CloseIfLate(std::chrono::steady_clock::time_point now);

private:
    tcp::socket socket_;
    Server& server_;
    Loop& loop_;
    // Kept across requests: bytes that arrived behind one header are the start of the next.
    beast::flat_buffer buffer_;
    // A Beast parser takes one message, so a new one is made in place for the next request.
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::string head_;                         // the answer's status line and header fields
    std::shared_ptr<const std::string> body_;  // its body, kept until it is sent
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    bool reading_ = false;
    bool closing_ = false;
};

// One event loop and the sessions it holds, for shutdown.
struct Loop {
    // The hint 1 tells asio that one thread runs this context. Declared first so that it is
    // destroyed last, after the timer and the guard that use it.
    asio::io_context context{1};
    // Checks the sessions' deadlines once a second: cheaper than a timer per read and write.
    asio::steady_timer sweeper{context};
    // Keeps the loop running while it has no connection; dropped at shutdown.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{context.get_executor()};
    // Plain pointers that keep no session alive; ~Session takes its own out.
    std::unordered_set<Session*> sessions;
};

// Once Run has started, the acceptor and next_ are used on the first loop's thread alone and need
// no lock; Stop posts its work to the loops for the same reason.
class Server final : public HttpServer {
public:
    Server(const ServerOptions& options, RequestHandler handler)
        : options_(options),
          handler_(std::move(handler)),
          cacheControl_("public, max-age=" + std::to_string(options.maxAgeSeconds)) {}

    // The socket steps share one error code and are skipped once it is set, so `error` names the
    // first that failed.
    bool Bind(std::string& error) {
        beast::error_code ec;
        const auto address = asio::ip::make_address(options_.bind, ec);
        if (ec) {
            error = "cannot bind to '" + options_.bind + "': not an IP address";
            return false;
        }
        checksHost_ = IsLoopback(address) || !address.is_unspecified();
        // At least one loop, so front() below is valid: 0 threads become 1, and 100 become 64.
        const int threads = std::clamp(options_.threads, 1, ServerLimits::kMaxThreads);
        for (int i = 0; i < threads; ++i) loops_.push_back(std::make_unique<Loop>());
        if (options_.stopOnSignals) {
            // Before the port opens, so that a signal right after it is a clean stop.
            signals_.emplace(loops_.front()->context, SIGINT, SIGTERM);
            // A cancelled wait arrives here with an error code and must not count as a signal.
            signals_->async_wait([this](beast::error_code code, int) {
                if (!code) Stop();
            });
        }
        // One listening socket on the first loop; connections are handed to the loops in turn.
        tcp::endpoint endpoint(address, options_.port);
        acceptor_.emplace(loops_.front()->context);
        acceptor_->open(endpoint.protocol(), ec);
        // Lets a restarted server take the port while connections of the last run still linger in
        // the system.
        if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_->bind(endpoint, ec);
        if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            error =
                "cannot listen on " + options_.bind + " port " + std::to_string(endpoint.port()) + ": " + ec.message();
            return false;
        }
        endpoint = acceptor_->local_endpoint();
        port_ = endpoint.port();
        return true;
    }

    std::uint16_t Port() const override { return port_; }
    bool ChecksHost() const override { return checksHost_; }

    // Blocks until the loops have ended. The first runs on the caller's thread, so a single loop
    // starts no extra thread. Accept and the sweeps are set up before the other threads exist, so
    // nothing races with them.
    void Run() override {
        Accept();
        for (auto& loop : loops_) Sweep(*loop);
        std::vector<std::thread> threads;
        for (std::size_t i = 1; i < loops_.size(); ++i) threads.emplace_back([this, i] { loops_[i]->context.run(); });
        loops_.front()->context.run();
        for (auto& thread : threads) thread.join();
    }

    // Can be called from any thread and more than once: the exchange lets the first call through
    // alone. Sockets and timers are touched in work posted to the loops, on the threads that own
    // them. A loop's run() returns when nothing is pending on it.
    void Stop() override {
        if (stopping_.exchange(true)) return;
        for (auto& loop : loops_) {
            Loop* l = loop.get();
            asio::post(l->context, [this, l] {
                beast::error_code ec;
                l->work.reset();
                l->sweeper.cancel();
                if (l == loops_.front().get()) {
                    acceptor_->close(ec);
                    if (signals_) signals_->cancel(ec);
                }
                // Shutdown may end sessions, which leave the set: walk a copy.
                const std::vector<Session*> sessions(l->sessions.begin(), l->sessions.end());
                for (Session* s : sessions) s->Shutdown();
            });
        }
    }

    bool Stopping() const { return stopping_; }
    const ServerOptions& Options() const { return options_; }
    const RequestHandler& Handler() const { return handler_; }
    const std::string& CacheControl() const { return cacheControl_; }
    void Enter(Loop& loop, Session* s) { loop.sessions.insert(s); }
    void Leave(Loop& loop, Session* s) {
        loop.sessions.erase(s);
        --connections_;
    }

private:
    // Arms itself again after a pass until the timer is cancelled or the server stops. A deadline
    // is noticed up to about a second late.
    void Sweep(Loop& loop) {
        loop.sweeper.expires_after(std::chrono::seconds(1));
        loop.sweeper.async_wait([this, &loop](beast::error_code ec) {
            if (ec || stopping_) return;
            const auto now = std::chrono::steady_clock::now();
            // Closing a socket queues its handler rather than running it, so no session leaves the
            // set during this walk.
            for (Session* s : loop.sessions) s->CloseIfLate(now);
            Sweep(loop);
        });
    }

    // Keeps one accept pending; its handler starts the next. With 3 loops next_ goes 0, 1, 2, 0.
    // The new socket is tied to the chosen loop's context, so its handlers run there, while this
    // one runs on the first loop.
    void Accept() {
        Loop& loop = *loops_[next_];
        next_ = (next_ + 1) % loops_.size();
        acceptor_->async_accept(loop.context, [this, &loop](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || stopping_) return;
            if (!ec) {
                // Counts first and takes it back when over: with 1024 open, the next makes 1025
                // and is closed. For an admitted connection the count falls in Leave.
                if (++connections_ > ServerLimits::kMaxConnections) {
                    --connections_;
                    socket.close(ec);
                } else {
                    socket.set_option(tcp::no_delay(true), ec);
                    // The session lives on its loop's thread, which alone touches its set.
                    auto session = std::make_shared<Session>(std::move(socket), *this, loop);
                    // The handler's copy of the pointer keeps the session alive until its first
                    // read holds it.
                    asio::post(loop.context, [this, &loop, session] {
                        Enter(loop, session.get());
                        session->Start();
                    });
                }
            }
            Accept();
        });
    }

    ServerOptions options_;
    RequestHandler handler_;
    std::string cacheControl_;
    // Held by pointer so that a Loop keeps its address for the handlers that refer to it. Declared
    // before the acceptor and the signal set, which use the first loop's context and must be
    // destroyed before it.
    std::vector<std::unique_ptr<Loop>> loops_;
    std::optional<tcp::acceptor> acceptor_;  // on the first loop
    std::size_t next_ = 0;                   // the loop the next connection goes to
    std::optional<asio::signal_set> signals_;
    std::uint16_t port_ = 0;
    bool checksHost_ = true;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
};

Session::Session(tcp::socket socket, Server& server, Loop& loop)
    : socket_(std::move(socket)), server_(server), loop_(loop) {}

// The pending read or write then fails, its handler starts no other, and the session ends with it.
void Session::CloseIfLate(std::chrono::steady_clock::time_point now) {
    if (now < deadline_) return;
    beast::error_code ec;
    socket_.close(ec);
}

Session::~Session() {
    server_.Leave(loop_, this);
}

// A connection with half a header counts as idle and is cut. Otherwise a response is being sent:
// it runs to its end, and closing_ keeps ReadRequest from going on.
void Session::Shutdown() {
    if (reading_) {
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }
    closing_ = true;
}

void Session::ReadRequest() {
    // Returning with no operation started drops the last reference, which closes the connection.
    if (closing_ || server_.Stopping()) return;
    parser_.emplace();
    parser_->header_limit(std::uint32_t(ServerLimits::kMaxHeaderBytes));
    // Set once per request; arriving bytes do not move it.
    deadline_ = std::chrono::steady_clock::now() + ServerLimits::kReadTimeout;
    reading_ = true;
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->reading_ = false;
        self->OnHeader(ec);
    });
}

void Session::OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) {
        // The parser takes the request line first: without a target it was the line (an
        // overlong target) that passed the limit, else the headers after it.
        return Refuse(parser_->get().target().empty() ? 414 : 431);
    }
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::bad_descriptor || ec == asio::error::eof)
        return;  // nothing to answer
    if (ec) return Refuse(400);

    const auto& request = parser_->get();
    const std::string_view method = request.method_string();
    const std::string_view target = request.target();
    // A target can fit the header limit and still be too long: one of 3000 bytes gets this far and
    // is answered 414.
    if (target.size() > ServerLimits::kMaxTargetBytes) return Refuse(414, method, target);
    // A body is never read: the connection closes after the answer instead.
    const bool hasBody = request.chunked() || request.has_content_length();
    // The unread body would be taken for the next request's header. Even Content-Length: 0 counts
    // as a body here and closes the connection.
    const bool keepAlive = request.keep_alive() && !hasBody;
    const auto host = request.find(http::field::host);
    // Two Host fields could pass the check with one and reach the pages with the other.
    if (request.count(http::field::host) > 1) return Refuse(400, method, target);
    if (server_.ChecksHost()) {
        if (host == request.end()) {
            // version() is 11 for HTTP/1.1, which requires a Host field; an HTTP/1.0 request
            // passes without one.
            if (request.version() >= 11) return Refuse(400, method, target);
        } else if (!HostAllowed(host->value(), server_.Options().bind)) {
            return Refuse(403, method, target);
        }
    }
    HttpRequest in;
    in.method = method;
    in.target = target;
    if (host != request.end()) in.host = host->value();
    if (const auto match = request.find(http::field::if_none_match); match != request.end())
        in.ifNoneMatch = match->value();
    // Runs on the loop's thread, so the loop's other connections wait until it returns. The
    // request holds views into the parser, so a handler must copy what it keeps.
    HttpResponse out = server_.Handler()(in);
    Answer(std::move(out), method == "HEAD", keepAlive, method, target);
}

// Closes the connection after the answer, since after a malformed header the start of the next
// request is unknown. For 403 the body is "403 Forbidden" and a newline, 14 bytes. An empty
// method, from callers without a usable request, keeps the refusal out of the request log.
void Session::Refuse(int status, std::string_view method, std::string_view target) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body =
        std::make_shared<const std::string>(std::to_string(status) + " " + std::string(Reason(status)) + "\n");
    Answer(std::move(response), method == "HEAD", false, method, target);
}

// head_ and body_ are members because the write goes on after this returns and its buffers merely
// point at them. They must not change until OnWritten, which holds because the next request is
// read after that.
void Session::Answer(HttpResponse out, bool head, bool keepAlive, std::string_view method, std::string_view target) {
    const ServerOptions& options = server_.Options();
    // Decided again here, as the server may have begun to stop while the handler ran; the client
    // is then told with Connection: close.
    keepAlive = keepAlive && !closing_ && !server_.Stopping();
    body_ = std::move(out.body);
    const std::size_t length = body_ ? body_->size() : 0;
    // The header as text: written whole with the body in one gather write.
    head_.clear();
    const auto field = [this](std::string_view name, std::string_view value) {
        head_.append(name).append(": ").append(value).append("\r\n");
    };
    head_.append("HTTP/1.1 ").append(std::to_string(out.status)).append(" ").append(Reason(out.status)).append("\r\n");
    if (!out.contentType.empty()) field("Content-Type", out.contentType);
    if (!out.etag.empty()) field("ETag", out.etag);
    if (!out.lastModified.empty()) field("Last-Modified", out.lastModified);
    if (out.cacheable) field("Cache-Control", server_.CacheControl());
    if (out.cors && !options.corsOrigin.empty()) {
        field("Access-Control-Allow-Origin", options.corsOrigin);
        // The answer names one origin, so a shared cache is told not to reuse it for another.
        if (options.corsOrigin != "*") field("Vary", "Origin");
    }
    if (!out.location.empty()) field("Location", out.location);
    if (out.status == 405) field("Allow", "GET, HEAD");
    // For HEAD this is the size a GET would send, though no body follows.
    if (out.status != 304) field("Content-Length", std::to_string(length));
    if (!keepAlive) field("Connection", "close");
    head_.append("\r\n");
    if (options.requestLog && !method.empty())
        options.requestLog(std::string(method) + " " + std::string(target) + " " + std::to_string(out.status) + " " +
                           std::to_string(length));
    const bool withBody = body_ && !head && out.status != 304;
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_),
                                                       withBody ? asio::buffer(*body_) : asio::const_buffer()};
    // Replaces the read deadline: the whole response must be out within this time, however large
    // it is.
    deadline_ = std::chrono::steady_clock::now() + ServerLimits::kWriteTimeout;
    asio::async_write(socket_, buffers, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
        self->OnWritten(ec, keepAlive);
    });
}

void Session::OnWritten(beast::error_code ec, bool keepAlive) {
    // Released before the wait for the next request, so an idle connection holds no body in
    // memory.
    body_.reset();
    deadline_ = std::chrono::steady_clock::time_point::max();
    if (ec || !keepAlive) {
        beast::error_code ignored;
        // Ends the sending side; returning then drops the last reference, and the socket closes
        // with the session.
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        return;
    }
    ReadRequest();
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::Listen(const ServerOptions& options, RequestHandler handler,
                                               std::string& error) {
    // Room for the connection bound: raise the open-file limit as far as allowed.
    struct rlimit files {};
    // Raising the soft limit to the hard one needs no privilege. If it fails, the server goes on
    // with the limit it has.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    auto server = std::make_unique<Server>(options, std::move(handler));
    if (!server->Bind(error)) return nullptr;
    return server;
}

bool HostAllowed(std::string_view host, std::string_view bindAddress) {
    beast::error_code ec;
    const auto bound = asio::ip::make_address(bindAddress, ec);
    if (!ec && bound.is_unspecified()) return true;
    // The name without its port: "[::1]:8080" -> "::1", "localhost:80" -> "localhost".
    std::string_view name = host;
    if (name.starts_with('[')) {
        const std::size_t close = name.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view after = name.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return false;
        // For "[::1]:8080" `close` is 4, so the 3 characters from index 1 give "::1".
        name = name.substr(1, close - 1);
    } else if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
        // An IPv6 address without brackets is cut here too: "::1" becomes ":", which is no address
        // and is refused below.
        name = name.substr(0, colon);
    }
    const std::string lower = Lower(name);
    // The dot matters: "tiles.localhost" passes, "notlocalhost" does not.
    if (lower == "localhost" || lower.ends_with(".localhost")) return true;
    const auto address = asio::ip::make_address(lower, ec);
    if (ec) return false;
    if (IsLoopback(address)) return true;
    return !bound.is_unspecified() && address == bound;
}

}  // namespace tileserver
