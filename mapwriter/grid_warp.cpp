#include "mapwriter/grid_warp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mapwriter {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

}  // namespace

std::optional<GridWarp::Axis> GridWarp::TapsOf(std::span<const double> edges,
                                               std::span<const double> centres,
                                               std::int32_t size, GridFilter filter) {
    const double maxSpan = filter == GridFilter::Bilinear ? kBilinearMaxSpan : kAreaMaxSpan;
    const std::size_t n = centres.size();
    Axis axis;
    axis.first.assign(n, 0), axis.count.assign(n, 0), axis.at.assign(n, 0);
    axis.low = size, axis.high = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = edges[i], b = edges[i + 1], centre = centres[i];
        if (!(std::abs(b - a) <= maxSpan)) return std::nullopt;
        if (!(centre >= 0 && centre < size)) continue;
        axis.at[i] = std::int32_t(axis.weights.size());
        if (filter == GridFilter::Bilinear) {
            // Between the centres of the pixels around; at the grid's edge, the pixel there.
            const double k0 = std::floor(centre - 0.5);
            const auto t = float(centre - 0.5 - k0);
            if (k0 < 0) {
                axis.first[i] = 0, axis.weights.push_back(1);
            } else if (k0 + 1 >= size) {
                axis.first[i] = size - 1, axis.weights.push_back(1);
            } else {
                axis.first[i] = std::int32_t(k0);
                axis.weights.push_back(1 - t), axis.weights.push_back(t);
            }
        } else {
            const double from = std::clamp(std::min(a, b), 0.0, double(size)),
                         to = std::clamp(std::max(a, b), 0.0, double(size));
            const auto first = std::int32_t(std::floor(from));
            const auto last = std::max(first, std::min(size - 1, std::int32_t(std::ceil(to)) - 1));
            axis.first[i] = first;
            for (std::int32_t k = first; k <= last; ++k)
                axis.weights.push_back(
                    float((std::min(to, double(k + 1)) - std::max(from, double(k))) / (to - from)));
        }
        axis.count[i] = std::int32_t(axis.weights.size()) - axis.at[i];
        axis.low = std::min(axis.low, axis.first[i]);
        axis.high = std::max(axis.high, axis.first[i] + axis.count[i] - 1);
    }
    return axis;
}

bool GridWarp::Fits(const LatLonGrid& grid, const TMapGeometry& map, GridFilter filter) {
    if (map.MapLeft < -180 || map.MapRight > 180) return false;
    const double maxSpan = filter == GridFilter::Bilinear ? kBilinearMaxSpan : kAreaMaxSpan;
    const double across = (map.MapRight - map.MapLeft) / (double(map.TileCols) * kTileSize);
    // A Mercator row spans the most latitude where the map comes nearest the equator.
    const double rowHeight =
        (MercatorY(map.MapTop) - MercatorY(map.MapBottom)) / (double(map.TileRows) * kTileSize);
    const double nearest = std::clamp(0.0, map.MapBottom, map.MapTop);
    const double down = rowHeight * std::cos(nearest * kRadiansPerDegree) * kDegreesPerRadian;
    return across / grid.lonStep <= maxSpan && down / grid.latStep <= maxSpan;
}

