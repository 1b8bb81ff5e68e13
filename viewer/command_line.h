#pragma once
// The map file named on the command line, taken as the bytes the shell passed.
#include <optional>
#include <span>
#include <string>
#include <vector>

// The arguments that are not options: after "--" everything, before it everything that does
// not start with "-" (a lone "-" is a name). args[0] is the program and is skipped.
std::vector<std::string> PositionalArguments(std::span<char* const> args);
