/*
 * Resamples a picture placed on the globe into single map tiles. CheckPlacement vets the bounds,
 * whose strict order keeps the divisions in PictureX and PictureY away from zero. Render maps the
 * tile's pixel edges to picture coordinates, has TapsFor turn each interval into a first pixel and
 * weights, and applies these across and then down. Working by axis is possible because a map
 * column fixes the longitude and a map row the latitude.
 */
#include "mapwriter/tile_renderer.h"

#include <algorithm>
#include <cmath>

namespace mapwriter {

// Returns an empty string when the placement is usable, otherwise the problem in words.
std::string CheckPlacement(const PicturePlacement& placement) {
    const MapBounds& b = placement.bounds;
    if (placement.projection == SourceProjection::Mercator) {
        if (std::string problem = CheckUserBounds(b); !problem.empty()) return "picture bounds: " + problem;
        return {};
    }
    // The finite tests are needed beside the range tests, since a NaN compares false with 90 and
    // would pass.
    if (!std::isfinite(b.top) || !std::isfinite(b.bottom) || std::abs(b.top) > 90 || std::abs(b.bottom) > 90)
        return "picture bounds: latitudes must lie within -90 and 90 degrees";
    if (!std::isfinite(b.left) || !std::isfinite(b.right)) return "picture bounds: longitudes must be numbers";
    if (b.top <= b.bottom) return "picture bounds: the top latitude must lie north of the bottom latitude";
    // A picture across the antimeridian cannot be given as 170 to -170, because left must be the
    // smaller number.
    if (b.left >= b.right) return "picture bounds: the left longitude must lie west of the right longitude";
    return {};
}

TileRenderer::TileRenderer(const Picture& picture, const PicturePlacement& placement, const TMapGeometry& map)
    : picture_(picture), placement_(placement), map_(map) {
    // The Mercator edges are computed once here, as PictureY needs them on every call. For plate
    // carrée they are not used.
    if (placement.projection == SourceProjection::Mercator) {
        mercatorTop_ = MercatorY(placement.bounds.top);
        mercatorBottom_ = MercatorY(placement.bounds.bottom);
    }
}

// Gives a position in picture pixels, 0 at the left edge and the width at the right one. It is not
// clamped, so map columns beside the picture give values outside that range.
double TileRenderer::PictureX(std::int32_t mapX) const {
    const double lon = PixelToGeo(map_, {mapX, 0}).Lon;
    const MapBounds& b = placement_.bounds;
    return (lon - b.left) / (b.right - b.left) * picture_.width;
}

double TileRenderer::PictureY(std::int32_t mapY) const {
    const double lat = PixelToGeo(map_, {0, mapY}).Lat;
    const MapBounds& b = placement_.bounds;
    if (placement_.projection == SourceProjection::PlateCarree)
        return (b.top - lat) / (b.top - b.bottom) * picture_.height;
    // Rows of a Mercator picture are evenly spaced in projected y and not in latitude, so the
    // fraction is taken between projected values.
    return (mercatorTop_ - MercatorY(lat)) / (mercatorTop_ - mercatorBottom_) * picture_.height;
}

// `from` and `to` bound one map pixel in picture pixels along one axis. At least one weight always
// comes back, and the weights sum to 1 up to rounding.
TileRenderer::Taps TileRenderer::TapsFor(double from, double to, std::int32_t size) {
    Taps taps;
    if (to - from >= 1.0) {
        // Area average over the covered part of each picture pixel.
        const double a = std::clamp(from, 0.0, double(size)), b = std::clamp(to, 0.0, double(size));
        // The map pixel lies wholly outside the picture, so it repeats the nearest edge pixel.
        if (b <= a) {
            taps.first = a >= size ? size - 1 : 0;
            taps.weights = {1.0f};
            return taps;
        }
        const auto first = std::int32_t(std::floor(a));
        // Pixel k covers k to k + 1, so an end exactly at 4.0 stops at pixel 3 and adds no zero
        // weight.
        const auto last = std::min(size - 1, std::int32_t(std::ceil(b)) - 1);
        taps.first = first;
        // Dividing by the clipped length keeps the edges from darkening. For 2.5 to 4.5, pixels 2,
        // 3 and 4 get 0.25, 0.5 and 0.25.
        for (std::int32_t k = first; k <= last; ++k)
            taps.weights.push_back(float((std::min(b, double(k + 1)) - std::max(a, double(k))) / (b - a)));
        return taps;
    }
    // Bilinear between the two pixel centres around the map pixel's centre.
    const double centre = (from + to) / 2 - 0.5;
    // Pixel k has its centre at k + 0.5, hence the half taken off above. For 2.0 to 2.5, centre is
    // 1.75, so pixels 1 and 2 get 0.25 and 0.75. k0 stays a double until the range tests have
    // passed, as a far-off position might not fit an int32.
    const double k0 = std::floor(centre);
    const auto t = float(centre - k0);
    if (k0 < 0 || size == 1) {
        taps.first = 0;
        taps.weights = {1.0f};
    } else if (k0 + 1 >= size) {
        taps.first = size - 1;
        taps.weights = {1.0f};
    } else {
        taps.first = std::int32_t(k0);
        taps.weights = {1.0f - t, t};
    }
    return taps;
}

void TileRenderer::Render(std::int32_t col, std::int32_t row, std::span<std::uint32_t> out) const {
    std::vector<Taps> colTaps(kTileSide), rowTaps(kTileSide);
    double left = PictureX(col * kTileSide), top = PictureY(row * kTileSide);
    for (int i = 0; i < kTileSide; ++i) {
        const double right = PictureX(col * kTileSide + i + 1), bottom = PictureY(row * kTileSide + i + 1);
        colTaps[std::size_t(i)] = TapsFor(left, right, picture_.width);
        rowTaps[std::size_t(i)] = TapsFor(top, bottom, picture_.height);
        // Neighbouring map pixels share an edge, so each edge is projected once and the intervals
        // leave no gap.
        left = right, top = bottom;
    }
    // Finds the span of picture rows that the vertical taps touch, so the horizontal pass can skip
    // the rest.
    std::int32_t firstRow = picture_.height, lastRow = -1;
    for (const Taps& taps : rowTaps) {
        firstRow = std::min(firstRow, taps.first);
        lastRow = std::max(lastRow, taps.first + std::int32_t(taps.weights.size()) - 1);
    }

    // Horizontal pass over the picture rows the tile needs, then the vertical one.
    const std::size_t rows = std::size_t(lastRow - firstRow + 1);
    // Holds three unrounded floats per tile column for each of those rows. Rounding waits until
    // after the vertical pass.
    std::vector<float> across(rows * kTileSide * 3);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint32_t* line = &picture_.pixels[(std::size_t(firstRow) + r) * std::size_t(picture_.width)];
        float* dst = &across[r * kTileSide * 3];
        for (std::size_t x = 0; x < std::size_t(kTileSide); ++x) {
            float red = 0, green = 0, blue = 0;
            const Taps& taps = colTaps[x];
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const std::uint32_t p = line[std::size_t(taps.first) + k];
                const float w = taps.weights[k];
                red += w * float((p >> 16) & 0xFF), green += w * float((p >> 8) & 0xFF), blue += w * float(p & 0xFF);
            }
            dst[3 * x] = red, dst[3 * x + 1] = green, dst[3 * x + 2] = blue;
        }
    }
    for (std::size_t y = 0; y < std::size_t(kTileSide); ++y) {
        const Taps& taps = rowTaps[y];
        for (std::size_t x = 0; x < std::size_t(kTileSide); ++x) {
            float sum[3] = {0, 0, 0};
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                // `across` begins at firstRow, so picture row numbers are made relative to it.
                const float* src = &across[(std::size_t(taps.first - firstRow) + k) * kTileSide * 3 + 3 * x];
                for (int c = 0; c < 3; ++c) sum[c] += taps.weights[k] * src[c];
            }
            std::uint32_t pixel = 0;
            // Red is shifted in first and ends up on top, giving 0x00RRGGBB. The clamp catches
            // weight sums that rounding pushes just past 1.
            for (int c = 0; c < 3; ++c) pixel = (pixel << 8) | std::uint32_t(std::clamp(std::lround(sum[c]), 0L, 255L));
            out[y * kTileSide + x] = pixel;
        }
    }
}

}  // namespace mapwriter
