#pragma once
// Point arithmetic in signed 32-bit pixels that wraps like the machine instead of
// overflowing: origins can be dragged anywhere, and a converted pixel can be any value.
#include <cstdint>

#include "platform/types.h"

constexpr std::int32_t WrapToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

constexpr TPoint AddPoints(TPoint a, TPoint b) {
    return {WrapToInt32(std::int64_t{a.X} + b.X), WrapToInt32(std::int64_t{a.Y} + b.Y)};
}

constexpr TPoint SubtractPoints(TPoint a, TPoint b) {
    return {WrapToInt32(std::int64_t{a.X} - b.X), WrapToInt32(std::int64_t{a.Y} - b.Y)};
}
