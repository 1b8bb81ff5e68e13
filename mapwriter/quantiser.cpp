/*
 * Reduces a picture to a palette of at most kMaxPaletteColours 16-bit colours and one palette
 * index per pixel. Pixels are first counted by 16-bit colour, and the distinct colours become
 * weighted samples in Oklab, so that the clustering costs work per colour and not per pixel. If
 * the samples fit the palette, they are the palette; otherwise median cut proposes centres,
 * k-means refines them, and snapping turns them back into 16-bit colours. The indices then come
 * from one lookup per sample or from error diffusion over the pixels. ColourSet answers the
 * nearest-colour questions of all the steps after median cut.
 */
#include "mapwriter/quantiser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "mapwriter/colour.h"

namespace mapwriter {
namespace {

// An upper limit; refinement ends sooner once a round moves no sample to another cluster.
constexpr int kKMeansRounds = 8;
// Marks a table entry not filled in yet. It cannot be mistaken for a real index while a palette
// has fewer than 256 colours.
constexpr std::uint8_t kNoIndex = 0xFF;

// One distinct 16-bit colour of the picture and how often it occurs.
struct Sample {
    std::uint16_t colour;
    // Serves as the sample's weight in every mean and error below, so a colour counts as often as
    // it occurs.
    std::uint32_t count;
    Lab lab;
};

float Axis(const Lab& lab, int axis) {
    return axis == 0 ? lab.L : (axis == 1 ? lab.a : lab.b);
}

// A median-cut box: a range of samples with its weighted spread.
struct Box {
    // A half-open range of the sample vector. Boxes do not overlap, so sorting the samples of one
    // leaves the others intact.
    std::size_t begin, end;
    double error = 0;  // weighted squared distance to the box mean
    int widestAxis = 0;
};

// Gets the squared error from running sums, as the sum of squares less the squared sum over the
// weight. Values 1 and 3 of weight 1 give 10 - 16 / 2 = 2. The range must hold at least one
// sample, since the weight is a divisor.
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

// Starts with one box around all samples and splits the box of greatest error until there are
// boxCount boxes or nothing is left to split. The samples are reordered in place, so a caller must
// not rely on their order afterwards.
std::vector<Lab> MedianCut(std::vector<Sample>& samples, int boxCount) {
    std::vector<Box> boxes{MakeBox(samples, 0, samples.size())};
    while (int(boxes.size()) < boxCount) {
        // A box of one sample ranks as -1, below any box that can still be split.
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& x, const Box& y) {
            return (x.end - x.begin > 1 ? x.error : -1.0) < (y.end - y.begin > 1 ? y.error : -1.0);
        });
        // If even the winner holds a single sample, so does every other box.
        if (widest->end - widest->begin < 2) break;
        // A copy, because the box in the vector is overwritten by its left half before the right
        // half is made from the old end.
        const Box box = *widest;
        const auto first = samples.begin() + std::ptrdiff_t(box.begin);
        const auto last = samples.begin() + std::ptrdiff_t(box.end);
        switch (box.widestAxis) {
            case 0:
                std::sort(first, last,
                          [](const Sample& x, const Sample& y) { return x.lab.L < y.lab.L; });
                break;
            case 1:
                std::sort(first, last,
                          [](const Sample& x, const Sample& y) { return x.lab.a < y.lab.a; });
                break;
            default:
                std::sort(first, last,
                          [](const Sample& x, const Sample& y) { return x.lab.b < y.lab.b; });
        }
        // Split where the two halves' summed squared error is least, which keeps clusters
        // whole where a split at the median would cut through one.
        const std::size_t n = box.end - box.begin;
        // Totals of the whole box, so that the right side of each candidate split is the total
        // less the left side, without another pass.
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
        // Stops one sample early so that the right half is never empty and rightWeight never zero.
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
            // Both halves' squared error, up to the constant terms cancelling. On one axis, values
            // 0, 1 and 10 of weight 1 have squares 101: splitting after the first leaves 101 - 0 -
            // 121 / 2 = 40.5, after the second 101 - 1 / 2 - 100 = 0.5, so 0 and 1 stay together.
            const double error = squares - leftMean / leftWeight - rightMean / rightWeight;
            if (error < bestError) bestError = error, split = box.begin + k + 1;
        }
        *widest = MakeBox(samples, box.begin, split);
        boxes.push_back(MakeBox(samples, split, box.end));
    }
    // The weighted mean of each box becomes a starting centre for k-means. No box is empty, so the
    // divisions are defined.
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

