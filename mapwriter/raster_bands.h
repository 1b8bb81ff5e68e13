#pragma once
// The colour bands of a GDAL raster read as the planes of a tile, the same way on every path
// that copies input pixels: a pixel is without data only when every colour band says so (or
// the alpha band or mask they share does), as the warper judges it; and bands wider than a
// byte are scaled into bytes from one value range.
#include <gdal.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "mapwriter/codec.h"
#include "mapwriter/map_input.h"

namespace mapwriter {

// Whether any of `bands` holds integers wider than a byte or floats, which need a range to
// become bytes.
bool NeedsScaling(std::span<const GDALRasterBandH> bands);

// The range over all `bands` from approximate statistics (overviews or a sample of blocks,
// so memory stays bounded); values without data, and values that are not finite, do not
// count. nullopt and the reason when no band has a value with data.
std::optional<ValueRange> RangeOfBands(std::span<const GDALRasterBandH> bands, std::string& error);

// Values into bytes: linearly from `range` to 0-255, rounded and clamped; NaN becomes 0. In
// double, which holds every 32-bit integer and every value of a wider float band.
void ScaleToBytes(std::span<const double> values, const ValueRange& range, std::span<std::uint8_t> bytes);

// Reads the window (x, y, w, h) of `colours` into `planes`: one plane per colour band, then
// the coverage plane, each an equal share of `planes` with rows `stride` bytes apart (a tile's
// or a block's), the window's first pixel at `at`. Values are scaled by `range` when given,
// else read as bytes; coverage is the largest mask value of the bands. Throws
// std::runtime_error when GDAL cannot read them.
void ReadTileWindow(std::span<const GDALRasterBandH> colours, const std::optional<ValueRange>& range, int x, int y,
                    int w, int h, std::span<std::uint8_t> planes, std::size_t at, std::size_t stride = kTileSide);

}  // namespace mapwriter
