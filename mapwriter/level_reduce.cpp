#include "mapwriter/level_reduce.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mapwriter {
namespace {

constexpr std::uint32_t kOpaque = 0xFFu << kAlphaShift;

std::uint32_t Channel(std::uint32_t pixel, int shift) {
    return (pixel >> shift) & 0xFF;
}

// sum / count to the nearest whole number, halves to the even one: rounding halves up would add
// an eighth on average at every level, which a deep pyramid's lowest levels would show.
std::uint32_t Divide(std::uint32_t sum, std::uint32_t count) {
    const std::uint32_t quotient = sum / count, twice = 2 * (sum % count);
    return quotient + (twice > count || (twice == count && (quotient & 1)));
}

// The mean of four opaque pixels, two channels at a time in 16-bit lanes (sums up to 1,020):
// the quotient by 4, plus one where the remainder is 3, or 2 over an odd quotient, as Divide
// rounds. Written once for a pixel and for a vector of them.
template <typename Word>
Word OpaqueBox(Word p0, Word p1, Word p2, Word p3) {
    constexpr std::uint32_t low = 0x00FF00FF, ones = 0x00010001;
    const auto mean = [](Word sum) { return ((sum >> 2) & low) + ((sum >> 1) & (sum | (sum >> 2)) & ones); };
    const Word blueRed = (p0 & low) + (p1 & low) + (p2 & low) + (p3 & low);
    const Word greenAlpha = (p0 >> 8 & low) + (p1 >> 8 & low) + (p2 >> 8 & low) + (p3 >> 8 & low);
    return mean(blueRed) | mean(greenAlpha) << 8;
}

// The four pixels above a lower pixel: the alpha-weighted mean colour, and alpha the mean
// alpha but at least 1 where any of the four has data.
std::uint32_t Box(std::uint32_t p0, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
    if ((p0 & p1 & p2 & p3) >> kAlphaShift == 0xFF) return OpaqueBox(p0, p1, p2, p3);
    const std::uint32_t a[4] = {p0 >> kAlphaShift, p1 >> kAlphaShift, p2 >> kAlphaShift, p3 >> kAlphaShift};
    const std::uint32_t total = a[0] + a[1] + a[2] + a[3];
    if (total == 0) return 0;
    std::uint32_t pixel = std::max<std::uint32_t>(1, Divide(total, 4)) << kAlphaShift;
    for (int shift = 0; shift <= 16; shift += 8)
        pixel |= Divide(a[0] * Channel(p0, shift) + a[1] * Channel(p1, shift) + a[2] * Channel(p2, shift) +
                            a[3] * Channel(p3, shift),
                        total)
                 << shift;
    return pixel;
}

// Half the taps of the filter for a 2:1 reduction: the taps reach this many pixels above
// from the lower pixel's centre each way.
int HalfTaps(Resampling resampling) {
    switch (resampling) {
        case Resampling::Average:
            return 1;
        case Resampling::Bilinear:
            return 2;
        case Resampling::Cubic:
            return 4;
        case Resampling::Lanczos:
            return 6;
    }
    return 1;
}

// The filter's weight at `t` lower pixels from the centre.
double Kernel(Resampling resampling, double t) {
    t = std::abs(t);
    switch (resampling) {
        case Resampling::Average:
            return t < 0.5 ? 1 : 0;
        case Resampling::Bilinear:
            return std::max(0.0, 1 - t);
        case Resampling::Cubic:
            if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
            return t < 2 ? ((-0.5 * t + 2.5) * t - 4) * t + 2 : 0;
        case Resampling::Lanczos: {
            if (t == 0) return 1;
            if (t >= 3) return 0;
            const double x = std::numbers::pi * t;
            return 3 * std::sin(x) * std::sin(x / 3) / (x * x);
        }
    }
    return 0;
}

// The line `s` of the level above counted from the top of upper row 2r; null past the level.
const std::uint32_t* LineAbove(const RowsAbove& above, int s, std::size_t width) {
    const LevelRow* row = s < 0               ? above.before
                          : s < kTileSide     ? above.upper
                          : s < 2 * kTileSide ? above.lower
                                              : above.after;
    if (!row) return nullptr;
    const int line = s < 0 ? s + kTileSide : s % kTileSide;
    return &row->rgba[std::size_t(line) * width];
}

}  // namespace

int ReachBeyondBox(Resampling resampling) {
    return HalfTaps(resampling) - 1;
}

