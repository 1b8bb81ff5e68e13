#include "mapformat/quantiser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "mapformat/colour.h"
#include "mapformat/nearest_kernel.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

#if defined(__x86_64__)
NearestSearchFunction NearestAvx2, NearestAvx512;  // quantiser_avx2.cpp, quantiser_avx512.cpp
#endif

namespace {

void NearestPortable(const float* ls, const float* as, const float* bs, std::size_t count, const float* ql,
                     const float* qa, const float* qb, const std::uint32_t* which, std::size_t n, std::uint8_t* found,
                     float* distance, float* second) {
    NearestOfMany<4>(ls, as, bs, count, ql, qa, qb, which, n, found, distance, second);
}

}  // namespace

std::span<const NamedNearestSearch> NearestSearches() {
    static const std::vector<NamedNearestSearch> searches = [] {
        std::vector<NamedNearestSearch> all{{"portable", NearestPortable}};
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx2")) all.push_back({"AVX2", NearestAvx2});
        if (__builtin_cpu_supports("avx512f")) all.push_back({"AVX-512", NearestAvx512});
#endif
        return all;
    }();
    return searches;
}

namespace {

constexpr int kKMeansRounds = 8;
constexpr std::uint8_t kNoIndex = 0xFF;

// One distinct 16-bit colour of the picture and how often it occurs, with its place among
// all samples in the order of each Oklab axis.
struct Sample {
    std::uint16_t colour;
    std::array<std::uint16_t, 3> rank;
    std::uint32_t count;
    Lab lab;
};

float Axis(const Lab& lab, int axis) {
    return axis == 0 ? lab.L : (axis == 1 ? lab.a : lab.b);
}

// Orders floats as their bit patterns read as unsigned integers.
std::uint32_t SortKey(float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

// Sets each sample's rank on every axis: its place in the order of that axis, equals in the
// order they come. A radix sort on (key, position), three passes of 11 bits.
void RankSamples(std::span<Sample> samples) {
    const std::size_t n = samples.size();
    std::vector<std::uint64_t> order(n), spare(n);
    for (int axis = 0; axis < 3; ++axis) {
        for (std::size_t i = 0; i < n; ++i) order[i] = std::uint64_t{SortKey(Axis(samples[i].lab, axis))} << 32 | i;
        for (const int shift : {32, 43, 54}) {
            std::uint32_t count[2048] = {};
            for (const std::uint64_t v : order) ++count[v >> shift & 0x7FF];
            std::uint32_t at = 0;
            for (std::uint32_t& c : count) at += c, c = at - c;
            for (const std::uint64_t v : order) spare[count[v >> shift & 0x7FF]++] = v;
            order.swap(spare);
        }
        for (std::size_t r = 0; r < n; ++r) samples[order[r] & 0xFFFFFFFFu].rank[std::size_t(axis)] = std::uint16_t(r);
    }
}

// Weighted sums of a range of samples: weight, and per axis the sum and the sum of squares.
struct Moments {
    double weight = 0, sum[3] = {}, squares[3] = {};

    void Add(const Sample& s) {
        const double w = s.count, v[3] = {s.lab.L, s.lab.a, s.lab.b};
        weight += w;
        for (int axis = 0; axis < 3; ++axis) sum[axis] += w * v[axis], squares[axis] += w * v[axis] * v[axis];
    }
    Moments operator-(const Moments& part) const {
        Moments rest;
        rest.weight = weight - part.weight;
        for (int axis = 0; axis < 3; ++axis)
            rest.sum[axis] = sum[axis] - part.sum[axis], rest.squares[axis] = squares[axis] - part.squares[axis];
        return rest;
    }
};

// A median-cut box: a range of samples with its weighted spread.
struct Box {
    std::size_t begin, end;
    Moments moments;
    double error = 0;  // weighted squared distance to the box mean
    int widestAxis = 0;
};

Box MakeBox(std::size_t begin, std::size_t end, const Moments& moments) {
    Box box{begin, end, moments};
    double widest = -1;
    for (int axis = 0; axis < 3; ++axis) {
        const double spread = moments.squares[axis] - moments.sum[axis] * moments.sum[axis] / moments.weight;
        box.error += spread;
        if (spread > widest) widest = spread, box.widestAxis = axis;
    }
    return box;
}

// Puts a box's samples in the order of one axis by their ranks: each goes to the slot of its
// rank, and the occupied slots are read back in order through a bit per rank.
class AxisSorter {
public:
    explicit AxisSorter(std::size_t samples)
        : slots_(std::make_unique_for_overwrite<Sample[]>(samples)), occupied_((samples + 63) / 64) {}

    void Sort(std::span<Sample> box, int axis) {
        std::size_t lowest = std::numeric_limits<std::size_t>::max(), highest = 0;
        for (const Sample& s : box) {
            const std::size_t r = s.rank[std::size_t(axis)];
            slots_[r] = s;
            occupied_[r / 64] |= std::uint64_t{1} << (r % 64);
            lowest = std::min(lowest, r), highest = std::max(highest, r);
        }
        Sample* out = box.data();
        for (std::size_t word = lowest / 64; word <= highest / 64; ++word) {
            for (std::uint64_t bits = occupied_[word]; bits != 0; bits &= bits - 1)
                *out++ = slots_[word * 64 + std::size_t(std::countr_zero(bits))];
            occupied_[word] = 0;
        }
    }

private:
    std::unique_ptr<Sample[]> slots_;
    std::vector<std::uint64_t> occupied_;
};

std::vector<Lab> MedianCut(std::vector<Sample>& samples, int boxCount) {
    RankSamples(samples);
    AxisSorter sorter(samples.size());
    Moments all;
    for (const Sample& s : samples) all.Add(s);
    std::vector<Box> boxes{MakeBox(0, samples.size(), all)};
    // Per split of the box being cut: the left part's weight and sums, and the measure kept.
    const auto scratch = [&] { return std::make_unique_for_overwrite<double[]>(samples.size()); };
    const auto leftWeight = scratch(), leftL = scratch(), leftA = scratch(), leftB = scratch(), kept = scratch();
    while (int(boxes.size()) < boxCount) {
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& x, const Box& y) {
            return (x.end - x.begin > 1 ? x.error : -1.0) < (y.end - y.begin > 1 ? y.error : -1.0);
        });
        if (widest->end - widest->begin < 2) break;
        const Box box = *widest;
        sorter.Sort(std::span(samples).subspan(box.begin, box.end - box.begin), box.widestAxis);
        // Split where the two halves' summed squared error is least, which keeps clusters
        // whole where a split at the median would cut through one. That error is the box's
        // sum of squares less |left sum|^2 / left weight + |right sum|^2 / right weight, so
        // the split with the largest of the latter wins. First the running sums, then that
        // measure for every split in blocks the compiler turns into vector code.
        const Moments& total = box.moments;
        const std::size_t splits = box.end - box.begin - 1;
        double weight = 0, sum[3] = {};
        for (std::size_t j = 0; j < splits; ++j) {
            const Sample& s = samples[box.begin + j];
            const double w = s.count;
            weight += w, sum[0] += w * s.lab.L, sum[1] += w * s.lab.a, sum[2] += w * s.lab.b;
            leftWeight[j] = weight, leftL[j] = sum[0], leftA[j] = sum[1], leftB[j] = sum[2];
        }
        const auto measure = [&](std::size_t j) {
            const double lw = leftWeight[j], rw = total.weight - lw;
            const double rl = total.sum[0] - leftL[j], ra = total.sum[1] - leftA[j], rb = total.sum[2] - leftB[j];
            const double leftSquare = leftL[j] * leftL[j] + leftA[j] * leftA[j] + leftB[j] * leftB[j];
            const double rightSquare = rl * rl + ra * ra + rb * rb;
            kept[j] = (leftSquare * rw + rightSquare * lw) / (lw * rw);
        };
        std::size_t j = 0;
        for (; j + 8 <= splits; j += 8)
            for (std::size_t k = j; k < j + 8; ++k) measure(k);
        for (; j < splits; ++j) measure(j);
        std::size_t best = 0;
        for (j = 1; j < splits; ++j) best = kept[j] > kept[best] ? j : best;
        const std::size_t split = box.begin + best + 1;
        Moments bestLeft;
        for (std::size_t i = box.begin; i < split; ++i) bestLeft.Add(samples[i]);
        *widest = MakeBox(box.begin, split, bestLeft);
        boxes.push_back(MakeBox(split, box.end, total - bestLeft));
    }
    std::vector<Lab> means;
    for (const Box& box : boxes) {
        const Moments& m = box.moments;
        means.push_back({float(m.sum[0] / m.weight), float(m.sum[1] / m.weight), float(m.sum[2] / m.weight)});
    }
    return means;
}