// Up to 48 Oklab colours, one array per axis padded to whole groups of four, so that the
// nearest-colour search compares four colours per step. Padding lies far outside Oklab.
class ColourSet {
  public:
    // Takes at most kSlots colours; more would be left out of the arrays but still counted in the
    // size.
    explicit ColourSet(std::span<const Lab> colours) : size_(colours.size()) {
        for (std::size_t i = 0; i < kSlots; ++i) {
            const Lab lab = i < colours.size() ? colours[i] : Lab{kFar, kFar, kFar};
            l_[i] = lab.L, a_[i] = lab.a, b_[i] = lab.b;
        }
        // Rounds up to an even number of groups, because the search takes two at a time: 10
        // colours give 17 / 8 * 2 = 4 groups, or 16 slots.
        groups_ = (size_ + 2 * kLanes - 1) / (2 * kLanes) * 2;
    }

    // The nearest colour, the lowest index among equals, and its squared distance; also the
    // squared distance of the second nearest when asked. Two interleaved accumulators keep
    // the loop from waiting on one chain of comparisons.
    std::size_t Nearest(const Lab& lab, float* distance, float* second = nullptr) const {
        const Lanes l = Splat(lab.L), a = Splat(lab.a), b = Splat(lab.b);
        Lanes best0 = Splat(kNone), best1 = best0, next0 = best0, next1 = best0;
        // The slot numbers that each lane looks at, advanced by eight per step as the two
        // accumulators take alternate groups.
        LaneIndices index0 = {0, 1, 2, 3}, index1 = {4, 5, 6, 7};
        LaneIndices bestIndex0 = index0, bestIndex1 = index1;
        const auto step = [&](std::size_t at, Lanes& best, Lanes& next, LaneIndices& bestIndex,
                              LaneIndices& index) {
            Lanes dl, da, db;
            std::memcpy(&dl, &l_[at], sizeof dl);
            std::memcpy(&da, &a_[at], sizeof da);
            std::memcpy(&db, &b_[at], sizeof db);
            dl -= l, da -= a, db -= b;
            const Lanes d = dl * dl + da * da + db * db;
            // A vector comparison yields all ones in the lanes where it holds and zero elsewhere,
            // which lets the index be picked below with bit operations.
            const LaneIndices closer = d < best;
            // Must come before best is updated: the larger of the new distance and the old best is
            // the one that loses, and so a candidate for second place.
            next = Min(next, Max(d, best));
            best = Min(best, d);
            bestIndex = (closer & index) | (~closer & bestIndex);
            index += 2 * kLanes;
        };
        for (std::size_t at = 0; at < groups_ * kLanes; at += 2 * kLanes) {
            step(at, best0, next0, bestIndex0, index0);
            step(at + kLanes, best1, next1, bestIndex1, index1);
        }
        const Lanes best[2] = {best0, best1}, next[2] = {next0, next1};
        const LaneIndices bestIndex[2] = {bestIndex0, bestIndex1};
        float bestDistance = kNone;
        std::int32_t found = 0;
        // Merges the eight lanes. Within a lane the strict comparison already kept the earliest
        // slot, so only ties between lanes need the index compared.
        for (std::size_t k = 0; k < 2; ++k)
            for (std::size_t i = 0; i < kLanes; ++i)
                if (best[k][i] < bestDistance ||
                    (best[k][i] == bestDistance && bestIndex[k][i] < found))
                    bestDistance = best[k][i], found = bestIndex[k][i];
        *distance = bestDistance;
        if (second) {
            float s = kNone;
            for (std::size_t k = 0; k < 2; ++k)
                for (std::size_t i = 0; i < kLanes; ++i) {
                    // The second nearest is either the runner-up of some lane or the best of a
                    // lane that did not win.
                    s = std::min(s, next[k][i]);
                    if (bestIndex[k][i] != found) s = std::min(s, best[k][i]);
                }
            *second = s;
        }
        return std::size_t(found);
    }

