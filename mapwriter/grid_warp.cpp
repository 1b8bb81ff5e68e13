#include "mapwriter/grid_warp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mapwriter/warp_loops.h"

namespace mapwriter {

std::array<double, 6> TileGeoTransform(const TMapGeometry& map, std::int32_t col, std::int32_t row) {
    const std::array<double, 6> level = LevelGeoTransform(map);
    // Moving by whole tiles changes only the origin; the pixel size is the level's own.
    return {level[0] + level[1] * double(col) * kTileSide, level[1], 0,
            level[3] + level[5] * double(row) * kTileSide, 0,        level[5]};
}

namespace {

// The share of a map pixel that a tap must have to be read: less could not move a colour by
// a thousandth of a level.
constexpr double kNegligibleShare = 1e-6;

// A span of at most kAreaMaxSpan grid pixels touches at most this many, the most taps a map
// pixel reads along an axis.
constexpr std::size_t kMostTaps = RowTaps::kMost;
static_assert(int(GridWarp::kAreaMaxSpan) + 2 <= RowTaps::kMost);

}  // namespace

std::optional<GridWarp::Axis> GridWarp::TapsOf(std::span<const double> edges, std::span<const double> centres,
                                               std::int32_t size, GridFilter filter) {
    const double maxSpan = filter == GridFilter::Bilinear ? kBilinearMaxSpan : kAreaMaxSpan;
    const std::size_t n = centres.size();
    // Each map pixel's taps first, as a first grid pixel and its weights; padded below.
    std::vector<std::int32_t> first(n, 0);
    std::vector<std::uint8_t> counts(n, 0);
    std::vector<std::array<float, kMostTaps>> lists(n);
    Axis axis;
    axis.pixels = n;
    axis.low = size, axis.high = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = edges[i], b = edges[i + 1], centre = centres[i];
        if (!(std::abs(b - a) <= maxSpan)) return std::nullopt;
        if (!(centre >= 0 && centre < size)) continue;
        std::array<float, kMostTaps>& weights = lists[i];
        std::uint8_t& count = counts[i];
        if (filter == GridFilter::Bilinear) {
            // Between the centres of the pixels around; at the grid's edge, the pixel there. A
            // centre on a grid pixel's (up to the arithmetic) takes that pixel alone, so that a
            // map on the grid's own columns reads each column once, as a copy.
            const double k0 = std::floor(centre - 0.5), fraction = centre - 0.5 - k0;
            const auto t = float(fraction);
            if (k0 < 0) {
                first[i] = 0, weights[0] = 1, count = 1;
            } else if (k0 + 1 >= size) {
                first[i] = size - 1, weights[0] = 1, count = 1;
            } else if (fraction < kNegligibleShare || 1 - fraction < kNegligibleShare) {
                first[i] = std::int32_t(k0) + (fraction >= 0.5), weights[0] = 1, count = 1;
            } else {
                first[i] = std::int32_t(k0), weights[0] = 1 - t, weights[1] = t, count = 2;
            }
        } else {
            const double from = std::clamp(std::min(a, b), 0.0, double(size)),
                         to = std::clamp(std::max(a, b), 0.0, double(size));
            auto low = std::int32_t(std::floor(from));
            auto last = std::max(low, std::min(size - 1, std::int32_t(std::ceil(to)) - 1));
            const auto share = [&](std::int32_t k) {
                return (std::min(to, double(k + 1)) - std::max(from, double(k))) / (to - from);
            };
            // Edges that fall on grid lines come out of the arithmetic a hair to either side; the
            // first or last tap of next to no weight that this gives is left out, and with it the
            // extra tap every map pixel of the axis would read.
            while (low < last && share(low) < kNegligibleShare) ++low;
            while (last > low && share(last) < kNegligibleShare) --last;
            first[i] = low;
            for (std::int32_t k = low; k <= last; ++k) weights[count++] = float(share(k));
        }
        axis.taps = std::max(axis.taps, std::int32_t(count));
        axis.low = std::min(axis.low, first[i]);
        axis.high = std::max(axis.high, first[i] + std::int32_t(count) - 1);
    }
    const std::size_t taps = std::size_t(axis.taps);
    axis.index.assign(taps * n, 0), axis.weights.assign(taps * n, 0), axis.inside.assign(n, 0);
    axis.covered = std::find(counts.begin(), counts.end(), 0) == counts.end();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t count = counts[i];
        if (count == 0) {
            for (std::size_t k = 0; k < taps; ++k) axis.index[k * n + i] = axis.low;
            continue;
        }
        axis.inside[i] = ~0u;
        for (std::size_t k = 0; k < taps; ++k) {
            const std::size_t at = std::min(k, count - 1);
            axis.index[k * n + i] = first[i] + std::int32_t(at);
            axis.weights[k * n + i] = k < count ? lists[i][k] : 0.0f;
        }
    }
    return axis;
}

