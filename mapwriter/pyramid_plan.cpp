#include "mapwriter/pyramid_plan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mapwriter {

PyramidPlan PlanPyramid(std::int32_t pictureWidth, const PicturePlacement& placement, const MapBounds& map,
                        int firstLevel, int lastLevel) {
    const MapBounds& picture = placement.bounds;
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
    const double cols = std::max(1.0, std::round(pixelsAcross / (kTileSide * steps)));
    const double aspect =
        (MercatorY(map.top) - MercatorY(map.bottom)) / ((map.right - map.left) * std::numbers::pi / 180.0);
    const double rows = std::max(1.0, std::round(cols * aspect));
    for (int level = firstLevel; level <= lastLevel; ++level) {
        const double scale = std::ldexp(1.0, level - firstLevel);
        const double levelCols = cols * scale, levelRows = rows * scale;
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
    return cols * rows;
}

}  // namespace mapwriter
