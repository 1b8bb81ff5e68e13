#pragma once
// Lower levels of a pyramid from the level above: each lower pixel from the 2 x 2 pixels above
// it (and, for filters wider than the box, their neighbours), on alpha pixels before they
// meet the grey. The levels share their bounds and each has twice the tiles of the one below
// across and down, so the 2 x 2 pixels above cover exactly the lower pixel's area.
#include <cstdint>
#include <span>
#include <vector>

#include "mapwriter/map_input.h"

namespace mapwriter {

// One tile row of a level, across the whole level: kTileSide lines of cols * kTileSide alpha
// pixels (map_input.h).
struct LevelRow {
    std::int32_t cols = 0;
    PixelBuffer rgba;
};

// The rows of the level above that lower row r reads: 2r and 2r + 1, and for filters wider
// than the box the ones before and after (null at the level's edges).
struct RowsAbove {
    const LevelRow* before = nullptr;
    const LevelRow* upper = nullptr;
    const LevelRow* lower = nullptr;
    const LevelRow* after = nullptr;
};

// How many pixels above a filter reaches past the 2 x 2 under a lower pixel, on each side:
// 0 for the box (average), more for the wider filters.
int ReachBeyondBox(Resampling resampling);

// Fills `rgba` (kTileSide lines of cols * kTileSide pixels, each `stride` pixels after the one
// before) with tiles firstCol .. firstCol + cols - 1 of the lower row. Alpha is the box average of
// the alpha above, at least 1 where any pixel above has data, so a lower pixel is without data only
// where all four above are. The colour is the filter's, weighted by the alpha above: with `Average`
// the mean of the covered pixels above; the others take the kernels of a 2:1 reduction (tent, cubic
// with a = -0.5, Lanczos with three lobes), renormalised where the level ends.
void ReduceRow(Resampling resampling, const RowsAbove& above, std::int32_t firstCol, std::int32_t cols,
               std::span<std::uint32_t> rgba, std::size_t stride);

// The box alone, which reads nothing beyond the 2 x 2 above a pixel: `lines` lower lines of
// `width` pixels into `rgba` (lines `stride` apart), lower line y from lines 2y and 2y + 1 of
// `above` (lines `aboveStride` apart, from the first pixel above the first lower one).
void BoxLines(const std::uint32_t* above, std::size_t aboveStride, int lines, std::size_t width, std::uint32_t* rgba,
              std::size_t stride);

}  // namespace mapwriter