bool GridWarp::Fits(const LatLonGrid& grid, const TMapGeometry& map, GridFilter filter) {
    if (map.MapLeft < -180 || map.MapRight > 180) return false;
    const double maxSpan = filter == GridFilter::Bilinear ? kBilinearMaxSpan : kAreaMaxSpan;
    const double across = (map.MapRight - map.MapLeft) / (double(map.TileCols) * kTileSide);
    // A Mercator row spans the most latitude where the map comes nearest the equator.
    const double rowHeight = (MercatorY(map.MapTop) - MercatorY(map.MapBottom)) / (double(map.TileRows) * kTileSide);
    // The latitude between the map's edges that is closest to 0: 30 for a map from 30 to 60, 0 for
    // one from -10 to 20. The cosine is largest there, which makes this the limiting row.
    const double nearest = std::clamp(0.0, std::min(map.MapBottom, map.MapTop), std::max(map.MapBottom, map.MapTop));
    const double down = rowHeight * std::cos(nearest * kRadiansPerDegree) * kDegreesPerRadian;
    return across / grid.lonStep <= maxSpan && down / grid.latStep <= maxSpan;
}

std::optional<GridWarp> GridWarp::Plan(const LatLonGrid& grid, const TMapGeometry& map, const TileBlock& block,
                                       GridFilter filter) {
    if (map.MapLeft < -180 || map.MapRight > 180) return std::nullopt;
    const std::array<double, 6> plane = TileGeoTransform(map, block.firstCol, block.firstRow);
    const double x0 = plane[0], width = plane[1], y0 = plane[3], height = -plane[5];

    const auto column = [&](double x) {
        return ((x0 + x * width) / kEarthRadius * kDegreesPerRadian - grid.west) / grid.lonStep;
    };
    const auto row = [&](double y) {
        return (grid.north - LatitudeOfMercator((y0 - y * height) / kEarthRadius)) / grid.latStep;
    };
    const auto axis = [&](std::int32_t pixels, const auto& position, std::int32_t size) {
        std::vector<double> edges(std::size_t(pixels) + 1), centres(static_cast<std::size_t>(pixels));
        for (std::int32_t i = 0; i <= pixels; ++i) edges[std::size_t(i)] = position(double(i));
        for (std::int32_t i = 0; i < pixels; ++i) centres[std::size_t(i)] = position(double(i) + 0.5);
        return TapsOf(edges, centres, size, filter);
    };
    std::optional<Axis> columns = axis(block.Width(), column, grid.width);
    if (!columns) return std::nullopt;
    std::optional<Axis> rows = axis(block.rows * kTileSide, row, grid.height);
    if (!rows) return std::nullopt;

    GridWarp warp;
    warp.columns_ = std::move(*columns), warp.rows_ = std::move(*rows);
    if (warp.columns_.low <= warp.columns_.high && warp.rows_.low <= warp.rows_.high) {
        warp.windowX_ = warp.columns_.low, warp.windowY_ = warp.rows_.low;
        warp.windowWidth_ = warp.columns_.high - warp.columns_.low + 1;
        warp.windowHeight_ = warp.rows_.high - warp.rows_.low + 1;
        for (std::int32_t& i : warp.columns_.index) i -= warp.windowX_;
        for (std::int32_t& i : warp.rows_.index) i -= warp.windowY_;
    }
    // Columns taken in a regular pattern are read straight from the window's bytes.
    Axis& c = warp.columns_;
    for (const std::int32_t stride : {1, 2}) {
        bool regular = c.pixels > 0;
        for (std::size_t i = 0; regular && i < c.pixels; ++i)
            for (std::size_t k = 0; regular && k < std::size_t(c.taps); ++k)
                regular = c.index[k * c.pixels + i] == c.index[0] + stride * std::int32_t(i) + std::int32_t(k);
        if (regular) {
            c.stride = stride;
            break;
        }
    }
    c.halves = c.stride == 2 && c.taps == 2 &&
               std::all_of(c.weights.begin(), c.weights.end(), [](float w) { return w == 0.5f; });
    c.copy = c.stride == 1 && c.taps == 1 &&
             std::all_of(c.weights.begin(), c.weights.end(), [](float w) { return w == 1.0f; });
    return warp;
}

