// Worker threads that cannot start (a pid limit, RLIMIT_NPROC, an address-space limit): the
// encoding pools go on with the threads that did start, or on the calling thread when none
// did, and never hang. This executable stands in for pthread_create to refuse threads past a
// count; each case runs in a child process that an alarm ends if it hangs.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "mapwriter/tile_pipeline.h"

namespace {

std::atomic<int> gThreadsLeft{-1};  // threads that may still start; -1: any number

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    for (int left = gThreadsLeft.load(); left >= 0;) {
        if (left == 0) return EAGAIN;
        if (gThreadsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    return real(thread, attributes, start, argument);
}

namespace {

using mapformat::EncodedTile;

constexpr unsigned kHangSeconds = 10;  // far beyond what the work takes

EncodedTile Numbered(std::int64_t index) {
    EncodedTile tile;
    tile.record = {std::uint8_t(index), std::uint8_t(index >> 8)};
    return tile;
}

// EncodeInOrder over 200 tiles, one of which throws: every tile before it is taken in order
// and its error reaches the caller.
bool EncodesInOrder(unsigned jobs) {
    std::int64_t next = 0;
    bool inOrder = true;
    const auto take = [&](std::int64_t index, EncodedTile& tile) {
        inOrder = inOrder && index == next && tile.record == Numbered(index).record;
        ++next;
        return true;
    };
    if (!mapwriter::EncodeInOrder(200, jobs, Numbered, take) || !inOrder || next != 200) return false;
    next = 0;
    const auto failing = [](std::int64_t index) {
        if (index == 120) throw std::runtime_error("tile failed");
        return Numbered(index);
    };
    try {
        mapwriter::EncodeInOrder(200, jobs, failing, take);
        return false;
    } catch (const std::runtime_error&) {
        return inOrder && next == 120;
    }
}

// OrderedTasks as the pyramid uses it: tasks waited for in the order they were submitted,
// some submitted ahead of the waits, the pool destroyed with tasks still pending.
bool RunsTasksInOrder(unsigned jobs) {
    std::vector<int> done(64, 0);
    {
        mapwriter::OrderedTasks tasks(jobs);
        int waited = 0;
        for (int i = 0; i < 64; ++i) {
            tasks.Submit([&done, i] { done[std::size_t(i)] = i + 1; });
            if (tasks.Pending() > 6) {
                tasks.WaitOldest();
                if (done[std::size_t(waited)] != waited + 1) return false;
                ++waited;
            }
        }
        tasks.Submit([] { throw std::runtime_error("task failed"); });
    }
    return true;
}

TEST(ThreadLimit, PoolsRunOnTheThreadsThatStartedAndNeverHang) {
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* name;
        int threadsThatStart;
        unsigned jobs;
    } const cases[] = {
        {"no worker starts: the calling thread does the work", 0, 4},
        {"one of four starts: the others must not wait for it", 1, 4},
        {"three of a thousand", 3, 1000},
        {"one per core asked, none given", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                ::alarm(kHangSeconds);
                gThreadsLeft = c.threadsThatStart;
                const bool ok = EncodesInOrder(c.jobs) && RunsTasksInOrder(c.jobs);
                std::_Exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

}  // namespace
