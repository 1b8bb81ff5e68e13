/*
 * Works out how many tiles map levels get across and down, and which coordinates their edges
 * carry. For a pyramid, the grid of the lowest level is rounded first and then doubled from level
 * to level, so that each tile splits into exactly four on the next level up. For a single level at
 * the input's resolution, the pixel size is rounded up to whole tiles and the right and bottom
 * edges move outwards to match. Failures come back as text, in the plan or through the error
 * argument, beside an empty result.
 */
#include "mapwriter/pyramid_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace mapwriter {
namespace {

// Rows per column of square Mercator pixels over the bounds.
double MercatorAspect(const MapBounds& b) {
    // The longitude span is turned into radians, the unit of Mercator y, so that the quotient is a
    // plain ratio. The bounds must have some width.
    return (MercatorY(b.top) - MercatorY(b.bottom)) / ((b.right - b.left) * std::numbers::pi / 180.0);
}

}  // namespace

PyramidPlan PlanPyramid(std::int32_t pictureWidth, const PicturePlacement& placement, const MapBounds& map,
                        int firstLevel, int lastLevel) {
    const MapBounds& picture = placement.bounds;
    // Ten degrees over 5000 pixels give 0.002 degrees per pixel, so a map four degrees wide counts
    // as 2000 pixels across.
    return PlanPyramid((picture.right - picture.left) / pictureWidth, map, firstLevel, lastLevel);
}

PyramidPlan PlanPyramid(double degreesPerPixel, const MapBounds& map, int firstLevel, int lastLevel) {
    PyramidPlan plan;
    if (firstLevel < kFirstPyramidLevel || lastLevel > kLastPyramidLevel || firstLevel > lastLevel) {
        plan.error = "levels must be A-B with 1 <= A <= B <= 19";
        return plan;
    }
    const double pixelsAcross = (map.right - map.left) / degreesPerPixel;
    const double steps = std::ldexp(1.0, lastLevel - firstLevel);
    // Rounding happens at the lowest level, so the top may differ from the picture by some tiles.
    // For levels 3 to 5 steps is 4: a picture 22 tiles across gives 5.5, rounded to 6 columns, and
    // so 24 at level 5.
    const double cols = std::max(1.0, std::round(pixelsAcross / (kTileSide * steps)));
    const double aspect = MercatorAspect(map);
    const double rows = std::max(1.0, std::round(cols * aspect));
    for (int level = firstLevel; level <= lastLevel; ++level) {
        const double scale = std::ldexp(1.0, level - firstLevel);
        const double levelCols = cols * scale, levelRows = rows * scale;
        // Each tile takes four bytes of the table. The product is formed in double and tested
        // before the sizes are narrowed to 32 bits.
        if (levelCols * levelRows * 4 > double(kMaxTableBytes)) {
            plan.error = "level " + std::to_string(level) + " would need " + std::to_string(std::int64_t(levelCols)) +
                         " x " + std::to_string(std::int64_t(levelRows)) + " tiles, more than the " +
                         std::to_string(kMaxTableBytes / 4) + " a map level file can index";
            plan.levels.clear();
            return plan;
        }
        plan.levels.push_back({level, std::int32_t(levelCols), std::int32_t(levelRows)});
    }
    return plan;
}

std::int64_t TilesMeeting(const TMapGeometry& map, const MapBounds& extent) {
    // Counts the intervals that overlap low to high. The strict comparisons leave out a tile that
    // only touches the extent, and ordering each pair of edges lets the same code serve latitudes,
    // which fall as rows grow.
    const auto count = [](std::int32_t tiles, auto edge, double low, double high) {
        std::int64_t meeting = 0;
        for (std::int32_t i = 0; i < tiles; ++i) {
            const double a = edge(i), b = edge(i + 1);
            meeting += std::max(a, b) > low && std::min(a, b) < high;
        }
        return meeting;
    };
    const std::int64_t cols = count(
        map.TileCols,
        [&](std::int32_t c) {
            return PixelToGeo(map, {c * kTileSide, 0}).Lon;
        },
        extent.left, extent.right);
    const std::int64_t rows = count(
        map.TileRows,
        [&](std::int32_t r) {
            return PixelToGeo(map, {0, r * kTileSide}).Lat;
        },
        extent.bottom, extent.top);
    // Longitude depends on the column alone and latitude on the row alone, so the tiles that meet
    // the extent form a full rectangle.
    return cols * rows;
}

