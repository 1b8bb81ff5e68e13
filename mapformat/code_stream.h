#pragma once
// The 6-bit code stream of a tile body: codes, runs and their packing (format.h).
#include <cstdint>
#include <span>
#include <vector>

#include "mapformat/format.h"

namespace mapformat {

// The shortest code sequence that yields `stream` (palette indices, each below 48, in stream
// order). Every maximal stretch of one index costs one literal unless it repeats the last
// literal, plus one run per 16 further pixels; no other choice of codes is shorter.
std::vector<std::uint8_t> BuildCodes(std::span<const std::uint8_t> stream);

// Packs codes lowest bits first; a last partial byte is padded with zero bits.
std::vector<std::uint8_t> PackCodes(std::span<const std::uint8_t> codes);

}  // namespace mapformat
