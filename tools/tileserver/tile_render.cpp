#include "tools/tileserver/tile_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "mapwriter/level_reduce.h"

namespace tileserver {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr std::uint32_t kOpaque = 0xFF000000u;

// Level pixels per output pixel at zoom z. With level pixels 0.125 zoom-0 pixels wide, zoom 2
// gives 1 / (0.125 * 4) = 2; each further zoom halves it.
double ScaleAt(double zoom0PerPixel, int z) {
    return 1.0 / (zoom0PerPixel * std::ldexp(1.0, z));
}

// Whether level pixels per output pixel reach 1 on both axes, within the coincidence over the
// whole level.
bool AtLeastAsFine(const LevelPlacement& level, int z) {
    // Dividing the tolerance by the level's size keeps the error summed over the whole level
    // within kCoincidence, so rounding in the bounds does not disqualify a level that matches the
    // zoom exactly.
    return ScaleAt(level.pixelX, z) >= 1.0 - kCoincidence / double(level.width) &&
           ScaleAt(level.pixelY, z) >= 1.0 - kCoincidence / double(level.height);
}

// Whether the axis is `factor` level pixels per output pixel on whole pixels, to within the
// coincidence anywhere over the level.
bool OnGrid(const Axis& axis, double factor, std::int64_t levelPixels) {
    // The error per output pixel times the number of output pixels across the level. For factor 1,
    // scale 1.0000001 and 25600 level pixels the drift is about 0.00256; an offset 0.005 from a
    // whole number brings it to 0.00756, still within 0.01.
    const double drift = std::fabs(axis.scale - factor) * double(levelPixels) / axis.scale;
    return drift + std::fabs(axis.offset - std::round(axis.offset)) <= kCoincidence;
}

// Calls f(col, row, pixels) for every level tile that meets the window [x0, x1) x [y0, y1) of
// level pixels (already clipped to the level), the pixels 0xAARRGGBB or all 0 without picture.
template <class F>
void ForEachTile(const TileFetch& fetch, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1,
                 std::vector<std::uint32_t>& scratch, F&& f) {
    // One buffer serves all tiles in turn, so f must use the pixels before it returns.
    scratch.resize(kTilePixels);
    // The division finds the tile holding the first pixel only because the window is clipped to
    // start at 0 or later. A window from 200 to 600 visits tiles 0, 1 and 2.
    for (std::int64_t row = y0 / kTileSide; row * kTileSide < y1; ++row)
        for (std::int64_t col = x0 / kTileSide; col * kTileSide < x1; ++col) {
            if (fetch(std::int32_t(col), std::int32_t(row), scratch))
                for (std::uint32_t& p : scratch) p |= kOpaque;
            else
                std::fill(scratch.begin(), scratch.end(), 0u);
            f(col, row, scratch);
        }
}

// Copies the window [x0, x0 + width) x [y0, y0 + height) of the level into `window` (lines of
// `width` pixels), transparent where the level does not reach.
void FillWindow(const TileFetch& fetch, const LevelPlacement& level, std::int64_t x0, std::int64_t y0,
                std::int64_t width, std::int64_t height, std::span<std::uint32_t> window) {
    // Cleared first, since the early return and the parts beyond the level write nothing.
    std::fill(window.begin(), window.end(), 0u);
    // The clipped window decides what is read, while x0 and y0 still decide where it lands: with
    // x0 = -100, level column 0 goes to window column 100.
    const std::int64_t cx0 = std::max<std::int64_t>(x0, 0), cy0 = std::max<std::int64_t>(y0, 0);
    const std::int64_t cx1 = std::min(x0 + width, level.width);
    const std::int64_t cy1 = std::min(y0 + height, level.height);
    if (cx0 >= cx1 || cy0 >= cy1) return;
    std::vector<std::uint32_t> scratch;
    ForEachTile(fetch, cx0, cx1, cy0, cy1, scratch,
                [&](std::int64_t col, std::int64_t row, std::span<const std::uint32_t> tile) {
                    const std::int64_t tx = col * kTileSide, ty = row * kTileSide;
                    // The part of this tile inside the clipped window, in level pixels; it is
                    // turned into tile and window positions separately for the copy.
                    const std::int64_t ax = std::max(cx0, tx), bx = std::min(cx1, tx + kTileSide);
                    const std::int64_t ay = std::max(cy0, ty), by = std::min(cy1, ty + kTileSide);
                    for (std::int64_t y = ay; y < by; ++y)
                        std::copy_n(tile.begin() + (y - ty) * kTileSide + (ax - tx), bx - ax,
                                    window.begin() + (y - y0) * width + (ax - x0));
                });
}

// The taps of a tent of radius max(1, scale) for each output pixel, by level pixel, weights
// summing to 1 over the taps on the level. Where the level ends, the part of the output pixel
// it covers is its opacity: a pixel wholly inside is opaque though its tent reaches past the
// edge, one wholly outside transparent though its tent reaches in.
struct Taps {
    std::vector<std::int64_t> first;  // level pixel of each output pixel's first tap
    std::vector<int> count;
    std::vector<float> weights;  // `width` per output pixel
    std::vector<float> cover;    // per output pixel, 0 to 1
    int width = 0;
    std::int64_t low = 0, high = 0;  // the level pixels read: [low, high)
};

Taps TentTaps(const Axis& axis, std::int64_t levelPixels) {
    const double radius = std::max(1.0, axis.scale);
    Taps taps;
    taps.width = int(std::ceil(2 * radius)) + 1;
    taps.first.resize(kTileSide);
    taps.count.resize(kTileSide);
    taps.weights.assign(std::size_t(kTileSide) * taps.width, 0.0f);
    taps.cover.resize(kTileSide);
    taps.low = levelPixels, taps.high = 0;
    std::vector<double> w(taps.width);
    for (int i = 0; i < kTileSide; ++i) {
        const double start = axis.offset + axis.scale * i, end = start + axis.scale;
        const double covered = std::min(end, double(levelPixels)) - std::max(start, 0.0);
        const double centre = start + axis.scale * 0.5;
        const auto k0 = std::int64_t(std::ceil(centre - radius - 0.5));
        const std::int64_t a = std::max<std::int64_t>(k0, 0);
        const std::int64_t b = std::min<std::int64_t>(k0 + taps.width, levelPixels);
        double total = 0;
        for (int t = 0; t < taps.width; ++t) {
            w[t] = std::max(0.0, 1.0 - std::fabs(double(k0 + t) + 0.5 - centre) / radius);
            if (k0 + t >= a && k0 + t < b) total += w[t];
        }
        taps.first[i] = a;
        taps.count[i] = covered > 0 && total > 0 ? int(b - a) : 0;
        taps.cover[i] = taps.count[i] > 0 ? float(std::min(1.0, covered / axis.scale)) : 0.0f;
        for (int t = 0; t < taps.count[i]; ++t)
            taps.weights[std::size_t(i) * taps.width + std::size_t(t)] = float(w[std::size_t(a + t - k0)] / total);
        if (taps.count[i] > 0) taps.low = std::min(taps.low, a), taps.high = std::max(taps.high, b);
    }
    return taps;
}

void RenderCopy(const XyzPlan& plan, const LevelPlacement& level, const TileFetch& fetch,
                std::span<std::uint32_t> out) {
    // The plan found the offset within kCoincidence of a whole number, so rounding recovers the
    // intended pixel.
    const auto x0 = std::int64_t(std::llround(plan.x.offset));
    const auto y0 = std::int64_t(std::llround(plan.y.offset));
    // The sign has to be tested as well, because -256 % 256 is also 0. An aligned tile inside the
    // level is fetched straight into `out`, without a window or scratch buffer.
    if (x0 % kTileSide == 0 && y0 % kTileSide == 0 && x0 >= 0 && y0 >= 0 && x0 + kTileSide <= level.width &&
        y0 + kTileSide <= level.height) {
        // One level tile as it is.
        if (fetch(std::int32_t(x0 / kTileSide), std::int32_t(y0 / kTileSide), out))
            for (std::uint32_t& p : out) p |= kOpaque;
        else
            std::fill(out.begin(), out.end(), 0u);
        return;
    }
    FillWindow(fetch, level, x0, y0, kTileSide, kTileSide, out);
}

void RenderHalve(const XyzPlan& plan, const LevelPlacement& level, const TileFetch& fetch,
                 std::span<std::uint32_t> out) {
    const auto x0 = std::int64_t(std::llround(plan.x.offset));
    const auto y0 = std::int64_t(std::llround(plan.y.offset));
    // The two level rows above the tile, as the pyramid's reduction reads them.
    mapwriter::LevelRow upper, lower;
    upper.cols = lower.cols = 2;
    // The tile covers 512 x 512 level pixels; each of the two rows holds the 512 x 256 pixels of
    // two tiles side by side.
    constexpr std::size_t kHalf = std::size_t(2 * kTileSide) * kTileSide;
    upper.rgba.resize(kHalf);
    lower.rgba.resize(kHalf);
    // FillWindow allows any whole offset, so the source need not start on a level tile's edge, and
    // whatever lies beyond the level goes into the average as zero pixels.
    FillWindow(fetch, level, x0, y0, 2 * kTileSide, kTileSide, upper.rgba);
    FillWindow(fetch, level, x0, y0 + kTileSide, 2 * kTileSide, kTileSide, lower.rgba);
    mapwriter::RowsAbove above;
    above.upper = &upper;
    above.lower = &lower;
    mapwriter::ReduceRow(mapwriter::Resampling::Average, above, 0, 1, out, kTileSide);
}

// Colours arrive as sums of weight * alpha * value with alpha from 0 to 1, so dividing by `a`
// brings them back to 0..255: r = 100 with a = 0.5 gives red 200 and alpha 128. The clamps absorb
// float rounding. An alpha that rounds to 0 makes the whole pixel 0, as for pixels without
// picture.
std::uint32_t Unpremultiply(float r, float g, float b, float a) {
    if (a <= 0.0f) return 0;
    const auto channel = [a](float v) { return std::uint32_t(std::clamp(std::lround(v / a), 0l, 255l)); };
    const auto alpha = std::uint32_t(std::clamp(std::lround(a * 255.0f), 0l, 255l));
    if (alpha == 0) return 0;
    return alpha << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

RenderOutcome RenderTent(const XyzPlan& plan, const LevelPlacement& level, const TileFetch& fetch,
                         std::span<std::uint32_t> out) {
    const Taps columns = TentTaps(plan.x, level.width), rows = TentTaps(plan.y, level.height);
    if (columns.high <= columns.low || rows.high <= rows.low) return RenderOutcome::OutsideMap;
    const std::int64_t tilesAcross = (columns.high - 1) / kTileSide - columns.low / kTileSide + 1;
    const std::int64_t tilesDown = (rows.high - 1) / kTileSide - rows.low / kTileSide + 1;
    if (tilesAcross * tilesDown > kMaxSourceTiles) return RenderOutcome::TooManyTiles;

    // One row of level tiles at a time, so that memory follows the tile and not the window:
    // its lines across to kTileSide premultiplied pixels, then added into the output rows whose
    // taps they are.
    // The buffers are the thread's, kept from tile to tile: made anew, their pages would be
    // mapped and zeroed again for every tile.
    const std::int64_t width = columns.high - columns.low;
    thread_local std::vector<std::uint32_t> band;
    thread_local std::vector<float> across, sums;
    band.resize(std::size_t(width) * kTileSide);
    across.resize(std::size_t(kTileSide) * kTileSide * 4);
    sums.assign(std::size_t(kTilePixels) * 4, 0.0f);
    for (std::int64_t top = rows.low; top < rows.high; top = (top / kTileSide + 1) * kTileSide) {
        const std::int64_t bottom = std::min(rows.high, (top / kTileSide + 1) * kTileSide);
        FillWindow(fetch, level, columns.low, top, width, bottom - top, band);
        for (std::int64_t y = 0; y < bottom - top; ++y) {
            const std::uint32_t* line = band.data() + y * width;
            float* dst = across.data() + std::size_t(y) * kTileSide * 4;
            for (int i = 0; i < kTileSide; ++i) {
                float r = 0, g = 0, b = 0, a = 0;
                const float* w = columns.weights.data() + std::size_t(i) * columns.width;
                const std::uint32_t* src = line + (columns.first[i] - columns.low);
                for (int t = 0; t < columns.count[i]; ++t) {
                    const std::uint32_t p = src[t];
                    const float wa = w[t] * float(p >> 24) * (1.0f / 255.0f);
                    r += wa * float((p >> 16) & 0xFF), g += wa * float((p >> 8) & 0xFF);
                    b += wa * float(p & 0xFF), a += wa;
                }
                dst[4 * i] = r, dst[4 * i + 1] = g, dst[4 * i + 2] = b, dst[4 * i + 3] = a;
            }
        }
        for (int j = 0; j < kTileSide; ++j) {
            const std::int64_t first = std::max(rows.first[j], top);
            const std::int64_t end = std::min(rows.first[j] + rows.count[j], bottom);
            const float* w = rows.weights.data() + std::size_t(j) * rows.width;
            float* sum = sums.data() + std::size_t(j) * kTileSide * 4;
            for (std::int64_t k = first; k < end; ++k) {
                const float weight = w[k - rows.first[j]];
                const float* src = across.data() + std::size_t(k - top) * kTileSide * 4;
                for (int c = 0; c < kTileSide * 4; ++c) sum[c] += weight * src[c];
            }
        }
    }
    for (int j = 0; j < kTileSide; ++j)
        for (int i = 0; i < kTileSide; ++i) {
            const float* sum = sums.data() + (std::size_t(j) * kTileSide + i) * 4;
            const float cover = rows.cover[j] * columns.cover[i];
            out[std::size_t(j) * kTileSide + i] =
                Unpremultiply(sum[0] * cover, sum[1] * cover, sum[2] * cover, sum[3] * cover);
        }
    return RenderOutcome::Drawn;
}

}  // namespace

LevelPlacement PlaceLevel(const TMapGeometry& map) {
    // The level's geotransform in Web Mercator metres, on the zoom-0 grid of 256 pixels.
    const std::array<double, 6> gt = LevelGeoTransform(map);
    constexpr double kHalfWorld = kPi * kEarthRadius;
    constexpr double kPixelsPerMetre = kTileSide / (2 * kHalfWorld);
    LevelPlacement level;
    level.width = std::int64_t(map.TileCols) * kTileSide;
    level.height = std::int64_t(map.TileRows) * kTileSide;
    // Mercator metres have their origin in the middle of the world and the grid at its left edge,
    // so x = 0 metres lands on zoom-0 pixel 128.
    level.left = (gt[0] + kHalfWorld) * kPixelsPerMetre;
    level.pixelX = gt[1] * kPixelsPerMetre;
    // Northing grows upwards and grid rows downwards, hence the subtraction here and the changed
    // sign of the row step below.
    level.top = (kHalfWorld - gt[3]) * kPixelsPerMetre;
    level.pixelY = -gt[5] * kPixelsPerMetre;
    return level;
}

int MaxZoom(std::span<const LevelPlacement> levels) {
    int best = -1;
    // The inner loop stops above the best zoom so far, so a level can only raise the result; with
    // no levels it stays -1.
    for (const LevelPlacement& level : levels)
        for (int z = kMaxZoomLevel; z > best; --z)
            if (AtLeastAsFine(level, z)) {
                best = z;
                break;
            }
    return best;
}

std::optional<std::size_t> LevelForZoom(std::span<const LevelPlacement> levels, int z) {
    std::optional<std::size_t> chosen;
    double bestScale = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const LevelPlacement& level = levels[i];
        if (!AtLeastAsFine(level, z)) continue;
        const double scale = std::max(ScaleAt(level.pixelX, z), ScaleAt(level.pixelY, z));
        if (chosen && scale >= bestScale) continue;
        bestScale = scale;
        chosen = i;
    }
    return chosen;
}