std::optional<GridWarp> GridWarp::Plan(const LatLonGrid& grid, const TMapGeometry& map,
                                       const TileBlock& block, GridFilter filter) {
    if (map.MapLeft < -180 || map.MapRight > 180) return std::nullopt;
    // The map's Mercator plane in metres, as a warper between the two coordinate systems sees it.
    const double left = kEarthRadius * map.MapLeft * kRadiansPerDegree;
    const double right = kEarthRadius * map.MapRight * kRadiansPerDegree;
    const double top = kEarthRadius * MercatorY(map.MapTop);
    const double bottom = kEarthRadius * MercatorY(map.MapBottom);
    const double width = (right - left) / (double(map.TileCols) * kTileSize);
    const double height = (top - bottom) / (double(map.TileRows) * kTileSize);
    const double x0 = left + width * double(block.firstCol) * kTileSize;
    const double y0 = top - height * double(block.firstRow) * kTileSize;

    const auto column = [&](double x) {
        return ((x0 + x * width) / kEarthRadius * kDegreesPerRadian - grid.west) / grid.lonStep;
    };
    const auto row = [&](double y) {
        const double lat = std::atan(std::sinh((y0 - y * height) / kEarthRadius));
        return (grid.north - lat * kDegreesPerRadian) / grid.latStep;
    };
    const auto axis = [&](std::int32_t pixels, const auto& position, std::int32_t size) {
        std::vector<double> edges(std::size_t(pixels) + 1), centres(static_cast<std::size_t>(pixels));
        for (std::int32_t i = 0; i <= pixels; ++i) edges[std::size_t(i)] = position(double(i));
        for (std::int32_t i = 0; i < pixels; ++i)
            centres[std::size_t(i)] = position(double(i) + 0.5);
        return TapsOf(edges, centres, size, filter);
    };
    std::optional<Axis> columns = axis(block.Width(), column, grid.width);
    if (!columns) return std::nullopt;
    std::optional<Axis> rows = axis(block.rows * kTileSize, row, grid.height);
    if (!rows) return std::nullopt;

    GridWarp warp;
    warp.columns_ = std::move(*columns), warp.rows_ = std::move(*rows);
    if (warp.columns_.low <= warp.columns_.high && warp.rows_.low <= warp.rows_.high) {
        warp.windowX_ = warp.columns_.low, warp.windowY_ = warp.rows_.low;
        warp.windowWidth_ = warp.columns_.high - warp.columns_.low + 1;
        warp.windowHeight_ = warp.rows_.high - warp.rows_.low + 1;
    }
    return warp;
}

void GridWarp::Apply(std::span<const std::uint8_t> planes, int colourBands,
                     std::span<std::uint32_t> rgba, std::size_t stride) const {
    if (windowWidth_ == 0) return;
    const std::size_t width = columns_.first.size(), bands = std::size_t(colourBands);
    const std::size_t windowWidth = std::size_t(windowWidth_),
                      plane = windowWidth * std::size_t(windowHeight_);
    // Each window row resampled across, once, as the first map row that reads it comes.
    std::vector<float> across(std::size_t(windowHeight_) * bands * width);
    std::int32_t ready = 0;
    const auto prepare = [&](std::int32_t upTo) {
        for (; ready <= upTo; ++ready)
            for (std::size_t b = 0; b < bands; ++b) {
                const std::uint8_t* line =
                    &planes[b * plane + std::size_t(ready) * windowWidth] - windowX_;
                float* out = &across[(std::size_t(ready) * bands + b) * width];
                for (std::size_t x = 0; x < width; ++x) {
                    const float* w = &columns_.weights[std::size_t(columns_.at[x])];
                    const std::uint8_t* p = line + columns_.first[x];
                    float sum = 0;
                    for (std::int32_t k = 0; k < columns_.count[x]; ++k) sum += w[k] * float(p[k]);
                    out[x] = sum;
                }
            }
    };
    std::vector<float> sums(bands * width);
    for (std::size_t y = 0; y < rows_.first.size(); ++y) {
        const std::int32_t count = rows_.count[y];
        if (count == 0) continue;
        const std::int32_t first = rows_.first[y] - windowY_;
        prepare(first + count - 1);
        const float* w = &rows_.weights[std::size_t(rows_.at[y])];
        for (std::size_t b = 0; b < bands; ++b) {
            float* sum = &sums[b * width];
            const float* in = &across[(std::size_t(first) * bands + b) * width];
            for (std::size_t x = 0; x < width; ++x) sum[x] = w[0] * in[x];
            for (std::int32_t k = 1; k < count; ++k) {
                in += bands * width;
                for (std::size_t x = 0; x < width; ++x) sum[x] += w[k] * in[x];
            }
        }
        const auto byte = [](float v) { return std::uint32_t(std::clamp(v, 0.0f, 255.0f) + 0.5f); };
        const float* red = sums.data();
        const float* green = bands == 3 ? red + width : red;
        const float* blue = bands == 3 ? red + 2 * width : red;
        std::uint32_t* line = &rgba[y * stride];
        for (std::size_t x = 0; x < width; ++x)
            if (columns_.count[x] > 0)
                line[x] = 0xFFu << kAlphaShift | byte(red[x]) << 16 | byte(green[x]) << 8 |
                          byte(blue[x]);
    }
}

}  // namespace mapwriter