namespace {

// One window row across: each map pixel's taps for all its colours at once, from the row's
// colours as floats (`Bands` runs of `windowWidth`) into `Bands` runs of `width`. Sharing the
// taps' loads between the colours and reading floats lets the loop be vectorised.
template <int Taps, int Bands>
void AcrossRow(const float* __restrict line, std::size_t windowWidth, const std::int32_t* __restrict index,
               const float* __restrict weight, std::size_t width, float* __restrict out) {
    const float* __restrict red = line;
    const float* __restrict green = Bands == 3 ? line + windowWidth : line;
    const float* __restrict blue = Bands == 3 ? line + 2 * windowWidth : line;
    for (std::size_t x = 0; x < width; ++x) {
        std::size_t at = std::size_t(index[x]);
        float w = weight[x];
        float r = w * red[at], g = w * green[at], b = w * blue[at];
        for (std::size_t k = 1; k < Taps; ++k) {
            at = std::size_t(index[k * width + x]), w = weight[k * width + x];
            r += w * red[at], g += w * green[at], b += w * blue[at];
        }
        out[x] = r;
        if constexpr (Bands == 3) out[width + x] = g, out[2 * width + x] = b;
    }
}

using AcrossRowPass = void (*)(const float*, std::size_t, const std::int32_t*, const float*, std::size_t, float*);

// One colour of a window row across where the taps are regular: map pixel x reads the grid
// pixels from first + Stride x on. The same sums as AcrossRow's, straight from the bytes, in
// a loop the compiler vectorises.
// `count` map pixels from the one whose weights start at `weight`; tap k's weights are
// `tapStride` after tap 0's.
template <int Taps, int Stride>
void AcrossRegularRow(const std::uint8_t* __restrict bytes, const float* __restrict weight, std::size_t count,
                      std::size_t tapStride, float* __restrict out) {
    for (std::size_t x = 0; x < count; ++x) {
        const std::uint8_t* at = bytes + Stride * x;
        float v = weight[x] * float(at[0]);
        for (std::size_t k = 1; k < Taps; ++k) v += weight[k * tapStride + x] * float(at[k]);
        out[x] = v;
    }
}

using AcrossRegularPass = void (*)(const std::uint8_t*, const float*, std::size_t, std::size_t, float*);

// Half the sum of each pair of bytes, taken in integers, as the halves of two bytes add up to
// half their sum exactly. Eight map pixels a step from sixteen bytes.
void HalvesPlain(const std::uint8_t* __restrict bytes, std::size_t count, float* __restrict out) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0xFF), zero = _mm_setzero_si128();
    const __m128 half = _mm_set1_ps(0.5f);
    for (; x + 8 <= count; x += 8) {
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * x));
        const __m128i sums = _mm_add_epi16(_mm_and_si128(pairs, low), _mm_srli_epi16(pairs, 8));
        _mm_storeu_ps(out + x, _mm_mul_ps(half, _mm_cvtepi32_ps(_mm_unpacklo_epi16(sums, zero))));
        _mm_storeu_ps(out + x + 4, _mm_mul_ps(half, _mm_cvtepi32_ps(_mm_unpackhi_epi16(sums, zero))));
    }
#endif
    HalvesLoop(bytes + 2 * x, count - x, out + x);
}

