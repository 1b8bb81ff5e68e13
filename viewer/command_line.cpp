/*
 * Collects file names from the command line in their given order.
 */
#include "viewer/command_line.h"

#include <cstring>

std::vector<std::string> PositionalArguments(std::span<char* const> args) {
    std::vector<std::string> names;
    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const char* arg = args[i];
        // argv ends with a null pointer, which a span may include.
        if (arg == nullptr) break;
        if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            // Only the first "--" is dropped.
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') continue;
        names.emplace_back(arg);
    }
    return names;
}