// The samples' Oklab colours, one array per axis, as the nearest-colour search takes them.
struct SampleColours {
    explicit SampleColours(std::span<const Sample> samples) : l(samples.size()), a(samples.size()), b(samples.size()) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            l[i] = samples[i].lab.L, a[i] = samples[i].lab.a, b[i] = samples[i].lab.b;
    }
    std::vector<float> l, a, b;
};

// Up to 48 Oklab colours, one array per axis padded to whole groups of sixteen, so that the
// nearest-colour search compares several colours per step. Padding lies far outside Oklab.
class ColourSet {
public:
    explicit ColourSet(std::span<const Lab> colours) : count_((colours.size() + kGroup - 1) / kGroup * kGroup) {
        for (std::size_t i = 0; i < kSlots; ++i) {
            const Lab lab = i < colours.size() ? colours[i] : Lab{kFar, kFar, kFar};
            l_[i] = lab.L, a_[i] = lab.a, b_[i] = lab.b;
        }
    }

    // The nearest colour, the lowest index among equals, and its squared distance; also the
    // squared distance of the second nearest when asked.
    std::size_t Nearest(const Lab& lab, float* distance, float* second = nullptr) const {
        std::uint8_t found;
        Search()(l_, a_, b_, count_, &lab.L, &lab.a, &lab.b, nullptr, 1, &found, distance, second);
        return found;
    }

