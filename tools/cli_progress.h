#pragma once
// Progress of a long level write on stderr: one line redrawn in place with the levels, tiles
// done of total, the rate and the time left. Only when stderr is a terminal and the user did
// not ask for quiet, so logs and pipes get nothing.
#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
public:
    explicit ProgressLine(bool quiet);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Start(std::string what, std::int64_t total);  // what: e.g. "levels 1-7"
    void Update(std::int64_t done);                    // redraws at most a few times a second
    void Finish();                                     // clears the line

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_ = false, shown_ = false;
    std::string what_;
    std::int64_t total_ = 0;
    Clock::time_point start_, lastDrawn_;
};
