#pragma once
// Structure-aware mutation of map level files for libFuzzer's custom mutator. Byte flips
// alone rarely get past a header and offset table that must agree; this takes the input
// apart into header and one record per table entry, changes what the decoder and the
// canvas care about (colour counts, palettes, 6-bit codes, magic, grid, bounds, table
// entries) and lays the file out again with a consistent table. Now and then it mutates
// the raw bytes instead, so that inconsistent files are still reached.
#include <cstddef>
#include <cstdint>

// Mutates the map file in data[0, size) in place, at most maxSize bytes; returns its new size.
std::size_t MutateMapFile(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed);

// libFuzzer's own mutation of raw bytes (defined by libFuzzer).
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);
