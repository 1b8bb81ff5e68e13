#pragma once
// The names of a map's level files: base name + two-digit level + ".dat". File names are bytes;
// nothing here decodes them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mapformat {

constexpr int kLowestSiblingLevel = 1, kHighestSiblingLevel = 19;  // two level digits

// A chosen file name as the viewer takes it apart: the digits before the name's first dot.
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

// The same for a base that carries its folder, as the writers name their levels.
inline std::string LevelFileName(const std::string& base, int level) {
    return SiblingFileName({}, base, level);
}

// The GDAL driver, the thumbnail and the writers take the two digits before the name's LAST dot,
// so that a dotted base name ("europe.v2_04.dat") keeps its level where the viewer's split would not.
// The level those digits give, none when the name has no two digits there.
std::optional<int> LevelDigits(std::string_view path);

// The other levels of the map at `path` by that rule: its two level digits replaced by 01 to 19
// (its own left out); none when the name has no such digits.
std::vector<std::string> SiblingLevelPaths(const std::string& path);

}  // namespace mapformat
