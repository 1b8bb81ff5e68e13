/*
 * Starts a child process with posix_spawn, its output sent to files in the test folder, and later
 * collects its exit status, peak memory and that output. The constructor starts the child, Wait()
 * reaps it and reads the files, and the destructor kills a child nobody waited for.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/map_fixture.h"

extern char** environ;

namespace fixture {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args, int stdoutFd) {
    // Gives each start its own pair of output files, also when threads start programs at once.
    static std::atomic<int> counter{0};
    const std::string stem = (TempDir() / ("run-" + std::to_string(counter++))).string();
    outPath_ = stem + ".out";
    errPath_ = stem + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input meets end of file instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    // Ignored signals stay ignored across exec, so the runner's settings would otherwise reach the
    // child.
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // The array borrows the strings' memory, which outlives the spawn call, and must end with a
    // null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + program);
}

StartedProgram::~StartedProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

ProgramRun StartedProgram::Wait() {
    ProgramRun run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid_, &status, 0, &usage) == pid_) {
        run.peakKilobytes = usage.ru_maxrss;
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    // The reaped pid may be given to another process; -1 keeps the destructor from killing that
    // one.
    pid_ = -1;
    run.out = ReadAll(outPath_);
    run.err = ReadAll(errPath_);
    return run;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    return StartedProgram(program, args).Wait();
}

}  // namespace fixture