void BoxLines(const std::uint32_t* above, std::size_t aboveStride, int lines, std::size_t width, std::uint32_t* rgba,
              std::size_t stride) {
    for (int y = 0; y < lines; ++y) {
        const std::uint32_t* l0 = above + 2 * std::size_t(y) * aboveStride;
        const std::uint32_t* l1 = l0 + aboveStride;
        std::uint32_t* out = rgba + std::size_t(y) * stride;
        // Four lower pixels a step where all sixteen above are opaque, as most are.
        using Words = std::uint32_t __attribute__((vector_size(16)));
        std::size_t x = 0;
        const auto load = [](const std::uint32_t* at) {
            Words v;
            std::memcpy(&v, at, sizeof v);
            return v;
        };
        for (; x + 4 <= width; x += 4) {
            const Words top0 = load(l0 + 2 * x), top1 = load(l0 + 2 * x + 4);
            const Words bottom0 = load(l1 + 2 * x), bottom1 = load(l1 + 2 * x + 4);
            const Words p0 = __builtin_shufflevector(top0, top1, 0, 2, 4, 6);
            const Words p1 = __builtin_shufflevector(top0, top1, 1, 3, 5, 7);
            const Words p2 = __builtin_shufflevector(bottom0, bottom1, 0, 2, 4, 6);
            const Words p3 = __builtin_shufflevector(bottom0, bottom1, 1, 3, 5, 7);
            const Words opaque = (p0 & p1 & p2 & p3) >> kAlphaShift == 0xFF;
#if defined(__SSE2__)
            const bool allOpaque = _mm_movemask_epi8(__m128i(opaque)) == 0xFFFF;
#else
            const bool allOpaque = opaque[0] & opaque[1] & opaque[2] & opaque[3];
#endif
            if (allOpaque) {
                const Words mean = OpaqueBox(p0, p1, p2, p3);
                std::memcpy(out + x, &mean, sizeof mean);
                continue;
            }
            for (std::size_t i = x; i < x + 4; ++i) out[i] = Box(l0[2 * i], l0[2 * i + 1], l1[2 * i], l1[2 * i + 1]);
        }
        for (; x < width; ++x) out[x] = Box(l0[2 * x], l0[2 * x + 1], l1[2 * x], l1[2 * x + 1]);
    }
}

void ReduceRow(Resampling resampling, const RowsAbove& above, std::int32_t firstCol, std::int32_t cols,
               std::span<std::uint32_t> rgba, std::size_t stride) {
    const std::size_t aboveWidth = std::size_t(above.upper->cols) * kTileSide;
    const std::size_t width = std::size_t(cols) * kTileSide;
    const std::size_t firstX = std::size_t(firstCol) * kTileSide;
    constexpr int kHalf = kTileSide / 2;
    BoxLines(&above.upper->rgba[2 * firstX], aboveWidth, kHalf, width, rgba.data(), stride);
    BoxLines(&above.lower->rgba[2 * firstX], aboveWidth, kHalf, width, &rgba[kHalf * stride], stride);
    if (resampling == Resampling::Average) return;

    // The wider filters recolour the box's pixels: separable, vertical pass first, on colours
    // multiplied by alpha so that pixels without data weigh nothing.
    const int half = HalfTaps(resampling);
    std::vector<double> weights;
    for (int k = 0; k < 2 * half; ++k) weights.push_back(Kernel(resampling, (k - half + 0.5) / 2));
    const std::ptrdiff_t from = std::ptrdiff_t(2 * firstX) - half + 1;
    const std::ptrdiff_t first = std::max<std::ptrdiff_t>(from, 0);
    const std::ptrdiff_t last =
        std::min<std::ptrdiff_t>(std::ptrdiff_t(2 * (firstX + width)) + half - 1, std::ptrdiff_t(aboveWidth));
    std::vector<std::array<double, 4>> column(std::size_t(last - first));
    for (int y = 0; y < kTileSide; ++y) {
        std::fill(column.begin(), column.end(), std::array<double, 4>{});
        for (int k = 0; k < 2 * half; ++k) {
            const std::uint32_t* line = LineAbove(above, 2 * y - half + 1 + k, aboveWidth);
            if (!line) continue;
            for (std::ptrdiff_t sx = first; sx < last; ++sx) {
                const std::uint32_t p = line[sx];
                const double wa = weights[std::size_t(k)] * double(p >> kAlphaShift);
                auto& sum = column[std::size_t(sx - first)];
                sum[0] += wa * Channel(p, 16), sum[1] += wa * Channel(p, 8);
                sum[2] += wa * Channel(p, 0), sum[3] += wa;
            }
        }
        std::uint32_t* out = &rgba[std::size_t(y) * stride];
        for (std::size_t x = 0; x < width; ++x) {
            if (out[x] == 0) continue;  // no data above
            std::array<double, 4> sum{};
            for (int k = 0; k < 2 * half; ++k) {
                const std::ptrdiff_t sx = std::ptrdiff_t(2 * (firstX + x)) - half + 1 + k;
                if (sx < 0 || sx >= std::ptrdiff_t(aboveWidth)) continue;
                const auto& v = column[std::size_t(sx - first)];
                for (int c = 0; c < 4; ++c) sum[std::size_t(c)] += weights[std::size_t(k)] * v[std::size_t(c)];
            }
            // Negative lobes can cancel what little data there is; the box's colour stands.
            if (!(sum[3] > 1e-3)) continue;
            std::uint32_t pixel = out[x] & kOpaque;
            for (int c = 0; c < 3; ++c)
                pixel |= std::uint32_t(std::clamp(std::lround(sum[std::size_t(c)] / sum[3]), 0L, 255L)) << (16 - 8 * c);
            out[x] = pixel;
        }
    }
}

}  // namespace mapwriter
