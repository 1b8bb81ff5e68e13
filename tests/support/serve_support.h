#pragma once
// For tests of `tessellor-cli serve`: the server started on a free port and stopped again, and
// a raw HTTP exchange that sends exactly the bytes given (hostile ones too).
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace serve {

// A port no one listens on now, as the kernel hands out.
int FreePort();

struct Reply {
    int status = 0;                              // 0 when no answer came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// Connects to the server, sends `raw` and reads one answer (no body for HEAD or 304); the
// connection is closed after.
Reply Exchange(int port, const std::string& raw, bool head = false);
// A GET of `target` with a loopback Host and the extra header lines given ("Name: value\r\n").
Reply Get(int port, const std::string& target, const std::string& headers = {});

// tessellor-cli serve on the paths with the arguments given, on a free port; waits until it
// answers. Stop() sends SIGTERM and collects it.
class Server {
public:
    Server(const std::string& cli, const std::vector<std::string>& args);
    ~Server();
    int Port() const { return port_; }
    bool Started() const { return started_; }
    fixture::ProgramRun Stop();
    // What it printed so far (when it already ended: its whole output).
    std::string StartError() const { return startError_; }

private:
    std::unique_ptr<fixture::StartedProgram> program_;
    int port_ = 0;
    bool started_ = false;
    std::string startError_;
};

}  // namespace serve
