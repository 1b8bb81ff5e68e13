#include "mapwriter/quantiser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

#include "mapwriter/colour.h"

namespace mapwriter {
namespace {

constexpr int kKMeansRounds = 8;
constexpr std::uint8_t kNoIndex = 0xFF;

// One distinct 16-bit colour of the picture and how often it occurs.
struct Sample {
    std::uint16_t colour;
    std::uint32_t count;
    Lab lab;
};

float Axis(const Lab& lab, int axis) {
    return axis == 0 ? lab.L : (axis == 1 ? lab.a : lab.b);
}

// A median-cut box: a range of samples with its weighted spread.
struct Box {
    std::size_t begin, end;
    double error = 0;  // weighted squared distance to the box mean
    int widestAxis = 0;
};

Box MakeBox(std::span<const Sample> samples, std::size_t begin, std::size_t end) {
    Box box{begin, end};
    double weight = 0, sum[3] = {}, sumSq[3] = {};
    for (std::size_t i = begin; i < end; ++i) {
        const double w = samples[i].count;
        weight += w;
        for (int axis = 0; axis < 3; ++axis) {
            const double v = Axis(samples[i].lab, axis);
            sum[axis] += w * v;
            sumSq[axis] += w * v * v;
        }
    }
    double widest = -1;
    for (int axis = 0; axis < 3; ++axis) {
        const double spread = sumSq[axis] - sum[axis] * sum[axis] / weight;
        box.error += spread;
        if (spread > widest) widest = spread, box.widestAxis = axis;
    }
    return box;
}

std::vector<Lab> MedianCut(std::vector<Sample>& samples, int boxCount) {
    std::vector<Box> boxes{MakeBox(samples, 0, samples.size())};
    while (int(boxes.size()) < boxCount) {
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& x, const Box& y) {
            return (x.end - x.begin > 1 ? x.error : -1.0) < (y.end - y.begin > 1 ? y.error : -1.0);
        });
        if (widest->end - widest->begin < 2) break;
        const Box box = *widest;
        const auto first = samples.begin() + std::ptrdiff_t(box.begin);
        const auto last = samples.begin() + std::ptrdiff_t(box.end);
        std::sort(first, last, [axis = box.widestAxis](const Sample& x, const Sample& y) {
            return Axis(x.lab, axis) < Axis(y.lab, axis);
        });
        // Split where the two halves' summed squared error is least, which keeps clusters
        // whole where a split at the median would cut through one.
        const std::size_t n = box.end - box.begin;
        double weight = 0, sum[3] = {}, squares = 0;
        for (auto it = first; it != last; ++it) {
            const double w = it->count;
            weight += w, sum[0] += w * it->lab.L, sum[1] += w * it->lab.a, sum[2] += w * it->lab.b;
            squares += w * (double(it->lab.L) * it->lab.L + double(it->lab.a) * it->lab.a +
                            double(it->lab.b) * it->lab.b);
        }
        double leftWeight = 0, left[3] = {}, leftSquares = 0,
               bestError = std::numeric_limits<double>::max();
        std::size_t split = box.begin + 1;
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const Sample& s = samples[box.begin + k];
            const double w = s.count;
            leftWeight += w, left[0] += w * s.lab.L, left[1] += w * s.lab.a, left[2] += w * s.lab.b;
            leftSquares += w * (double(s.lab.L) * s.lab.L + double(s.lab.a) * s.lab.a +
                                double(s.lab.b) * s.lab.b);
            const double rightWeight = weight - leftWeight;
            double leftMean = 0, rightMean = 0;
            for (int axis = 0; axis < 3; ++axis) {
                leftMean += left[axis] * left[axis];
                rightMean += (sum[axis] - left[axis]) * (sum[axis] - left[axis]);
            }
            const double error = squares - leftMean / leftWeight - rightMean / rightWeight;
            if (error < bestError) bestError = error, split = box.begin + k + 1;
        }
        *widest = MakeBox(samples, box.begin, split);
        boxes.push_back(MakeBox(samples, split, box.end));
    }
    std::vector<Lab> means;
    for (const Box& box : boxes) {
        double weight = 0, l = 0, a = 0, b = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            const double w = samples[i].count;
            weight += w, l += w * samples[i].lab.L, a += w * samples[i].lab.a,
                b += w * samples[i].lab.b;
        }
        means.push_back({float(l / weight), float(a / weight), float(b / weight)});
    }
    return means;
}

