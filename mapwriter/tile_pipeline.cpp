#include "mapwriter/tile_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace mapwriter {

unsigned ThreadsFor(unsigned jobs) {
    return jobs > 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

bool EncodeInOrder(std::int64_t count, unsigned jobs,
                   const std::function<EncodedTile(std::int64_t index)>& make,
                   const std::function<bool(std::int64_t index, EncodedTile& tile)>& take) {
    const unsigned threads =
        unsigned(std::clamp<std::int64_t>(ThreadsFor(jobs), 1, std::max<std::int64_t>(count, 1)));
    // A thread may run this far ahead of the writer, which bounds the tiles held in memory.
    const std::int64_t window = 4 * std::int64_t(threads);

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int64_t, EncodedTile> done;
    std::int64_t claimed = 0, written = 0;
    bool stopping = false;
    // The lowest tile whose make threw: every tile before it still reaches the writer, so the
    // outcome does not depend on which thread got there first.
    std::int64_t failedAt = count;
    std::exception_ptr failure;

    auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || claimed - written < window; });
            if (stopping || claimed >= count) return;
            const std::int64_t index = claimed++;
            lock.unlock();
            EncodedTile tile;
            std::exception_ptr error;
            try {
                tile = make(index);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error) {
                if (index < failedAt) failedAt = index, failure = error;
                stopping = true;
            } else {
                done.emplace(index, std::move(tile));
            }
            changed.notify_all();
        }
    };

    bool finished = true;
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
        for (std::int64_t index = 0; index < count; ++index) {
            EncodedTile tile;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return index >= failedAt || done.count(index) > 0; });
                if (index >= failedAt) break;
                auto it = done.find(index);
                tile = std::move(it->second);
                done.erase(it);
            }
            const bool more = take(index, tile);
            std::lock_guard lock(mutex);
            written = index + 1;
            if (!more) {
                stopping = true, finished = false;
            }
            changed.notify_all();
            if (!more) break;
        }
        {
            std::lock_guard lock(mutex);
            stopping = true;
            changed.notify_all();
        }
    }
    if (failure) std::rethrow_exception(failure);
    return finished;
}

OrderedTasks::OrderedTasks(unsigned jobs) {
    for (unsigned t = 0; t < ThreadsFor(jobs); ++t) threads_.emplace_back([this] { Work(); });
}

OrderedTasks::~OrderedTasks() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    threads_.clear();  // joins
}

void OrderedTasks::Submit(std::function<void()> task) {
    auto entry = std::make_shared<Task>();
    entry->run = std::move(task);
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
