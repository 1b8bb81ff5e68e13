#pragma once
// A file served over HTTP on 127.0.0.1 with byte ranges, as GDAL's /vsicurl/ reads remote
// files, counting the requests and the bytes it sends: what a map costs on a network.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class RangeServer {
public:
    explicit RangeServer(std::vector<std::uint8_t> bytes);
    ~RangeServer();
    RangeServer(const RangeServer&) = delete;
    RangeServer& operator=(const RangeServer&) = delete;

    // The file's URL for /vsicurl/ under any name; empty when the server could not start.
    std::string Url(const std::string& name) const;
    std::int64_t Requests() const { return requests_; }
    std::int64_t BytesSent() const { return bytesSent_; }

private:
    void Serve();
    void Answer(int connection);

    std::vector<std::uint8_t> bytes_;
    int listener_ = -1, port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> requests_{0}, bytesSent_{0};
    std::thread thread_;
};
