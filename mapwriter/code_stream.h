#pragma once
// The 6-bit code stream of a tile body.
//
//   code 0-47   literal: the next pixel is palette[code]; code becomes the last literal
//   code 48-63  run: the next code-47 pixels (1 to 16) repeat the last literal's colour;
//               the last literal starts as entry 0, and runs go on across rows
//
//   packing: four codes in three bytes, lowest bits first
//       byte 0 = c0 | c1<<6    byte 1 = c1>>2 | c2<<4    byte 2 = c2>>4 | c3<<2
#include <cstdint>
#include <span>
#include <vector>

namespace mapwriter {

constexpr std::uint8_t kFirstRunCode = 48;
constexpr int kLongestRun = 16;

// The shortest code sequence that yields `stream` (palette indices, each below 48, in stream
// order). Every maximal stretch of one index costs one literal unless it repeats the last
// literal, plus one run per 16 further pixels; no other choice of codes is shorter.
std::vector<std::uint8_t> BuildCodes(std::span<const std::uint8_t> stream);

// Packs codes lowest bits first; a last partial byte is padded with zero bits.
std::vector<std::uint8_t> PackCodes(std::span<const std::uint8_t> codes);

}  // namespace mapwriter