template <typename Colours>
std::size_t NearestOf(const Lab& lab, const Colours& colours) {
    std::size_t best = 0;
    float bestDistance = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const float d = DistanceSquared(lab, colours[i]);
        if (d < bestDistance) bestDistance = d, best = i;
    }
    return best;
}

// Lloyd iterations over the weighted samples until no sample changes its cluster.
void RefineKMeans(std::span<const Sample> samples, std::vector<Lab>& centres) {
    std::vector<std::uint8_t> cluster(samples.size(), kNoIndex);
    for (int round = 0; round < kKMeansRounds; ++round) {
        bool changed = false;
        std::vector<std::array<double, 4>> sums(centres.size(), {0, 0, 0, 0});
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto nearest = std::uint8_t(NearestOf(samples[i].lab, centres));
            changed |= nearest != cluster[i];
            cluster[i] = nearest;
            const double w = samples[i].count;
            auto& s = sums[nearest];
            s[0] += w, s[1] += w * samples[i].lab.L, s[2] += w * samples[i].lab.a,
                s[3] += w * samples[i].lab.b;
        }
        if (!changed) break;
        for (std::size_t k = 0; k < centres.size(); ++k)
            if (sums[k][0] > 0)
                centres[k] = {float(sums[k][1] / sums[k][0]), float(sums[k][2] / sums[k][0]),
                              float(sums[k][3] / sums[k][0])};
    }
}

// The 16-bit colour nearest in Oklab to a centre: the rounded colour or one of its neighbours.
std::uint16_t Snap(const Lab& centre) {
    const auto& table = OklabOf565Table();
    const std::uint16_t rounded = Nearest565OfOklab(centre);
    const int r = rounded & 0x1F, g = (rounded >> 5) & 0x3F, b = rounded >> 11;
    std::uint16_t best = rounded;
    float bestDistance = DistanceSquared(centre, table[rounded]);
    for (int dr = -1; dr <= 1; ++dr)
        for (int dg = -1; dg <= 1; ++dg)
            for (int db = -1; db <= 1; ++db) {
                const int nr = r + dr, ng = g + dg, nb = b + db;
                if (nr < 0 || nr > 31 || ng < 0 || ng > 63 || nb < 0 || nb > 31) continue;
                const auto c = std::uint16_t(nr | (ng << 5) | (nb << 11));
                const float d = DistanceSquared(centre, table[c]);
                if (d < bestDistance) bestDistance = d, best = c;
            }
    return best;
}

// Snaps the centres to 16-bit colours; where two land on the same colour, the freed entries
// go to the samples that the palette serves worst.
std::vector<std::uint16_t> PaletteOf(std::span<const Sample> samples,
                                     const std::vector<Lab>& centres) {
    const auto& table = OklabOf565Table();
    std::vector<std::uint16_t> palette;
    std::vector<bool> used(65536, false);
    for (const Lab& centre : centres) {
        const std::uint16_t c = Snap(centre);
        if (!used[c]) used[c] = true, palette.push_back(c);
    }
    const std::size_t wanted = std::min<std::size_t>(kMaxPaletteColours, samples.size());
    if (palette.size() < wanted) {
        std::vector<Lab> labs;
        for (std::uint16_t c : palette) labs.push_back(table[c]);
        std::vector<std::pair<double, std::uint16_t>> worst;
        for (const Sample& s : samples)
            if (!used[s.colour])
                worst.emplace_back(
                    double(s.count) * DistanceSquared(s.lab, labs[NearestOf(s.lab, labs)]),
                    s.colour);
        const std::size_t take = std::min(wanted - palette.size(), worst.size());
        std::partial_sort(worst.begin(), worst.begin() + std::ptrdiff_t(take), worst.end(),
                          [](const auto& x, const auto& y) { return x.first > y.first; });
        for (std::size_t i = 0; i < take; ++i) palette.push_back(worst[i].second);
    }
    return palette;
}

