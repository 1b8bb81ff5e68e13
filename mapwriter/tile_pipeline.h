#pragma once
// Encodes the tiles of a level on several threads and hands them on in tile order, so that
// records reach the file as they are made while only a few tiles per thread wait in memory.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mapwriter/codec.h"

namespace mapwriter {

// The number of threads for `jobs` (0: one per core).
unsigned ThreadsFor(unsigned jobs);

// Calls make(i) for i = 0 .. count-1 on ThreadsFor(jobs) threads and take(i, tile) on the
// calling thread in increasing i. Stops early when take returns false (result false) or when
// make throws; every tile before the lowest one that threw is still taken, and that tile's
// exception is rethrown here once every thread has stopped.
bool EncodeInOrder(std::int64_t count, unsigned jobs, const std::function<EncodedTile(std::int64_t index)>& make,
                   const std::function<bool(std::int64_t index, EncodedTile& tile)>& take);

// Runs tasks on ThreadsFor(jobs) threads, started in the order they were submitted, and lets
// the submitting thread wait for them in that same order: what it does with each outcome, and
// what it submits next, then depends on the order alone, never on which thread ran faster.
// When the system refuses a thread, half of those it gave are kept; with none at all, Submit
// runs each task itself.
class OrderedTasks {
public:
    explicit OrderedTasks(unsigned jobs);
    // Drops the tasks not yet started and waits for the running ones.
    ~OrderedTasks();
    OrderedTasks(const OrderedTasks&) = delete;
    OrderedTasks& operator=(const OrderedTasks&) = delete;

    void Submit(std::function<void()> task);
    // Submitted and not yet waited for.
    std::size_t Pending() const { return order_.size(); }
    // Waits for the oldest task not yet waited for, and rethrows what it threw.
    void WaitOldest();

private:
    struct Task {
        std::function<void()> run;
        bool done = false;
        std::exception_ptr error;
    };
    void Work();
    // Starts threads until there are `count` or the system refuses one; how many there are.
    std::size_t StartThreads(std::size_t count);
    // Drops the tasks not yet started and joins every thread.
    void StopThreads();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Task>> order_, waiting_;  // all not waited for; not started
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace mapwriter