// The bytes as floats, sixteen a step.
void CopyPlain(const std::uint8_t* __restrict bytes, std::size_t count, float* __restrict out) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= count; x += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + x));
        const __m128i low = _mm_unpacklo_epi8(sixteen, zero), high = _mm_unpackhi_epi8(sixteen, zero);
        _mm_storeu_ps(out + x, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
        _mm_storeu_ps(out + x + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
        _mm_storeu_ps(out + x + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
        _mm_storeu_ps(out + x + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
    }
#endif
    CopyLoop(bytes + x, count - x, out + x);
}

const WarpLoops& WidestLoops();

// AcrossRegularRow<2, 2> where every weight is a half, as an area average onto half the grid's
// columns has it: the same floats as half the bytes' sums.
void AcrossHalves(const std::uint8_t* bytes, const float*, std::size_t count, std::size_t, float* out) {
    WidestLoops().halves(bytes, count, out);
}

// AcrossRegularRow<1, 1> where every weight is 1, as a map on the grid's own columns has it.
void AcrossCopy(const std::uint8_t* bytes, const float*, std::size_t count, std::size_t, float* out) {
    WidestLoops().copy(bytes, count, out);
}

// The regular pass for 1 to 4 taps and a stride of 1 or 2; none for a stride of 0.
AcrossRegularPass RegularPass(int taps, int stride, bool halves, bool copy) {
    if (stride == 0) return nullptr;
    if (halves) return AcrossHalves;
    if (copy) return AcrossCopy;
    constexpr AcrossRegularPass one[] = {AcrossRegularRow<1, 1>, AcrossRegularRow<2, 1>, AcrossRegularRow<3, 1>,
                                         AcrossRegularRow<4, 1>};
    constexpr AcrossRegularPass two[] = {AcrossRegularRow<1, 2>, AcrossRegularRow<2, 2>, AcrossRegularRow<3, 2>,
                                         AcrossRegularRow<4, 2>};
    return (stride == 1 ? one : two)[taps - 1];
}

// The pass for an axis of 1 to 4 taps (TapsOf's most) and 1 or 3 colours.
AcrossRowPass AcrossPass(int taps, int bands) {
    constexpr AcrossRowPass grey[] = {AcrossRow<1, 1>, AcrossRow<2, 1>, AcrossRow<3, 1>, AcrossRow<4, 1>};
    constexpr AcrossRowPass rgb[] = {AcrossRow<1, 3>, AcrossRow<2, 3>, AcrossRow<3, 3>, AcrossRow<4, 3>};
    return (bands == 3 ? rgb : grey)[taps - 1];
}

// PackRow for `Taps` taps.
template <int Taps>
void PackRowOf(const RowTaps& taps, const std::uint32_t* __restrict inside, std::size_t width,
               std::uint32_t* __restrict line) {
    std::size_t x = 0;
#if defined(__SSE2__)
    // Sixteen pixels a step, each sum taken as PackRowLoop takes it: the conversion truncates as
    // the cast does, and the two saturating packs clamp to 0-255 as the rule does.
    static_assert(kAlphaShift == 24, "pixels are bytes blue, green, red, alpha in memory");
    // The rows and weights at hand, as a store of pixels could otherwise change them for the compiler.
    const float* rows[3][Taps];
    __m128 weight[Taps];
    for (int k = 0; k < Taps; ++k) {
        weight[k] = _mm_set1_ps(taps.weights[std::size_t(k)]);
        for (int c = 0; c < 3; ++c) rows[c][k] = taps.rows[std::size_t(c)][std::size_t(k)];
    }
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i opaque = _mm_set1_epi8(char(0xFF));
    const auto bytes = [&](int c) {
        const auto word = [&](std::size_t at) {
            __m128 v = _mm_mul_ps(weight[0], _mm_loadu_ps(rows[c][0] + at));
            for (int k = 1; k < Taps; ++k) v = _mm_add_ps(v, _mm_mul_ps(weight[k], _mm_loadu_ps(rows[c][k] + at)));
            return _mm_cvttps_epi32(_mm_add_ps(v, half));
        };
        return _mm_packus_epi16(_mm_packs_epi32(word(x), word(x + 4)), _mm_packs_epi32(word(x + 8), word(x + 12)));
    };
    const auto store = [&](std::size_t at, __m128i pixels) {
        auto* to = reinterpret_cast<__m128i*>(line + at);
        if (inside) {
            const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(inside + at));
            pixels = _mm_or_si128(_mm_andnot_si128(keep, _mm_loadu_si128(to)), _mm_and_si128(pixels, keep));
        }
        _mm_storeu_si128(to, pixels);
    };
    for (; x + 16 <= width; x += 16) {
        const __m128i r = bytes(0), g = bytes(1), b = bytes(2);
        const __m128i blueGreenLow = _mm_unpacklo_epi8(b, g), blueGreenHigh = _mm_unpackhi_epi8(b, g);
        const __m128i redAlphaLow = _mm_unpacklo_epi8(r, opaque), redAlphaHigh = _mm_unpackhi_epi8(r, opaque);
        store(x, _mm_unpacklo_epi16(blueGreenLow, redAlphaLow));
        store(x + 4, _mm_unpackhi_epi16(blueGreenLow, redAlphaLow));
        store(x + 8, _mm_unpacklo_epi16(blueGreenHigh, redAlphaHigh));
        store(x + 12, _mm_unpackhi_epi16(blueGreenHigh, redAlphaHigh));
    }
#endif
    // The rest by the plain rule, from x on.
    RowTaps rest = taps;
    for (auto& colour : rest.rows)
        for (int k = 0; k < Taps; ++k) colour[std::size_t(k)] += x;
    PackRowLoop<Taps>(rest, inside ? inside + x : nullptr, width - x, line + x);
}

}  // namespace