// The picture covers the bounds; padding it to whole tiles extends the map right and down
// at the picture's own scale, so every picture pixel keeps its coordinates.
std::optional<MapLevelHeader> PaddedHeader(const MapBounds& bounds, std::int32_t width, std::int32_t height,
                                           std::string& error) {
    MapLevelHeader header;
    // The sum is made in 64 bits because a width near the 32-bit limit would overflow when rounded
    // up.
    header.cols = std::int32_t((std::int64_t(width) + kTileSide - 1) / kTileSide);
    header.rows = std::int32_t((std::int64_t(height) + kTileSide - 1) / kTileSide);
    // A picture 1.25 tiles wide gets 2 columns and a scale of 1.6, so a span of 10 degrees becomes
    // 16.
    const long double widthScale = static_cast<long double>(header.cols) * kTileSide / width;
    const long double heightScale = static_cast<long double>(header.rows) * kTileSide / height;
    const long double right = bounds.left + (static_cast<long double>(bounds.right) - bounds.left) * widthScale;
    const long double yTop = MercatorY(bounds.top), yBottom = MercatorY(bounds.bottom);
    // The height is stretched in Mercator y, where pixel rows are evenly spaced; stretching
    // latitude itself would shift the picture's rows.
    const long double yPadded = yTop - (yTop - yBottom) * heightScale;
    const double bottom = LatitudeOfMercator(double(yPadded));
    const auto top = MicroDegrees(bounds.top), left = MicroDegrees(bounds.left);
    const auto paddedRight = MicroDegrees(double(right)), paddedBottom = MicroDegrees(bottom);
    if (!paddedRight || !paddedBottom) {
        error =
            "the picture is too small for its bounds: padding it to whole tiles leaves the "
            "coordinate range";
        return std::nullopt;
    }
    header.top = *top, header.left = *left, header.right = *paddedRight, header.bottom = *paddedBottom;
    return header;
}

// The grid of a level at the input's own resolution, padded to whole tiles: a Mercator
// picture placed by the user keeps its own width and height, any other input gets square
// Mercator pixels at its resolution along a row.
std::optional<MapLevelHeader> OwnResolutionHeader(const MapBounds& bounds, const MapInput& input, std::string& error) {
    const auto placement = input.Placement();
    // Only the whole picture takes this path. Bounds that differ in any edge, such as a crop, go
    // through the resolution below.
    if (placement && placement->projection == SourceProjection::Mercator && placement->bounds.top == bounds.top &&
        placement->bounds.bottom == bounds.bottom && placement->bounds.left == bounds.left &&
        placement->bounds.right == bounds.right)
        return PaddedHeader(bounds, input.Width(), input.Height(), error);
    const double across = (bounds.right - bounds.left) / input.DegreesPerPixel();
    const double down = across * MercatorAspect(bounds);
    // Written as a negation so that NaN is refused too. Below 1e9 both sizes fit the 32-bit
    // integers they are rounded to.
    if (!(across < 1e9 && down < 1e9)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "at the input's resolution the map is %.0f x %.0f pixels, whose tile table would pass the %lld "
                      "bytes a reader accepts",
                      across, down, static_cast<long long>(kMaxTableBytes));
        error = text;
        return std::nullopt;
    }
    // At least one pixel each way, since the padding divides by both sizes.
    return PaddedHeader(bounds, std::max<std::int32_t>(1, std::int32_t(std::lround(across))),
                        std::max<std::int32_t>(1, std::int32_t(std::lround(down))), error);
}

}  // namespace mapwriter
