#pragma once
// Runs a program with arguments given as bytes (file names need not be UTF-8), its stdout and
// stderr caught in files, for tests of the command-line tool.
#include <sys/types.h>

#include <string>
#include <vector>

namespace fixture {

struct ProgramRun {
    int status = -1;         // exit status; -1 when it ended by a signal
    int signal = 0;          // the signal that ended it, else 0
    long peakKilobytes = 0;  // the most memory it held at once (resident set)
    std::string out, err;
};

// A started program; Wait() collects it. It starts with every signal's default action,
// whatever the test runner ignores. `stdoutFd`, when given, is its standard output instead of
// a file that Wait() reads.
class StartedProgram {
public:
    StartedProgram(const std::string& program, const std::vector<std::string>& args, int stdoutFd = -1);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    pid_t Pid() const { return pid_; }
    ProgramRun Wait();

private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

// Runs the program to its end.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace fixture
