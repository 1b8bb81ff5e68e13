/*
 * Keeps a single stderr line up to date, from Start through each Update until Finish or the
 * destructor erases it; Start has to come first, since it sets the total and the start time from
 * which Update derives the rate and the time left.
 */
#include "tools/cli_progress.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

ProgressLine::ProgressLine(bool quiet) : enabled_(!quiet && isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
    Finish();
}

void ProgressLine::Start(std::string what, std::int64_t total) {
    what_ = std::move(what), total_ = total;
    start_ = Clock::now();
    // The clock's zero point lies far enough back that the Update below is not held off by the
    // redraw interval.
    lastDrawn_ = {};
    Update(0);
}

void ProgressLine::Update(std::int64_t done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    // The final count is drawn however soon it follows the last redraw.
    if (done < total_ && now - lastDrawn_ < std::chrono::milliseconds(250)) return;
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    std::fprintf(stderr, "\r\033[K%s: %lld of %lld tiles", what_.c_str(), static_cast<long long>(done),
                 static_cast<long long>(total_));
    if (rate > 0) {
        // 100 of 400 tiles after 20 s is a rate of 5, so 300 / 5 = 60 s remain, shown as 1:00.
        // Adding 0.5 rounds to the nearest second.
        const auto left = static_cast<long long>(double(total_ - done) / rate + 0.5);
        std::fprintf(stderr, ", %.1f tiles/s, %lld:%02lld left", rate, left / 60, left % 60);
    }
    std::fflush(stderr);
    shown_ = true;
}

void ProgressLine::Finish() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}
