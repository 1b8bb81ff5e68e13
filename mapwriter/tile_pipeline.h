#pragma once
// Encodes the tiles of a level on several threads and hands them on in tile order, so that
// records reach the file as they are made while only a few tiles per thread wait in memory.
#include <cstdint>
#include <functional>

#include "mapwriter/tile_encoder.h"

namespace mapwriter {

// The number of threads for `jobs` (0: one per core).
unsigned ThreadsFor(unsigned jobs);

// Calls make(i) for i = 0 .. count-1 on ThreadsFor(jobs) threads and take(i, tile) on the
// calling thread in increasing i. Stops early when take returns false (result false) or when
// make throws; every tile before the lowest one that threw is still taken, and that tile's
// exception is rethrown here once every thread has stopped.
bool EncodeInOrder(std::int64_t count, unsigned jobs,
                   const std::function<EncodedTile(std::int64_t index)>& make,
                   const std::function<bool(std::int64_t index, EncodedTile& tile)>& take);

}  // namespace mapwriter
