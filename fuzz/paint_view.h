#pragma once
// The view at the front of each paint target input, before the map level file: origin X and Y
// as int32, width and height as uint16 (all little-endian), then a flags byte: 1 overlay,
// 2 decimal captions, 4 moving, 8 the idle binding.
#include <cstddef>

constexpr std::size_t kViewBytes = 13;
