#pragma once
// Decoding of one tile record into 256 x 256 32-bit pixels. Pure: bytes in, pixels out. The
// record's layout is in format.h.
#include <array>
#include <cstdint>
#include <span>

#include "mapformat/format.h"
#include "mapformat/map_outcome.h"

namespace mapformat {

using TilePixels = std::span<std::uint32_t, kTilePixels>;

// The decoder's working state for one tile; LoadTile keeps one in the module.
struct TileDecoderState {
    std::span<const std::uint8_t> RecordBuffer;  // the record being decoded
    std::array<std::uint32_t, kMaxPaletteEntries> Palette{};
    std::int32_t CodePos = 0;     // index in RecordBuffer of the next byte to fetch
    std::uint32_t BitBuffer = 0;  // fetched bits not yet used, the next one lowest
    std::int32_t BitCount = 0;    // valid bits in BitBuffer: 0, 2, 4 or 6 between codes
    std::uint8_t LastIndex = 0;   // palette index of the last literal
    std::uint8_t RunCount = 0;    // above 47 while pixels of a run remain
    bool StreamEnded = false;     // a code needed a byte past the end of the record

    // The next code, 0..63; past the end of the record sets StreamEnded and returns 0.
    std::uint8_t ReadCode();
    // The next pixel in stream order; meaningless once StreamEnded is set.
    std::uint32_t NextPixel();
};

enum class DecodePath : std::uint8_t {
    Fast,      // Portable, with sixteen codes per vector step where the processor has AVX-512 VBMI
    Portable,  // two codes per table step, pixels stored four at a time
    PerPixel,  // one NextPixel call per pixel: the reference the fast paths must match
};

// Decodes a record into pixels (top row first, as the bitmap takes them) and returns what,
// if anything, was wrong with it: RecordTooShort, NoTileMagic, PaletteTruncated,
// StreamEndsEarly or Ok. `state` ends as the per-pixel loop leaves it on either path.
MapOutcome DecodeTile(std::span<const std::uint8_t> record, TilePixels pixels, TileDecoderState& state,
                      DecodePath path = DecodePath::Fast);

// The same outcome as DecodeTile, without producing pixels.
MapOutcome CheckTileRecord(std::span<const std::uint8_t> record);

// CheckTileRecord's outcome and the highest palette entry that a decoded pixel takes (-1
// when none is decoded): an entry at or beyond the colour count draws black.
struct RecordCheck {
    MapOutcome outcome = MapOutcome::Ok;
    int highestEntry = -1;
};
RecordCheck CheckRecord(std::span<const std::uint8_t> record);

}  // namespace mapformat