#if defined(__x86_64__)
// warp_loops_avx2.cpp, warp_loops_avx512.cpp
extern const WarpLoops kWarpLoopsAvx2, kWarpLoopsAvx512;
#endif

namespace {

void PackRowPlain(const RowTaps& taps, const std::uint32_t* inside, std::size_t width, std::uint32_t* line) {
    constexpr PackRowFunction* byCount[] = {PackRowOf<1>, PackRowOf<2>, PackRowOf<3>, PackRowOf<4>};
    byCount[std::clamp(taps.count, 1, RowTaps::kMost) - 1](taps, inside, width, line);
}

const WarpLoops& WidestLoops() {
    static const WarpLoops& widest = WarpLoopBuilds().back();
    return widest;
}

}  // namespace

std::span<const WarpLoops> WarpLoopBuilds() {
    static const std::vector<WarpLoops> builds = [] {
        std::vector<WarpLoops> all{{"plain", PackRowPlain, CopyPlain, HalvesPlain}};
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2")) all.push_back(kWarpLoopsAvx2);
        if (__builtin_cpu_supports("avx512f")) all.push_back(kWarpLoopsAvx512);
#endif
        return all;
    }();
    return builds;
}

void PackRow(const RowTaps& taps, const std::uint32_t* inside, std::size_t width, std::uint32_t* line) {
    WidestLoops().packRow(taps, inside, width, line);
}

void GridWarp::Apply(std::span<const std::uint8_t> planes, int colourBands, std::span<std::uint32_t> rgba,
                     std::size_t stride) const {
    const std::size_t windowWidth = std::size_t(windowWidth_), plane = windowWidth * std::size_t(windowHeight_);
    RowPart whole{0, windowWidth_, nullptr};
    Apply(
        [&](int band, std::int32_t row) {
            whole.bytes = &planes[std::size_t(band) * plane + std::size_t(row) * windowWidth];
            return std::span<const RowPart>(&whole, 1);
        },
        colourBands, rgba, stride);
}