    // Squared distances to the four colours of group g.
    void GroupDistances(std::size_t g, const Lab& lab, float* out) const {
        Lanes dl, da, db;
        std::memcpy(&dl, &l_[g * kLanes], sizeof dl);
        std::memcpy(&da, &a_[g * kLanes], sizeof da);
        std::memcpy(&db, &b_[g * kLanes], sizeof db);
        dl -= Splat(lab.L), da -= Splat(lab.a), db -= Splat(lab.b);
        const Lanes d = dl * dl + da * da + db * db;
        std::memcpy(out, &d, sizeof d);
    }

    float DistanceTo(std::size_t i, const Lab& lab) const {
        return DistanceSquared(lab, {l_[i], a_[i], b_[i]});
    }

    static constexpr std::size_t kLanes = 4;
    static constexpr std::size_t kSlots = kMaxPaletteColours;

  private:
    // Far enough to lose against any real colour, while the squared distance of about 3e36 still
    // fits a float and stays below kNone.
    static constexpr float kFar = 1e18f;
    static constexpr float kNone = std::numeric_limits<float>::max();
    using Lanes = float __attribute__((vector_size(16)));
    using LaneIndices = std::int32_t __attribute__((vector_size(16)));
    static Lanes Splat(float v) { return Lanes{v, v, v, v}; }
    static Lanes Min(Lanes x, Lanes y) { return x < y ? x : y; }
    static Lanes Max(Lanes x, Lanes y) { return x < y ? y : x; }

    // The search reads eight slots per step, so the arrays must hold whole steps or the last read
    // would run past them.
    static_assert(kSlots % (2 * kLanes) == 0);
    alignas(16) float l_[kSlots], a_[kSlots], b_[kSlots];
    std::size_t size_ = 0, groups_ = 0;
};

// Lloyd iterations over the weighted samples until no sample changes its cluster. Each
// sample keeps an upper bound on the distance to its centre and a lower bound on the
// distance to any other (Hamerly's method): when the centres move less than the gap, the
// sample keeps its cluster without a search, and the result is that of the plain iteration.
void RefineKMeans(std::span<const Sample> samples, std::vector<Lab>& centres) {
    const std::size_t k = centres.size();
    std::vector<std::uint8_t> cluster(samples.size());
    std::vector<float> upper(samples.size()), lower(samples.size());
    ColourSet set(centres);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        float nearest, second;
        // The first assignment is a full search, which also sets both bounds exactly.
        cluster[i] = std::uint8_t(set.Nearest(samples[i].lab, &nearest, &second));
        upper[i] = std::sqrt(nearest), lower[i] = std::sqrt(second);
    }
    // How far each centre moved in the last update, and half the distance to its nearest fellow
    // centre. Both are plain distances, not squared, because the triangle inequality needs them
    // so.
    std::vector<float> moved(k), halfGap(k);
    for (int round = 0; round < kKMeansRounds; ++round) {
        // The first round has nothing to reassign but must still move the centres to the means of
        // their clusters.
        bool changed = round == 0;
        if (round > 0) {
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const std::size_t c = cluster[i];
                // A sample nearer to its centre than half the gap cannot be nearer to another.
                // With a gap of 10 and a distance of 4, any other centre is at least 6 away.
                const float bound = std::max(halfGap[c], lower[i]);
                if (upper[i] <= bound) continue;
                // The upper bound has grown loose with the centres' movements. One exact distance
                // often settles the matter before a full search is paid for.
                upper[i] = std::sqrt(set.DistanceTo(c, samples[i].lab));
                if (upper[i] <= bound) continue;
                float nearest, second;
                const auto found = std::uint8_t(set.Nearest(samples[i].lab, &nearest, &second));
                upper[i] = std::sqrt(nearest), lower[i] = std::sqrt(second);
                changed |= found != cluster[i];
                cluster[i] = found;
            }
        }
        if (!changed) break;
        std::vector<std::array<double, 4>> sums(k, {0, 0, 0, 0});
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double w = samples[i].count;
            auto& s = sums[cluster[i]];
            s[0] += w, s[1] += w * samples[i].lab.L, s[2] += w * samples[i].lab.a,
                s[3] += w * samples[i].lab.b;
        }
        float mostMoved = 0, nextMoved = 0;
        std::size_t mostMovedIndex = 0;
        for (std::size_t j = 0; j < k; ++j) {
            moved[j] = 0;
            // A centre without samples stays where it is and counts as unmoved, which also avoids
            // a division by zero.
            if (sums[j][0] <= 0) continue;
            const Lab centre{float(sums[j][1] / sums[j][0]), float(sums[j][2] / sums[j][0]),
                             float(sums[j][3] / sums[j][0])};
            moved[j] = std::sqrt(DistanceSquared(centre, centres[j]));
            centres[j] = centre;
            if (moved[j] > mostMoved)
                nextMoved = mostMoved, mostMoved = moved[j], mostMovedIndex = j;
            else if (moved[j] > nextMoved)
                nextMoved = moved[j];
        }
        // Rebuilt from the moved centres, since the set holds copies and the next round measures
        // against it.
        set = ColourSet(centres);
        for (std::size_t j = 0; j < k; ++j) {
            float gap = std::numeric_limits<float>::max();
            for (std::size_t other = 0; other < k; ++other)
                if (other != j) gap = std::min(gap, DistanceSquared(centres[j], centres[other]));
            halfGap[j] = 0.5f * std::sqrt(gap);
        }
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Keeps the bounds valid after the move: a sample's own centre can have receded by its
            // movement, and another can have approached by the greatest movement among the others.
            // With movements 3, 1 and 0.5, samples of the first centre lose 1 from the lower bound
            // and all others lose 3.
            upper[i] += moved[cluster[i]];
            lower[i] -= cluster[i] == mostMovedIndex ? nextMoved : mostMoved;
        }
    }
}

