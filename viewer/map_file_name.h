#pragma once
// How a chosen map level file name splits into directory, base name and level, and how the
// names of its sibling levels are built. File names are bytes; nothing here decodes them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TMapFileName {
    std::string Dir;       // up to and including the last "/", empty when there is none
    std::string BaseName;  // the name up to the level digits; empty without a usable dot
    // The value of the level digits (0 when there are none); no value when the name has no
    // dot after its first character, so the caller keeps the level it had.
    std::optional<std::int32_t> Level;
};

// Splits a path. Only the last "/" separates the directory; backslashes and colons are
// ordinary characters of a name here. A level beyond the 32-bit range saturates at its top.
TMapFileName SplitMapFileName(std::string_view path);

// The file of another level of the same map: directory + base name + two digits + ".dat".
// `level` must lie in 1 to 19.
std::string SiblingFileName(const std::string& dir, const std::string& baseName, std::int32_t level);
