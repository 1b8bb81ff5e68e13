#pragma once
// Encodes one 256 x 256 tile as a tile record.
//
//   offset  size  content
//        0     3  "BQM"
//        3     5  zero
//        8     4  int32 latitude of the tile's top edge, micro-degrees
//       12     4  int32 latitude of its bottom edge
//       16     4  int32 longitude of its left edge
//       20     4  int32 longitude of its right edge
//       24     2  uint16 colour count n (at most 48)
//       26    2n  palette, uint16 5-6-5 colours
//   26 + 2n     -  code stream (code_stream.h), bottom row first, each row left to right
#include <cstdint>
#include <span>
#include <vector>

#include "mapserver/tile_decoder.h"
#include "mapwriter/quantiser.h"

namespace mapwriter {

constexpr int kTileSize = 256;
constexpr int kTilePixels = kTileSize * kTileSize;
constexpr int kTileRecordHeaderBytes = MapServer::kRecordHeaderBytes;
// The shortest record with a picture: one colour, and the code stream all runs of 16.
constexpr int kSmallestPictureRecordBytes = kTileRecordHeaderBytes + 2 + kTilePixels / 16 * 6 / 8;
// A tile without picture: a header without the tile magic, which a reader shows as its
// missing cell. Shorter records would run on into the next tile's record.
constexpr int kNoPictureRecordBytes = kTileRecordHeaderBytes;

// Tile edges in micro-degrees.
struct TileEdges {
    std::int32_t top = 0, bottom = 0, left = 0, right = 0;
};

struct EncodedTile {
    std::vector<std::uint8_t> record;
    // Sum over the pixels and the three components of (decoded - input)^2, for PSNR figures.
    double squaredError = 0;
};

// pixels: kTilePixels values 0x00RRGGBB, top row first.
EncodedTile EncodeTile(std::span<const std::uint32_t> pixels, const TileEdges& edges,
                       const QuantiseOptions& options = {});

// Peak signal-to-noise ratio in dB of 8-bit components for a squared error over `samples`
// component values; infinity when the error is 0.
double Psnr(double squaredError, double samples);

}  // namespace mapwriter
