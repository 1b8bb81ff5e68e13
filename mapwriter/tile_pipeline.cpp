#include "mapwriter/tile_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace mapwriter {

unsigned ThreadsFor(unsigned jobs) {
    return jobs > 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

bool EncodeInOrder(std::int64_t count, unsigned jobs, const std::function<EncodedTile(std::int64_t index)>& make,
                   const std::function<bool(std::int64_t index, EncodedTile& tile)>& take) {
    const unsigned threads = unsigned(std::clamp<std::int64_t>(ThreadsFor(jobs), 1, std::max<std::int64_t>(count, 1)));
    // Tiles made ahead of the writer, at most this many, which bounds the tiles held in memory.
    const std::int64_t window = 4 * std::int64_t(threads);
    std::deque<EncodedTile> made;  // of the tasks not yet waited for; outlives the tasks
    OrderedTasks tasks(threads);
    std::int64_t submitted = 0;
    for (std::int64_t index = 0; index < count; ++index) {
        for (; submitted < count && submitted - index < window; ++submitted)
            tasks.Submit([&make, &tile = made.emplace_back(), submitted] { tile = make(submitted); });
        // A tile whose make threw ends the run here, after every tile before it was taken.
        tasks.WaitOldest();
        EncodedTile tile = std::move(made.front());
        made.pop_front();
        if (!take(index, tile)) return false;
    }
    return true;
}

OrderedTasks::OrderedTasks(unsigned jobs) {
    const unsigned wanted = ThreadsFor(jobs);
    if (StartThreads(wanted) < wanted && threads_.size() > 1) {
        // The limit that refused a thread (processes, address space for stacks) is near, and
        // the work's own memory comes from the same budget: half the threads leave it room.
        const std::size_t keep = threads_.size() / 2;
        StopThreads();
        StartThreads(keep);
    }
}

std::size_t OrderedTasks::StartThreads(std::size_t count) {
    // A thread that cannot start leaves the work to those that did, or to the submitting
    // thread when none did; an exception here would leave the started ones waiting for a stop
    // that never comes.
    while (threads_.size() < count) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (...) {
            break;
        }
    }
    return threads_.size();
}

void OrderedTasks::StopThreads() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    threads_.clear();  // joins
    stopping_ = false;
}

OrderedTasks::~OrderedTasks() {
    StopThreads();
}

void OrderedTasks::Submit(std::function<void()> task) {
    auto entry = std::make_shared<Task>();
    entry->run = std::move(task);
    if (threads_.empty()) {
        try {
            entry->run();
        } catch (...) {
            entry->error = std::current_exception();
        }
        entry->done = true;
        const std::lock_guard lock(mutex_);
        order_.push_back(std::move(entry));
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        order_.push_back(entry);
        waiting_.push_back(std::move(entry));
    }
    changed_.notify_all();
}

void OrderedTasks::WaitOldest() {
    std::unique_lock lock(mutex_);
    const std::shared_ptr<Task> oldest = order_.front();
    changed_.wait(lock, [&] { return oldest->done; });
    order_.pop_front();
    if (oldest->error) std::rethrow_exception(oldest->error);
}

void OrderedTasks::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        const std::shared_ptr<Task> task = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        try {
            task->run();
        } catch (...) {
            task->error = std::current_exception();
        }
        lock.lock();
        task->done = true;
        changed_.notify_all();
    }
}

}  // namespace mapwriter