namespace {

// The regular pass over a window row in parts: each run of map pixels whose taps lie in one
// part straight from its bytes, and a pixel whose taps reach across parts from a copy of them.
void AcrossRegularParts(std::span<const RowPart> parts, AcrossRegularPass regular, std::int32_t first,
                        std::int32_t stride, std::int32_t taps, const float* weights, std::size_t width, float* out) {
    const auto byteAt = [&](std::int32_t column) {
        for (const RowPart& part : parts)
            if (column >= part.from && column < part.to) return part.bytes[column - part.from];
        return std::uint8_t{0};  // not reached: the parts cover the row
    };
    std::size_t x = 0;
    for (const RowPart& part : parts) {
        // The pixels from x on whose every tap lies in this part.
        const std::int64_t start = std::int64_t(first) + std::int64_t(stride) * std::int64_t(x);
        if (start < part.from) continue;
        const std::int64_t room = std::int64_t(part.to) - taps - first;
        const std::int64_t last = room < 0 ? -1 : room / stride;
        if (last >= std::int64_t(x)) {
            const std::size_t end = std::min(width, std::size_t(last) + 1);
            regular(part.bytes + (start - part.from), weights + x, end - x, width, out + x);
            x = end;
        }
        // Pixels whose taps begin in this part and end past it.
        while (x < width && std::int64_t(first) + std::int64_t(stride) * std::int64_t(x) < part.to) {
            std::uint8_t bytes[4];
            const std::int32_t at = first + stride * std::int32_t(x);
            for (std::int32_t k = 0; k < taps; ++k) bytes[k] = byteAt(at + k);
            regular(bytes, weights + x, 1, width, out + x);
            ++x;
        }
    }
}

}  // namespace

void GridWarp::Apply(const WindowRow& rowOf, int colourBands, std::span<std::uint32_t> rgba, std::size_t stride) const {
    if (windowWidth_ == 0) return;
    const std::size_t width = columns_.pixels, bands = std::size_t(colourBands);
    const std::size_t windowWidth = std::size_t(windowWidth_);
    const std::size_t columnTaps = std::size_t(columns_.taps), rowTaps = std::size_t(rows_.taps);
    // Window rows resampled across, in a ring as deep as a map row's taps: consecutive map rows
    // read the same or the next window rows, so each is resampled once. The thread keeps its
    // buffers from block to block; every slot is written before it is read.
    thread_local ScratchBuffer<float> ring, colours;
    ResizeScratch(ring, rowTaps * bands * width);
    // The regular pass reads the bytes where they lie; the general one reads them as floats.
    const bool regularColumns = columns_.stride > 0;
    const auto regular = RegularPass(int(columnTaps), columns_.stride, columns_.halves, columns_.copy);
    const auto pass = AcrossPass(int(columnTaps), colourBands);
    if (!regularColumns) ResizeScratch(colours, bands * windowWidth);
    std::vector<std::int32_t> held(rowTaps, -1);
    const auto acrossRow = [&](std::int32_t row) -> const float* {
        const std::size_t slot = std::size_t(row) % rowTaps;
        float* __restrict out = &ring[slot * bands * width];
        if (held[slot] == row) return out;
        held[slot] = row;
        if (regularColumns) {
            for (std::size_t b = 0; b < bands; ++b)
                AcrossRegularParts(rowOf(int(b), row), regular, columns_.index[0], columns_.stride, columns_.taps,
                                   columns_.weights.data(), width, out + b * width);
            return out;
        }
        // The row's bytes as floats first, in one vectorised pass, so that a tap is one load.
        float* __restrict line = colours.data();
        for (std::size_t b = 0; b < bands; ++b) {
            for (const RowPart& part : rowOf(int(b), row)) {
                const std::uint8_t* __restrict bytes = part.bytes;
                float* __restrict to = &line[b * windowWidth + std::size_t(part.from)];
                for (std::size_t i = 0; i < std::size_t(part.to - part.from); ++i) to[i] = float(bytes[i]);
            }
        }
        pass(line, windowWidth, columns_.index.data(), columns_.weights.data(), width, out);
        return out;
    };

    const std::size_t mapRows = rows_.pixels;
    RowTaps taps;
    taps.count = int(rowTaps);
    for (std::size_t y = 0; y < mapRows; ++y) {
        if (!rows_.inside[y]) continue;
        for (std::size_t k = 0; k < rowTaps; ++k) {
            const float* across = acrossRow(rows_.index[k * mapRows + y]);
            taps.weights[k] = rows_.weights[k * mapRows + y];
            for (std::size_t c = 0; c < 3; ++c) taps.rows[c][k] = across + (bands == 3 ? c * width : 0);
        }
        // The sums are weighted means of bytes, so within 0-255 up to float rounding. A row whose
        // every centre lies on the grid is written without reading what it held: the rows of a
        // block can be megabytes that no cache keeps.
        PackRow(taps, columns_.covered ? nullptr : columns_.inside.data(), width, &rgba[y * stride]);
    }
}

}  // namespace mapwriter
