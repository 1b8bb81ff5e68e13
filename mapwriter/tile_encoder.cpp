/*
 * Turns 65536 pixels into a finished tile record and measures the colour error of doing so. The
 * pixels are quantised to a palette, the palette is reordered so that the first streamed pixel has
 * entry 0, and the indices are rewritten bottom row first while the squared error is summed. The
 * packed codes then follow the header and palette. Psnr turns such an error sum into decibels.
 */
#include "mapwriter/tile_encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "mapwriter/code_stream.h"
#include "mapwriter/colour.h"

namespace mapwriter {
namespace {

void PutInt32(std::vector<std::uint8_t>& out, std::size_t at, std::int32_t value) {
    // Shifting the unsigned copy keeps the two's complement bits: -2 is stored as FE FF FF FF, low
    // byte first.
    const auto u = std::uint32_t(value);
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(u >> (8 * i));
}

}  // namespace

EncodedTile EncodeTile(std::span<const std::uint32_t> pixels, const TileEdges& edges,
                       const QuantiseOptions& options) {
    if (pixels.size() != std::size_t(kTilePixels))
        throw std::invalid_argument("EncodeTile: not a 256 x 256 tile");
    QuantisedPicture picture = QuantisePicture(pixels, kTileSize, options);

    // The last literal starts as entry 0, so the first pixel's colour goes there: its stretch
    // then needs no literal. The first pixel of the stream is the bottom row's first.
    const std::uint8_t first = picture.indices[std::size_t(kTilePixels - kTileSize)];
    if (first != 0) std::swap(picture.palette[0], picture.palette[first]);
    std::uint8_t entryOf[kMaxPaletteColours];
    std::int32_t red[kMaxPaletteColours], green[kMaxPaletteColours], blue[kMaxPaletteColours];
    for (std::size_t i = 0; i < std::size(entryOf); ++i) entryOf[i] = std::uint8_t(i);
    // Mirrors the palette swap for the indices. With first = 5, index 5 becomes entry 0, index 0
    // becomes entry 5 and the others stay.
    std::swap(entryOf[0], entryOf[first]);
    for (std::size_t i = 0; i < picture.palette.size(); ++i) {
        // The error is taken against the 5-6-5 colour widened back to 8 bits, so it includes the
        // loss from that rounding too.
        const std::uint32_t p = PixelOf565(picture.palette[i]);
        red[i] = std::int32_t(p >> 16 & 0xFF), green[i] = std::int32_t(p >> 8 & 0xFF),
        blue[i] = std::int32_t(p & 0xFF);
    }

    // The stream runs bottom row first; the squared error is summed on the way, exactly: at
    // most 3 * 255^2 per pixel.
    std::vector<std::uint8_t> stream(static_cast<std::size_t>(kTilePixels));
    // Needs 64 bits: the worst case, 65536 * 195075, is about 1.28e10.
    std::int64_t squaredError = 0;
    for (std::size_t row = 0; row < std::size_t(kTileSize); ++row) {
        const std::size_t from = (std::size_t(kTileSize) - 1 - row) * kTileSize;
        std::int32_t rowError = 0;  // at most 256 * 3 * 255^2, below 2^26
        for (std::size_t col = 0; col < std::size_t(kTileSize); ++col) {
            const std::uint8_t entry = entryOf[picture.indices[from + col]];
            stream[row * kTileSize + col] = entry;
            const std::uint32_t p = pixels[from + col];
            const std::int32_t dr = red[entry] - std::int32_t(p >> 16 & 0xFF),
                               dg = green[entry] - std::int32_t(p >> 8 & 0xFF),
                               db = blue[entry] - std::int32_t(p & 0xFF);
            rowError += dr * dr + dg * dg + db * db;
        }
        squaredError += rowError;
    }
    EncodedTile out;
    out.squaredError = double(squaredError);

    const std::vector<std::uint8_t> packed = PackCodes(BuildCodes(stream));
    std::vector<std::uint8_t>& record = out.record;
    // The zero fill also supplies bytes 3 to 7, which nothing below writes.
    record.assign(std::size_t(kTileRecordHeaderBytes), 0);
    record[0] = 'B', record[1] = 'Q', record[2] = 'M';
    PutInt32(record, 8, edges.top);
    PutInt32(record, 12, edges.bottom);
    PutInt32(record, 16, edges.left);
    PutInt32(record, 20, edges.right);
    record[24] = std::uint8_t(picture.palette.size());
    record[25] = 0;
    for (std::uint16_t colour : picture.palette) {
        record.push_back(std::uint8_t(colour));
        record.push_back(std::uint8_t(colour >> 8));
    }
    record.insert(record.end(), packed.begin(), packed.end());
    return out;
}

double Psnr(double squaredError, double samples) {
    if (squaredError <= 0) return std::numeric_limits<double>::infinity();
    // `samples` counts components, three per pixel. A mean squared error of 1 gives about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * samples / squaredError);
}

}  // namespace mapwriter
