#include "mapformat/level_name.h"

#include <limits>

namespace mapformat {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Where the two level digits end in `path` by the last-dot rule, none without them.
std::optional<std::size_t> LevelDigitsEnd(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    const std::size_t stemEnd = dot == std::string_view::npos || dot < nameStart ? path.size() : dot;
    if (stemEnd < nameStart + 2 || !IsDigit(path[stemEnd - 1]) || !IsDigit(path[stemEnd - 2])) return std::nullopt;
    return stemEnd;
}

}  // namespace

TMapFileName SplitMapFileName(std::string_view path) {
    TMapFileName result;
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    result.Dir = std::string(path.substr(0, nameStart));
    const std::string_view name = path.substr(nameStart);

    // A dot at the very start (or none at all) leaves base name and level unset.
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0) return result;

    // Walk back over the digits before the dot; the first character always stays in the
    // base name, so "12.dat" is base "1", level 2.
    std::size_t baseLength = dot;
    while (baseLength > 1 && IsDigit(name[baseLength - 1])) --baseLength;
    result.BaseName = std::string(name.substr(0, baseLength));

    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (std::size_t i = baseLength; i < dot; ++i) {
        value = value * 10 + (name[i] - '0');
        if (value > kMax) value = kMax;  // saturate; leading zeros still count for nothing
    }
    result.Level = std::int32_t(value);
    return result;
}

std::string SiblingFileName(const std::string& dir, const std::string& baseName, std::int32_t level) {
    const char digits[3] = {char('0' + level / 10 % 10), char('0' + level % 10), '\0'};
    return dir + baseName + digits + ".dat";
}

std::optional<int> LevelDigits(std::string_view path) {
    const auto end = LevelDigitsEnd(path);
    if (!end) return std::nullopt;
    return (path[*end - 2] - '0') * 10 + (path[*end - 1] - '0');
}

std::vector<std::string> SiblingLevelPaths(const std::string& path) {
    const auto end = LevelDigitsEnd(path);
    if (!end) return {};
    std::vector<std::string> paths;
    for (int level = kLowestSiblingLevel; level <= kHighestSiblingLevel; ++level) {
        std::string sibling = path;
        sibling[*end - 2] = char('0' + level / 10);
        sibling[*end - 1] = char('0' + level % 10);
        if (sibling != path) paths.push_back(std::move(sibling));
    }
    return paths;
}

}  // namespace mapformat
