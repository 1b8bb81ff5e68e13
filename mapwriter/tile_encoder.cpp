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
    const auto u = std::uint32_t(value);
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(u >> (8 * i));
}

std::int32_t SquaredError(std::uint32_t a, std::uint32_t b) {
    std::int32_t sum = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const std::int32_t d =
            std::int32_t((a >> shift) & 0xFF) - std::int32_t((b >> shift) & 0xFF);
        sum += d * d;
    }
    return sum;
}

}  // namespace

EncodedTile EncodeTile(std::span<const std::uint32_t> pixels, const TileEdges& edges,
                       const QuantiseOptions& options) {
    if (pixels.size() != std::size_t(kTilePixels))
        throw std::invalid_argument("EncodeTile: not a 256 x 256 tile");
    QuantisedPicture picture = QuantisePicture(pixels, kTileSize, options);

    // The stream starts with the bottom row.
    std::vector<std::uint8_t> stream(static_cast<std::size_t>(kTilePixels));
    for (int i = 0; i < kTileSize; ++i)
        std::copy_n(picture.indices.begin() + std::ptrdiff_t(kTileSize - 1 - i) * kTileSize,
                    kTileSize, stream.begin() + std::ptrdiff_t(i) * kTileSize);

    // The last literal starts as entry 0, so the first pixel's colour goes there: its stretch
    // then needs no literal.
    const std::uint8_t first = stream[0];
    if (first != 0) {
        std::swap(picture.palette[0], picture.palette[first]);
        for (std::uint8_t& index : stream)
            index = index == first ? 0 : (index == 0 ? first : index);
    }

    EncodedTile out;
    std::uint32_t decoded[kMaxPaletteColours];
    for (std::size_t i = 0; i < picture.palette.size(); ++i)
        decoded[i] = PixelOf565(picture.palette[i]);
    std::int64_t squaredError = 0;  // exact: at most 3 * 255^2 per pixel
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const std::size_t row = std::size_t(kTileSize - 1) - i / kTileSize, col = i % kTileSize;
        squaredError += SquaredError(decoded[stream[i]], pixels[row * kTileSize + col]);
    }
    out.squaredError = double(squaredError);

    const std::vector<std::uint8_t> packed = PackCodes(BuildCodes(stream));
    std::vector<std::uint8_t>& record = out.record;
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
    return 10.0 * std::log10(255.0 * 255.0 * samples / squaredError);
}

}  // namespace mapwriter
