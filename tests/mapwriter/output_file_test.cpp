// OutputFile inside a program with other threads: the process's umask is never set, and a
// signal that another thread takes while the temporary file is being created removes it.
// This executable stands in for umask() and mkstemp() to watch and to time those moments.
#include "mapwriter/output_file.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tests/support/map_fixture.h"

namespace {

std::atomic<int> gUmaskCalls{0};
std::function<void()> gAfterCreate;  // runs inside mkstemp, right after the file exists

mode_t SetUmaskUnwatched(mode_t mask) {
    return mode_t(::syscall(SYS_umask, mask));
}

}  // namespace

// Every call sets the mask for all threads, so any call at all is the fault.
extern "C" mode_t umask(mode_t mask) {
    ++gUmaskCalls;
    return SetUmaskUnwatched(mask);
}

extern "C" int mkstemp(char* name) {
    const int fd = ::mkostemp(name, 0);
    if (fd >= 0 && gAfterCreate) gAfterCreate();
    return fd;
}

namespace {

namespace fs = std::filesystem;

// The finished file has the mode a new file gets from the umask, and the umask is left alone
// all the while, so that a file another thread creates meanwhile keeps its mode.
TEST(OutputFile, TakesItsModeFromTheUmaskWithoutSettingIt) {
    const fs::path folder = fixture::FreshTempFolder("modes");
    struct Case {
        const char* name;
        mode_t mask;
        mode_t mode;
    } cases[] = {
        {"the usual mask", 022, 0644},
        {"a private mask", 077, 0600},
        {"group may read", 027, 0640},
        {"no mask", 0, 0666},
    };
    const mode_t saved = SetUmaskUnwatched(022);
    for (const Case& c : cases) {
        SetUmaskUnwatched(c.mask);
        gUmaskCalls = 0;
        const fs::path target = folder / "out.bin";
        const std::uint8_t bytes[] = {1, 2, 3};
        EXPECT_EQ(mapwriter::WriteWholeFile(target, bytes), "") << c.name;
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0) << c.name;
        EXPECT_EQ(status.st_mode & 07777, c.mode) << c.name;
        EXPECT_EQ(gUmaskCalls, 0) << c.name << ": the process's umask was set";
        EXPECT_EQ(SetUmaskUnwatched(c.mask), c.mask) << c.name;
        fs::remove(target);
    }
    SetUmaskUnwatched(saved);
}

// SIGTERM taken by another thread while the temporary file is being created: the handler there
// waits for the creation and removes the file before the process ends.
TEST(OutputFile, ASignalOnAnotherThreadDuringCreationLeavesNoFile) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const fs::path folder = fixture::FreshTempFolder("signal");
    EXPECT_EXIT(
        {
            std::thread idle([] {
                for (;;) ::pause();
            });
            const pthread_t other = idle.native_handle();
            idle.detach();
            gAfterCreate = [other] {
                ::pthread_kill(other, SIGTERM);
                // Long enough for the other thread's handler to run before this one goes on.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            };
            const mapwriter::OutputFile file(folder / "out.bin");
            // The handler ends the process once the file is made; a writer would go on writing.
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(fixture::FolderListing(folder), std::vector<std::string>{}) << "a temporary file was left behind";
}

}  // namespace