// The 16-bit colour nearest in Oklab to a centre: the rounded colour or one of its neighbours.
std::uint16_t Snap(const Lab& centre) {
    const auto& table = OklabOf565Table();
    const std::uint16_t rounded = Nearest565OfOklab(centre);
    // Red sits in the low five bits, green in the middle six and blue in the top five.
    const int r = rounded & 0x1F, g = (rounded >> 5) & 0x3F, b = rounded >> 11;
    std::uint16_t best = rounded;
    float bestDistance = DistanceSquared(centre, table[rounded]);
    for (int dr = -1; dr <= 1; ++dr)
        for (int dg = -1; dg <= 1; ++dg)
            for (int db = -1; db <= 1; ++db) {
                // Rounding each channel by itself need not give the nearest colour in Oklab, so up
                // to 27 candidates are compared; on a tie with the rounded colour, that one stays.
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
    const auto used = [&](std::uint16_t c) {
        return std::find(palette.begin(), palette.end(), c) != palette.end();
    };
    for (const Lab& centre : centres) {
        const std::uint16_t c = Snap(centre);
        if (!used(c)) palette.push_back(c);
    }
    // The palette cannot have more different entries than the picture has colours.
    const std::size_t wanted = std::min<std::size_t>(kMaxPaletteColours, samples.size());
    if (palette.size() < wanted) {
        std::vector<Lab> labs;
        for (std::uint16_t c : palette) labs.push_back(table[c]);
        const ColourSet set(labs);
        std::vector<std::pair<double, std::uint16_t>> worst;
        for (const Sample& s : samples)
            if (!used(s.colour)) {
                float distance;
                set.Nearest(s.lab, &distance);
                // Weighted by pixels: 200 pixels at a squared distance of 0.01 score 2 and go
                // before 10 pixels at 0.1, which score 1.
                worst.emplace_back(double(s.count) * distance, s.colour);
            }
        // The scores are measured once, against the palette before any refilling, and are not
        // updated as colours are added. Samples have distinct colours, so the added entries cannot
        // repeat.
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
    const ColourSet set(labs);
    // The pixel with its error is first rounded to a 16-bit colour, so one search per such colour
    // is enough for the whole picture.
    std::vector<std::uint8_t> nearest(65536, kNoIndex);  // per 16-bit colour, found on demand

    const int height = int(pixels.size()) / width;
    std::vector<std::uint8_t> indices(pixels.size());
    // Column x is kept at x + 1. The spare cell at each end takes the error pushed past the row's
    // edge, so the loop needs no border checks.
    std::vector<std::array<float, 3>> error(std::size_t(width) + 2),
        nextError(std::size_t(width) + 2);
    for (int y = 0; y < height; ++y) {
        const bool leftToRight = y % 2 == 0;
        const int step = leftToRight ? 1 : -1;
        // After the swap this buffer still holds the errors of a row already done.
        std::fill(nextError.begin(), nextError.end(), std::array<float, 3>{0, 0, 0});
        for (int i = 0; i < width; ++i) {
            const int x = leftToRight ? i : width - 1 - i;
            const std::uint32_t p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            const float want[3] = {float((p >> 16) & 0xFF) + error[std::size_t(x + 1)][0],
                                   float((p >> 8) & 0xFF) + error[std::size_t(x + 1)][1],
                                   float(p & 0xFF) + error[std::size_t(x + 1)][2]};
            const std::uint16_t c = Nearest565(int(std::lround(want[0])), int(std::lround(want[1])),
                                               int(std::lround(want[2])));
            float distance;
            if (nearest[c] == kNoIndex) nearest[c] = std::uint8_t(set.Nearest(table[c], &distance));
            const std::uint8_t index = nearest[c];
            indices[std::size_t(y) * std::size_t(width) + std::size_t(x)] = index;
            const std::uint32_t got = PixelOf565(palette[index]);
            const float gotRgb[3] = {float((got >> 16) & 0xFF), float((got >> 8) & 0xFF),
                                     float(got & 0xFF)};
            for (int k = 0; k < 3; ++k) {
                // Clamped so that a run of unreachable colours cannot pile up error without bound.
                const float e = std::clamp(want[k] - gotRgb[k], -255.0f, 255.0f);
                // The shares 7, 3, 5 and 1 add up to 16, so the whole error is passed on. They
                // follow the direction of travel: 7 goes to the next pixel, 3 below the previous
                // one, 5 straight below and 1 below the next.
                error[std::size_t(x + 1 + step)][k] += e * 7 / 16;
                nextError[std::size_t(x + 1 - step)][k] += e * 3 / 16;
                nextError[std::size_t(x + 1)][k] += e * 5 / 16;
                nextError[std::size_t(x + 1 + step)][k] += e * 1 / 16;
            }
        }
        // What was gathered for the row below becomes the current row's error.
        std::swap(error, nextError);
    }
    return indices;
}

}  // namespace

// Width is used only when dithering, and must then divide the number of pixels evenly. Dithering
// is skipped when the picture's 16-bit colours all fit the palette, as there is no error left to
// spread among them.
QuantisedPicture QuantisePicture(std::span<const std::uint32_t> pixels, int width,
                                 const QuantiseOptions& options) {
    // Per-thread tables over all 16-bit colours, cleared after use at the entries touched,
    // so that a tile costs work in its own colours rather than in the colour space.
    thread_local std::vector<std::uint32_t> counts(65536, 0);
    // Between calls every entry is kNoIndex here and zero in counts; each path through the
    // function has to restore that.
    thread_local std::vector<std::uint8_t> indexOf(65536, kNoIndex);

    std::vector<std::uint16_t> colours(pixels.size());
    std::vector<std::uint16_t> present;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint16_t c = Nearest565(pixels[i]);
        colours[i] = c;
        // A count of zero means the colour is new, so each colour is listed once.
        if (counts[c]++ == 0) present.push_back(c);
    }
    // Puts the samples in colour order instead of order of appearance, so the palette depends on
    // the colours and their counts and not on where the pixels lie.
    std::sort(present.begin(), present.end());

    const auto& table = OklabOf565Table();
    std::vector<Sample> samples;
    samples.reserve(present.size());
    for (std::uint16_t c : present) {
        samples.push_back({c, counts[c], table[c]});
        // The count now lives in the sample, so the table is cleared in the same walk.
        counts[c] = 0;
    }

    QuantisedPicture out;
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
            // Dither finds its own indices, and indexOf has not been touched on this path, so
            // there is nothing to clear before returning.
            out.indices = Dither(pixels, width, out.palette);
            return out;
        }
        std::vector<Lab> labs;
        for (std::uint16_t c : out.palette) labs.push_back(table[c]);
        const ColourSet set(labs);
        float distance;
        for (const Sample& s : samples)
            indexOf[s.colour] = std::uint8_t(set.Nearest(s.lab, &distance));
    }
    out.indices.resize(pixels.size());
    // Every pixel's colour is among the samples, so its entry has been filled by one of the two
    // branches above.
    for (std::size_t i = 0; i < colours.size(); ++i) out.indices[i] = indexOf[colours[i]];
    // Only the entries of this picture's colours were written, so clearing those restores the
    // table for the thread's next call.
    for (std::uint16_t c : present) indexOf[c] = kNoIndex;
    return out;
}

}  // namespace mapwriter
