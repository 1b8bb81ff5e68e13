#pragma once
// Decoding of one tile record into 256 x 256 32-bit pixels. Pure: bytes in, pixels out.
//
//   Tile record (little-endian)
//   offset  size  content
//   0       3     magic "BQM" (anything else: a uniform 0x7F7F7F7F tile)
//   3       5     unused
//   8       4     int32 top edge, micro-degrees
//   12      4     int32 bottom edge
//   16      4     int32 left edge
//   20      4     int32 right edge
//   24      2     uint16 colour count n
//   26      2n    palette, uint16 colours: red bits 0-4, green 5-10, blue 11-15;
//                 only the first 48 are used, the rest skipped
//   26+2n   ...   code stream, 6-bit codes packed lowest bits first, four codes in three
//                 bytes:  byte0 = c1[5:0] | c2[1:0]<<6, byte1 = c2[5:2] | c3[3:0]<<4,
//                         byte2 = c3[5:4] | c4[5:0]<<2
//
//   code 0..47   literal: one pixel of Palette[code]; it becomes the last literal
//   code 48..63  run: code - 47 pixels of the last literal (entry 0 before any literal)
//
// The stream gives 65,536 pixels, the first stream row being the bottom row of the tile;
// runs carry on across rows. Pixels the stream does not reach keep the 0x7F fill.
#include <array>
#include <cstdint>
#include <span>

#include "mapserver/map_outcome.h"

namespace MapServer {

constexpr int kTileSide = 256;
constexpr int kTilePixels = kTileSide * kTileSide;
constexpr int kRecordHeaderBytes = 26;
constexpr int kColourCountOffset = 24;
constexpr int kMaxPaletteEntries = 48;
constexpr std::uint8_t kFirstRunCode = 48;  // codes 48..63 repeat the last literal
constexpr std::uint8_t kFillByte = 0x7F;    // every pixel before decoding, and of a grey tile
constexpr std::uint32_t kGreyPixel = 0x7F7F7F7F;
// The longest stream a tile can use: one 6-bit code per pixel.
constexpr int kMaxStreamBytes = kTilePixels * 6 / 8;

using TilePixels = std::span<std::uint32_t, kTilePixels>;

// A 16-bit colour as a 32-bit pixel: 0x00RRGGBB with the low bits of each component 0.
constexpr std::uint32_t PixelFromColour(std::uint16_t c) {
    const std::uint32_t r = std::uint32_t(c & 0x1F) << 3;
    const std::uint32_t g = std::uint32_t((c >> 5) & 0x3F) << 2;
    const std::uint32_t b = std::uint32_t(c >> 11) << 3;
    return (r << 16) | (g << 8) | b;
}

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
    Fast,      // two codes per table step, pixels stored four at a time
    PerPixel,  // one NextPixel call per pixel: the reference the fast path must match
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

}  // namespace MapServer