    // The same for many samples at once, in the form of NearestSearch.
    void NearestOfEach(const SampleColours& samples, const std::uint32_t* which, std::size_t n, std::uint8_t* found,
                       float* distance, float* second = nullptr) const {
        Search()(l_, a_, b_, count_, samples.l.data(), samples.a.data(), samples.b.data(), which, n, found, distance,
                 second);
    }

    float DistanceTo(std::size_t i, const Lab& lab) const { return DistanceSquared(lab, {l_[i], a_[i], b_[i]}); }

    static constexpr std::size_t kSlots = kMaxPaletteEntries;

private:
    static NearestSearch Search() {
        static const NearestSearch search = NearestSearches().back().search;
        return search;
    }

    static constexpr std::size_t kGroup = 16;  // two steps of the widest search
    static constexpr float kFar = 1e18f;
    static_assert(kSlots % kGroup == 0);
    alignas(64) float l_[kSlots], a_[kSlots], b_[kSlots];
    std::size_t count_ = 0;
};

// Lloyd iterations over the weighted samples until no sample changes its cluster. Each
// sample keeps an upper bound on the distance to its centre and a lower bound on the
// distance to any other (Hamerly's method): when the centres move less than the gap, the
// sample keeps its cluster without a search, and the result is that of the plain iteration.
void RefineKMeans(std::span<const Sample> samples, const SampleColours& colours, std::vector<Lab>& centres) {
    const std::size_t k = centres.size(), n = samples.size();
    std::vector<std::uint8_t> cluster(n);
    std::vector<float> upper(n), lower(n);
    std::vector<std::uint32_t> check(n);
    // Per cluster: weight and weighted sums of L, a and b, moved along as samples change.
    std::vector<std::array<double, 4>> sums(k, {0, 0, 0, 0});
    const auto add = [&](std::size_t i, std::size_t to, double sign) {
        const double w = samples[i].count;
        auto& t = sums[to];
        t[0] += sign * w, t[1] += sign * (w * samples[i].lab.L), t[2] += sign * (w * samples[i].lab.a),
            t[3] += sign * (w * samples[i].lab.b);
    };
    ColourSet set(centres);
    std::vector<std::uint8_t> found(n);
    std::vector<float> nearest(n), second(n);
    set.NearestOfEach(colours, nullptr, n, cluster.data(), nearest.data(), second.data());
    for (std::size_t i = 0; i < n; ++i) {
        upper[i] = std::sqrt(nearest[i]), lower[i] = std::sqrt(second[i]);
        add(i, cluster[i], 1);
    }
    std::vector<float> moved(k), halfGap(k);
    float mostMoved = 0, nextMoved = 0;
    std::size_t mostMovedIndex = 0;
    for (int round = 0; round < kKMeansRounds; ++round) {
        bool changed = round == 0;
        if (round > 0) {
            // Each pass keeps the samples its bounds cannot settle, without a branch per
            // sample: whether a sample stays is as good as random to the branch predictor.
            // The first also moves the bounds by how far the centres moved.
            std::size_t doubtful = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t c = cluster[i];
                upper[i] += moved[c];
                lower[i] -= c == mostMovedIndex ? nextMoved : mostMoved;
                check[doubtful] = std::uint32_t(i);
                doubtful += upper[i] > std::max(halfGap[c], lower[i]);
            }
            std::size_t unsettled = 0;
            for (std::size_t j = 0; j < doubtful; ++j) {
                const std::uint32_t i = check[j];
                const std::size_t c = cluster[i];
                upper[i] = std::sqrt(set.DistanceTo(c, samples[i].lab));
                check[unsettled] = i;
                unsettled += upper[i] > std::max(halfGap[c], lower[i]);
            }
            set.NearestOfEach(colours, check.data(), unsettled, found.data(), nearest.data(), second.data());
            for (std::size_t j = 0; j < unsettled; ++j) {
                const std::uint32_t i = check[j];
                upper[i] = std::sqrt(nearest[j]), lower[i] = std::sqrt(second[j]);
                if (found[j] != cluster[i])
                    add(i, cluster[i], -1), add(i, found[j], 1), cluster[i] = found[j], changed = true;
            }
        }
        if (!changed) break;
        mostMoved = 0, nextMoved = 0, mostMovedIndex = 0;
        for (std::size_t j = 0; j < k; ++j) {
            moved[j] = 0;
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
        set = ColourSet(centres);
        for (std::size_t j = 0; j < k; ++j) {
            float gap = std::numeric_limits<float>::max();
            for (std::size_t other = 0; other < k; ++other)
                if (other != j) gap = std::min(gap, DistanceSquared(centres[j], centres[other]));
            halfGap[j] = 0.5f * std::sqrt(gap);
        }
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
std::vector<std::uint16_t> PaletteOf(std::span<const Sample> samples, const std::vector<Lab>& centres) {
    const auto& table = OklabOf565Table();
    std::vector<std::uint16_t> palette;
    const auto used = [&](std::uint16_t c) { return std::find(palette.begin(), palette.end(), c) != palette.end(); };
    for (const Lab& centre : centres) {
        const std::uint16_t c = Snap(centre);
        if (!used(c)) palette.push_back(c);
    }
    const std::size_t wanted = std::min<std::size_t>(kMaxPaletteEntries, samples.size());
    if (palette.size() < wanted) {
        std::vector<Lab> labs;
        for (std::uint16_t c : palette) labs.push_back(table[c]);
        const ColourSet set(labs);
        std::vector<std::pair<double, std::uint16_t>> worst;
        for (const Sample& s : samples)
            if (!used(s.colour)) {
                float distance;
                set.Nearest(s.lab, &distance);
                worst.emplace_back(double(s.count) * distance, s.colour);
            }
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
    std::vector<std::uint8_t> nearest(65536, kNoIndex);  // per 16-bit colour, found on demand

    const int height = int(pixels.size()) / width;
    std::vector<std::uint8_t> indices(pixels.size());
    std::vector<std::array<float, 3>> error(std::size_t(width) + 2), nextError(std::size_t(width) + 2);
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
            const std::uint16_t c =
                Nearest565(int(std::lround(want[0])), int(std::lround(want[1])), int(std::lround(want[2])));
            float distance;
            if (nearest[c] == kNoIndex) nearest[c] = std::uint8_t(set.Nearest(table[c], &distance));
            const std::uint8_t index = nearest[c];
            indices[std::size_t(y) * std::size_t(width) + std::size_t(x)] = index;
            const std::uint32_t got = PixelOf565(palette[index]);
            const float gotRgb[3] = {float((got >> 16) & 0xFF), float((got >> 8) & 0xFF), float(got & 0xFF)};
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

QuantisedPicture QuantisePicture(std::span<const std::uint32_t> pixels, int width, const QuantiseOptions& options) {
    // Per-thread tables over all 16-bit colours, cleared after use at the entries touched,
    // so that a tile costs work in its own colours rather than in the colour space.
    thread_local std::vector<std::uint32_t> counts(65536, 0);
    thread_local std::vector<std::uint8_t> indexOf(65536, kNoIndex);
    std::uint32_t* const count = counts.data();

    const std::size_t n = pixels.size();
    const auto colours = std::make_unique_for_overwrite<std::uint16_t[]>(n);
    // In blocks of a fixed length, which the compiler turns into vector code.
    std::size_t done = 0;
    for (; done + 16 <= n; done += 16)
        for (std::size_t i = done; i < done + 16; ++i) colours[i] = Nearest565(pixels[i]);
    for (; done < n; ++done) colours[done] = Nearest565(pixels[done]);
    // Which colours occur, as bits in colour order: the samples come out sorted.
    std::uint64_t present[65536 / 64] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t c = colours[i];
        ++count[c];
        present[c / 64] |= std::uint64_t{1} << (c % 64);
    }

    const auto& table = OklabOf565Table();
    std::vector<Sample> samples;
    for (std::size_t word = 0; word < std::size(present); ++word)
        for (std::uint64_t bits = present[word]; bits != 0; bits &= bits - 1) {
            const auto c = std::uint16_t(word * 64 + std::size_t(std::countr_zero(bits)));
            samples.push_back({c, {}, count[c], table[c]});
            count[c] = 0;
        }

    QuantisedPicture out;
    if (samples.size() <= std::size_t(kMaxPaletteEntries)) {
        // Few enough colours: the palette is exactly the picture's colours.
        for (const Sample& s : samples) {
            indexOf[s.colour] = std::uint8_t(out.palette.size());
            out.palette.push_back(s.colour);
        }
    } else {
        std::vector<Lab> centres = MedianCut(samples, kMaxPaletteEntries);
        const SampleColours sampleColours(samples);
        RefineKMeans(samples, sampleColours, centres);
        out.palette = PaletteOf(samples, centres);
        if (options.dither) {
            out.indices = Dither(pixels, width, out.palette);
            return out;
        }
        std::vector<Lab> labs;
        for (std::uint16_t c : out.palette) labs.push_back(table[c]);
        const ColourSet set(labs);
        std::vector<std::uint8_t> entries(samples.size());
        std::vector<float> distances(samples.size());
        set.NearestOfEach(sampleColours, nullptr, samples.size(), entries.data(), distances.data());
        for (std::size_t i = 0; i < samples.size(); ++i) indexOf[samples[i].colour] = entries[i];
    }
    out.indices.resize(n);
    const std::uint8_t* const entry = indexOf.data();
    for (std::size_t i = 0; i < n; ++i) out.indices[i] = entry[colours[i]];
    for (const Sample& s : samples) indexOf[s.colour] = kNoIndex;
    return out;
}

}  // namespace mapformat
