#pragma once
// Sub-commands of tessellor-cli. Each cli_*.cpp registers its commands with a static
// CliCommandRegistrar; main() dispatches on the first argument.
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

// Exit statuses shared by the commands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;    // a file that does not open, or validate found problems
constexpr int kExitUsage = 2;      // bad arguments or bad input for a writer
constexpr int kExitOutOfGrid = 3;  // tile outside the grid
constexpr int kExitFloatingPoint = 4;

struct CliCommand {
    std::string name;
    std::string synopsis;  // one line for the usage text
    // args: the command's own arguments (without the program and command names).
    std::function<int(const QStringList& args)> run;
};

// Every registered command; a function's static, so registrars in any file find it built.
inline std::vector<CliCommand>& CliCommands() {
    static std::vector<CliCommand> commands;
    return commands;
}

struct CliCommandRegistrar {
    explicit CliCommandRegistrar(CliCommand command) { CliCommands().push_back(std::move(command)); }
};
