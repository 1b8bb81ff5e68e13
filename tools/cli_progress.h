#pragma once
// Progress of a long level write on stderr: one line redrawn in place with the level, tiles
// done of total, the rate and the time left. Only when stderr is a terminal and the user did
// not ask for quiet, so logs and pipes get nothing.
#include <chrono>
#include <cstdint>

class ProgressLine {
  public:
    explicit ProgressLine(bool quiet);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Start(int level, std::int64_t total);
    void Update(std::int64_t done);  // redraws at most a few times a second
    void Finish();                   // clears the line

  private:
    using Clock = std::chrono::steady_clock;
    bool enabled_ = false, shown_ = false;
    int level_ = 0;
    std::int64_t total_ = 0;
    Clock::time_point start_, lastDrawn_;
};
