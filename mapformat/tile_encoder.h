#pragma once
// Encodes one 256 x 256 tile as a tile record (layout in format.h).
#include <cstdint>
#include <span>
#include <vector>

#include "mapformat/format.h"
#include "mapformat/quantiser.h"

namespace mapformat {

// The shortest record with a picture: one colour, and the code stream all runs of 16.
constexpr int kSmallestPictureRecordBytes = kRecordHeaderBytes + 2 + kTilePixels / 16 * 6 / 8;
// A tile without picture: a header without the tile magic, which a reader shows as its
// missing cell. Shorter records would run on into the next tile's record.
constexpr int kNoPictureRecordBytes = kRecordHeaderBytes;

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

}  // namespace mapformat