int MinZoom(std::span<const LevelPlacement> levels) {
    const int finest = MaxZoom(levels);
    for (int z = 0; z < finest; ++z) {
        const std::optional<std::size_t> chosen = LevelForZoom(levels, z);
        if (!chosen) continue;
        const LevelPlacement& level = levels[*chosen];
        // The most level tiles the taps of one tile's row or column can meet: they span at most
        // 255 scale + 2 radius + 3 pixels (TentTaps), and no more tiles than the level has.
        const auto tilesAcross = [z](double zoom0PerPixel, std::int64_t pixels) {
            const double scale = ScaleAt(zoom0PerPixel, z);
            const double span = 255 * scale + 2 * std::max(1.0, scale) + 3;
            return std::min(std::int64_t(std::ceil(span / kTileSide)) + 1, pixels / kTileSide);
        };
        if (tilesAcross(level.pixelX, level.width) * tilesAcross(level.pixelY, level.height) <= kMaxSourceTiles)
            return z;
    }
    return finest;
}

std::optional<XyzPlan> PlanXyzTile(std::span<const LevelPlacement> levels, int z, std::int64_t x, std::int64_t y) {
    const std::optional<std::size_t> chosen = LevelForZoom(levels, z);
    if (!chosen) return std::nullopt;
    const LevelPlacement& level = levels[*chosen];
    const double zoomPixels = std::ldexp(1.0, -z);  // zoom-0 pixels per output pixel
    std::optional<XyzPlan> plan = XyzPlan{};
    plan->level = *chosen;
    plan->x = {ScaleAt(level.pixelX, z), (double(x) * kTileSide * zoomPixels - level.left) / level.pixelX};
    plan->y = {ScaleAt(level.pixelY, z), (double(y) * kTileSide * zoomPixels - level.top) / level.pixelY};
    // A tile that only touches the level (to within the coincidence, as rounding leaves it) is
    // outside it.
    const auto outside = [](const Axis& axis, std::int64_t pixels) {
        return axis.offset + axis.scale * kTileSide <= kCoincidence || axis.offset >= double(pixels) - kCoincidence;
    };
    if (outside(plan->x, level.width) || outside(plan->y, level.height)) return std::nullopt;
    if (OnGrid(plan->x, 1, level.width) && OnGrid(plan->y, 1, level.height))
        plan->kind = Resample::Copy;
    else if (OnGrid(plan->x, 2, level.width) && OnGrid(plan->y, 2, level.height))
        plan->kind = Resample::Halve;
    return plan;
}

RenderOutcome RenderXyzTile(const XyzPlan& plan, const LevelPlacement& level, const TileFetch& fetch,
                            std::span<std::uint32_t> out) {
    // `level` must be the placement that plan.level indexes. Copy and Halve read a small fixed
    // area and report Drawn even if the result is wholly transparent; only the tent can refuse a
    // tile.
    switch (plan.kind) {
        case Resample::Copy:
            RenderCopy(plan, level, fetch, out);
            return RenderOutcome::Drawn;
        case Resample::Halve:
            RenderHalve(plan, level, fetch, out);
            return RenderOutcome::Drawn;
        case Resample::Tent:
            break;
    }
    return RenderTent(plan, level, fetch, out);
}

}  // namespace tileserver
