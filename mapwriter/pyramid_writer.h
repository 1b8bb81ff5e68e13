#pragma once
// Writes the level files of a pyramid in one pass over the input: the top level is rendered
// from the input in strips of tiles, one renderer call per strip, and each lower level is made
// from the level above's alpha pixels (level_reduce.h); only an interpolated top lets the level
// below it be averaged from the input instead, where that is cheap. Strips
// run on several threads and reach the files in a fixed order, so the bytes do not depend on
// the thread count; each level holds only the few tile rows its next lower row still needs, and
// with the box a task averages its own pixels into the lower row while they are in cache.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "mapwriter/map_input.h"
#include "mapwriter/map_writer.h"

namespace mapwriter {

// Tiles of a row that one renderer call or one reduction makes at most: large enough that a
// call's fixed cost is small beside its pixels, small enough to share a row among threads.
constexpr std::int32_t kStripTiles = 16;

struct PyramidLevelFile {
    std::filesystem::path path;
    MapLevelHeader header;
    std::int64_t pictureTiles = 0;  // at most this many tiles may get a picture
};

struct PyramidOptions {
    QuantiseOptions quantise;
    unsigned jobs = 0;                               // threads; 0: one per core
    Resampling topResampling = Resampling::Average;  // the top level from the input
    Resampling reduction = Resampling::Average;      // each lower level from the one above
    std::int64_t maxFileBytes = kMaxFileBytes;
    std::int32_t stripTiles = kStripTiles;  // lower only in tests
    // Called on the writing thread after each record of any level; answering false stops
    // the write, and no unfinished level file is left.
    std::function<bool(std::int64_t done, std::int64_t total)> progress;
    // Called as each level file is complete and in place (the top level first, the lowest
    // last), with its index in the levels and what was written.
    std::function<void(std::size_t level, const WriteResult& written)> finished;
};

struct PyramidResult {
    WriteOutcome outcome = WriteOutcome::Ok;
    std::string error;              // empty on success
    std::size_t failedLevel = 0;    // index in the levels of the file that failed
    std::int64_t tilesWritten = 0;  // of that file, before it failed
    bool fileBegun = false;         // whether that file was created (and is removed again)
};

// Writes `levels` (the lowest first, each with the bounds of the others and twice the tiles
// of the one before across and down) from `input`. Every file is checked and created before
// the first tile; on failure the files already complete stay and no other is left.
PyramidResult WritePyramid(const MapInput& input, std::span<const PyramidLevelFile> levels,
                           const PyramidOptions& options);

}  // namespace mapwriter
