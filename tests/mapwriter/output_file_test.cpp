// OutputFile inside a program with other threads and processes: the process's umask is never
// set, a signal that another thread takes while the temporary file is being created removes it,
// a forked child leaves the parent's file alone, the file size limit is a write error, and the
// files of writers killed outright are removed by the next write.
// This executable stands in for umask() and mkstemp() to watch and to time those moments.
#include "mapwriter/output_file.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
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

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A child forked while the parent writes has the handler, the slots and the writer's object
// too: what it does with them (a SIGTERM as a process pool's terminate sends, letting go of
// its copy) must leave the parent's unfinished file and unwritten bytes to the parent.
TEST(OutputFile, AForkedChildLeavesTheParentsFileAlone) {
    struct Case {
        const char* name;
        bool terminated;  // else the child destroys its copy and exits
    } const cases[] = {
        {"the child is terminated: its handler must not remove the parent's file", true},
        {"the child lets go of its copy: neither remove the file nor write the buffer", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fixture::FreshTempFolder("fork");
        const fs::path target = folder / "out.bin";
        auto file = std::make_unique<mapwriter::OutputFile>(target);
        ASSERT_NE(file->get(), nullptr);
        std::fputs("written before the fork,", file->get());  // still in the stream's buffer
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.terminated) ::raise(SIGTERM);
            file.reset();
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(c.terminated ? WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM
                                 : WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::fputs(" after it", file->get());
        EXPECT_TRUE(file->Commit()) << std::strerror(errno);
        EXPECT_EQ(Contents(target), "written before the fork, after it");
        EXPECT_EQ(fixture::FolderListing(folder), std::vector<std::string>{"out.bin"});
    }
}

// A write past the process's file size limit (ulimit -f) fails with the reason, as a full disk
// would, and nothing is left; the signal the kernel raises for it must not end the process.
TEST(OutputFile, TheFileSizeLimitIsAnOrdinaryWriteError) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const fs::path folder = fixture::FreshTempFolder("size-limit");
    const auto writePastTheLimit = [&] {
        const rlimit limit{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<std::uint8_t> bytes(300000, 7);
        const std::string error = mapwriter::WriteWholeFile(folder / "out.bin", bytes);
        const bool reported = error.find(std::strerror(EFBIG)) != std::string::npos;
        return reported && fixture::FolderListing(folder).empty();
    };
    EXPECT_EXIT(std::_Exit(writePastTheLimit() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Starts a process that creates the temporary file for `target` and then waits for a signal.
pid_t StartWriter(const fs::path& target) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const mapwriter::OutputFile file(target);
        const char created = file.get() != nullptr ? 1 : 0;
        if (::write(ready[1], &created, 1) != 1) std::_Exit(1);
        for (;;) ::pause();
    }
    char created = 0;
    if (::read(ready[0], &created, 1) != 1 || created != 1) ::kill(child, SIGKILL);
    ::close(ready[0]);
    ::close(ready[1]);
    return created == 1 ? child : -1;
}

void EndProcess(pid_t pid, int signal) {
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
}

// A writer killed outright (SIGKILL, a crash, the power) cannot remove its temporary file; the
// next write to the same target removes it, and only it: a living writer's file and the files
// of other targets stay.
TEST(OutputFile, TheNextWriteRemovesTheFilesOfWritersThatAreGone) {
    const fs::path folder = fixture::FreshTempFolder("abandoned");
    const auto temporaryOf = [&](pid_t writer, std::vector<std::string>& seen) {
        EXPECT_GT(writer, 0);
        const std::vector<std::string> now = fixture::FolderListing(folder);
        std::vector<std::string> added;
        std::set_difference(now.begin(), now.end(), seen.begin(), seen.end(), std::back_inserter(added));
        seen = now;
        return added.size() == 1 ? added[0] : std::string("(none)");
    };
    std::vector<std::string> seen;
    const pid_t killed = StartWriter(folder / "out.bin");
    const std::string killedFile = temporaryOf(killed, seen);
    const pid_t living = StartWriter(folder / "out.bin");
    const std::string livingFile = temporaryOf(living, seen);
    const pid_t otherTarget = StartWriter(folder / "other.bin");
    const std::string otherFile = temporaryOf(otherTarget, seen);
    EndProcess(killed, SIGKILL);
    EndProcess(otherTarget, SIGKILL);
    std::ofstream(folder / ".out.bin.unrelated") << "not a temporary name";

    const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(mapwriter::WriteWholeFile(folder / "out.bin", bytes), "");
    std::vector<std::string> expected{livingFile, otherFile, ".out.bin.unrelated", "out.bin"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fixture::FolderListing(folder), expected) << "removed was " << killedFile << " alone";
    EndProcess(living, SIGTERM);
}

}  // namespace
