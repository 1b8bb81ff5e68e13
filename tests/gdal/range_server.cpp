/*
 * Serves one in-memory byte vector over loopback HTTP from a background thread. The constructor
 * opens the listening socket and starts the thread, which accepts connections one at a time and
 * answers each before taking the next. The request and byte counters are atomic, so the owner can
 * read them while the thread is still serving.
 */
#include "tests/gdal/range_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace {

// Loops because send may accept only part of the data. MSG_NOSIGNAL turns a client that hung up
// into a false return instead of a SIGPIPE that would end the process.
bool SendAll(int connection, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

}  // namespace

RangeServer::RangeServer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so bind picks a free one and getsockname reads it back. On failure
    // port_ stays 0, which makes Url return an empty string.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

RangeServer::~RangeServer() {
    // The flag must be set before the join, and the listener closed only after it, because Serve
    // still polls that descriptor.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

std::string RangeServer::Url(const std::string& name) const {
    return port_ == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

void RangeServer::Serve() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 50 ms timeout lets the loop notice stopping_ when no client connects.
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Answer(connection);
        ::close(connection);
    }
}

// One request per connection: HEAD or GET, the whole file or one range of it.
void RangeServer::Answer(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, std::size_t(got));
    }
    ++requests_;
    const bool head = request.rfind("HEAD ", 0) == 0;
    const auto total = std::int64_t(bytes_.size());
    std::int64_t first = 0, last = total - 1;
    bool ranged = false;
    // Header names are case-insensitive, so the search runs on a lowercased copy.
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (const std::size_t at = lower.find("\r\nrange: bytes="); at != std::string::npos) {
        long long from = 0, to = -1;
        const int read = std::sscanf(lower.c_str() + at + 15, "%lld-%lld", &from, &to);
        if (read >= 1 && from < total) {
            ranged = true;
            first = from;
            // With 1000 bytes, "900-1999" is cut to 900-999, and the open-ended "900-" also ends
            // at 999.
            last = read == 2 ? std::min<std::int64_t>(to, total - 1) : total - 1;
        }
    }
    // An empty file has last = -1, which gives length 0.
    const std::int64_t length = std::max<std::int64_t>(0, last - first + 1);
    std::string header = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    header += "Accept-Ranges: bytes\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    header += "Content-Length: " + std::to_string(length) + "\r\n";
    if (ranged)
        header += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                  std::to_string(total) + "\r\n";
    header += "\r\n";
    // HEAD gets the same headers, including the length, but adds nothing to bytesSent_, which
    // counts only bodies sent in full.
    if (!SendAll(connection, header.data(), header.size()) || head) return;
    if (SendAll(connection, reinterpret_cast<const char*>(bytes_.data() + first), std::size_t(length)))
        bytesSent_ += length;
}