// Error diffusion over the rows, alternating direction, in 8-bit sRGB units.
std::vector<std::uint8_t> Dither(std::span<const std::uint32_t> pixels, int width,
                                 std::span<const std::uint16_t> palette) {
    const auto& table = OklabOf565Table();
    std::vector<Lab> labs;
    for (std::uint16_t c : palette) labs.push_back(table[c]);
    std::vector<std::uint8_t> nearest(65536, kNoIndex);  // per 16-bit colour, found on demand

    const int height = int(pixels.size()) / width;
    std::vector<std::uint8_t> indices(pixels.size());
    std::vector<std::array<float, 3>> error(std::size_t(width) + 2),
        nextError(std::size_t(width) + 2);
    for (int y = 0; y < height; ++y) {
        const bool leftToRight = y % 2 == 0;
        const int step = leftToRight ? 1 : -1;
        std::fill(nextError.begin(), nextError.end(), std::array<float, 3>{0, 0, 0});
        for (int i = 0; i < width; ++i) {
            const int x = leftToRight ? i : width - 1 - i;
            const std::uint32_t p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            const float want[3] = {float((p >> 16) & 0xFF) + error[std::size_t(x + 1)][0],
                                   float((p >> 8) & 0xFF) + error[std::size_t(x + 1)][1],
                                   float(p & 0xFF) + error[std::size_t(x + 1)][2]};
            const std::uint16_t c = Nearest565(int(std::lround(want[0])), int(std::lround(want[1])),
                                               int(std::lround(want[2])));
            if (nearest[c] == kNoIndex) nearest[c] = std::uint8_t(NearestOf(table[c], labs));
            const std::uint8_t index = nearest[c];
            indices[std::size_t(y) * std::size_t(width) + std::size_t(x)] = index;
            const std::uint32_t got = PixelOf565(palette[index]);
            const float gotRgb[3] = {float((got >> 16) & 0xFF), float((got >> 8) & 0xFF),
                                     float(got & 0xFF)};
            for (int k = 0; k < 3; ++k) {
                // Clamped so that a run of unreachable colours cannot pile up error without bound.
                const float e = std::clamp(want[k] - gotRgb[k], -255.0f, 255.0f);
                error[std::size_t(x + 1 + step)][k] += e * 7 / 16;
                nextError[std::size_t(x + 1 - step)][k] += e * 3 / 16;
                nextError[std::size_t(x + 1)][k] += e * 5 / 16;
                nextError[std::size_t(x + 1 + step)][k] += e * 1 / 16;
            }
        }
        std::swap(error, nextError);
    }
    return indices;
}

}  // namespace

QuantisedPicture QuantisePicture(std::span<const std::uint32_t> pixels, int width,
                                 const QuantiseOptions& options) {
    std::vector<std::uint32_t> counts(65536, 0);
    for (std::uint32_t p : pixels) ++counts[Nearest565(p)];

    const auto& table = OklabOf565Table();
    std::vector<Sample> samples;
    for (std::uint32_t c = 0; c < 65536; ++c)
        if (counts[c] > 0) samples.push_back({std::uint16_t(c), counts[c], table[c]});

    QuantisedPicture out;
    std::vector<std::uint8_t> indexOf(65536, kNoIndex);
    if (samples.size() <= std::size_t(kMaxPaletteColours)) {
        // Few enough colours: the palette is exactly the picture's colours.
        for (const Sample& s : samples) {
            indexOf[s.colour] = std::uint8_t(out.palette.size());
            out.palette.push_back(s.colour);
        }
    } else {
        std::vector<Lab> centres = MedianCut(samples, kMaxPaletteColours);
        RefineKMeans(samples, centres);
        out.palette = PaletteOf(samples, centres);
        if (options.dither) {
            out.indices = Dither(pixels, width, out.palette);
            return out;
        }
        std::vector<Lab> labs;
        for (std::uint16_t c : out.palette) labs.push_back(table[c]);
        for (const Sample& s : samples) indexOf[s.colour] = std::uint8_t(NearestOf(s.lab, labs));
    }
    out.indices.reserve(pixels.size());
    for (std::uint32_t p : pixels) out.indices.push_back(indexOf[Nearest565(p)]);
    return out;
}

}  // namespace mapwriter
