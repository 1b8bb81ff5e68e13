/*
 * Runs the command-line tool as a local HTTP server and talks to it over plain loopback sockets.
 * Starting a server picks a port, spawns the program and polls until a connection succeeds or the
 * program ends. Requests then go out as raw bytes over a new connection each time, and the reply
 * is split into status, headers and body here. Stopping sends SIGTERM and collects the program's
 * output.
 */
#include "tests/support/serve_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <thread>

namespace serve {
namespace {

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limits how long a send or receive may block, so a silent server fails the test after ten
    // seconds instead of hanging it.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the child has ended (a zombie waiting to be collected).
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state letter follows the program name, which stands in parentheses and may itself
    // contain some, so the last one counts: in "42 (a) b) Z" it is two characters on. An
    // unreadable stat file leaves the line empty and counts as ended.
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, which makes the kernel choose a free one; getsockname then tells which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

Reply Exchange(int port, const std::string& raw, bool head) {
    Reply reply;
    const int fd = Connect(port);
    if (fd < 0) return reply;
    std::size_t sent = 0;
    while (sent < raw.size()) {
        // May take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
        // into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer and close before reading everything
        sent += std::size_t(n);
    }
    std::string data;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos;
    std::size_t wanted = std::string::npos;
    while (true) {
        // Searches all the data received so far, since the blank line may be split between two
        // reads.
        if (headerEnd == std::string::npos) headerEnd = data.find("\r\n\r\n");
        if (headerEnd != std::string::npos && wanted == std::string::npos) {
            std::size_t lineStart = data.find("\r\n") + 2;
            const std::string statusLine = data.substr(0, lineStart - 2);
            // The code starts at index 9 of "HTTP/1.1 200", which is 12 characters long.
            if (statusLine.size() >= 12) reply.status = std::atoi(statusLine.c_str() + 9);
            while (lineStart < headerEnd) {
                const std::size_t lineEnd = data.find("\r\n", lineStart);
                const std::string line = data.substr(lineStart, lineEnd - lineStart);
                const std::size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    // Lower-case names let the lookup of "content-length" work however the server
                    // spells it. A repeated header keeps its last value.
                    reply.headers[Lower(line.substr(0, colon))] = value;
                }
                lineStart = lineEnd + 2;
            }
            // A reply to HEAD may state the length of a body it does not send; waiting for those
            // bytes would run into the timeout.
            const bool noBody = head || reply.status == 304 || reply.status == 204;
            wanted = noBody ? 0 : std::size_t(std::atoll(reply.Header("content-length").c_str()));
        }
        // With the blank line at 80 and a length of 5, the reply is complete at 80 + 4 + 5 = 89
        // bytes.
        if (wanted != std::string::npos && data.size() >= headerEnd + 4 + wanted) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, std::size_t(n));
    }
    ::close(fd);
    // After an early close or timeout the body holds what arrived, possibly less than announced.
    if (headerEnd != std::string::npos && wanted != std::string::npos) reply.body = data.substr(headerEnd + 4, wanted);
    return reply;
}

Reply Get(int port, const std::string& target, const std::string& headers) {
    // `headers` is pasted in as it stands, so each line in it must bring its own "\r\n".
    return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + headers +
                              "Connection: close\r\n\r\n");
}

Server::Server(const std::string& cli, const std::vector<std::string>& args) {
    // Another program may take the free port between the pick and the bind: try again.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
        port_ = FreePort();
        std::vector<std::string> all = {"serve"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--port", std::to_string(port_), "--quiet"});
        // After an attempt that timed out, this assignment destroys the previous program, which
        // kills it.
        program_ = std::make_unique<fixture::StartedProgram>(cli, all);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // Tested before connecting, because a connection to a port lost to another program
            // would reach that program.
            if (Ended(program_->Pid())) {
                // Collect what it said (a port in use, a refused path).
                const fixture::ProgramRun run = program_->Wait();
                startError_ = "exit " + std::to_string(run.status) + ": " + run.err;
                program_.reset();
                break;
            }
            const int fd = Connect(port_);
            if (fd >= 0) {
                ::close(fd);
                started_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

Server::~Server() {
    Stop();
}

fixture::ProgramRun Server::Stop() {
    if (!program_) return {};
    ::kill(program_->Pid(), SIGTERM);
    // Waits without a time limit for the server to act on SIGTERM.
    fixture::ProgramRun run = program_->Wait();
    program_.reset();
    return run;
}

}  // namespace serve
