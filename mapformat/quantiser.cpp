#include "mapformat/quantiser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mapformat/colour.h"
#include "mapformat/nearest_kernel.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

#if defined(__x86_64__)
// quantiser_avx2.cpp, quantiser_avx512.cpp
NearestSearchFunction NearestAvx2, NearestAvx512;
MoveChangeFunction MoveChangesAvx2, MoveChangesAvx512;
ChoosePixelsFunction ChoosePixelsAvx2, ChoosePixelsAvx512;
StreamRowsFunction StreamRowsAvx512;
ColoursOfPixelsFunction ColoursOfPixelsAvx2, ColoursOfPixelsAvx512;
#endif

namespace {

void NearestPortable(const float* colours, std::size_t count, const SpaceArrays& queries, const std::uint32_t* which,
                     std::size_t n, const NearestAnswers& answers) {
    NearestOfMany<4>(colours, count, queries, which, n, answers);
}

void MoveChangesPortable(const float* candidates, std::size_t count, const MoveSamples& samples, std::size_t n,
                         float* change) {
    MoveChangesOf<4>(candidates, count, samples, n, change);
}

void ChoosePixelsPortable(const std::uint32_t* pixels, const std::uint16_t* colours, std::size_t n,
                          const std::uint32_t* choices, std::uint8_t* indices) {
    for (std::size_t i = 0; i < n; ++i) indices[i] = ChoosePixel(pixels[i], choices + 3 * std::size_t(colours[i]));
}

std::size_t ColoursOfPixelsPortable(const std::uint32_t* pixels, std::size_t n, std::uint16_t* colours) {
    // In blocks of a fixed length, which the compiler turns into vector code.
    std::size_t done = 0;
    for (; done + 16 <= n; done += 16)
        for (std::size_t i = done; i < done + 16; ++i) colours[i] = Nearest565(pixels[i]);
    for (; done < n; ++done) colours[done] = Nearest565(pixels[done]);
    std::size_t changes = 0;
    for (std::size_t i = 1; i < n; ++i) changes += colours[i] != colours[i - 1];
    return changes;
}

}  // namespace

std::span<const NamedNearestSearch> NearestSearches() {
    static const std::vector<NamedNearestSearch> searches = [] {
        std::vector<NamedNearestSearch> all{{"portable", NearestPortable, MoveChangesPortable, ChoosePixelsPortable,
                                             StreamRowsPortable, ColoursOfPixelsPortable}};
#if defined(__x86_64__)
        // The stream's rows gain little from eight lanes, so the AVX2 build keeps the portable ones.
        if (__builtin_cpu_supports("avx2"))
            all.push_back(
                {"AVX2", NearestAvx2, MoveChangesAvx2, ChoosePixelsAvx2, StreamRowsPortable, ColoursOfPixelsAvx2});
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vnni"))
            all.push_back({"AVX-512", NearestAvx512, MoveChangesAvx512, ChoosePixelsAvx512, StreamRowsAvx512,
                           ColoursOfPixelsAvx512});
#endif
        return all;
    }();
    return searches;
}

const NamedNearestSearch& KernelsOf(const QuantiseOptions& options) {
    return options.search ? *options.search : NearestSearches().back();
}

namespace {

// A palette in four steps, over the picture's distinct 16-bit colours weighted by their pixels:
// median cut for a start; k-means, with moves of single centres to where the error is, in a
// space of RGB and Oklab together; each centre to its nearest 16-bit colour, then entries moved
// to neighbouring 16-bit colours while the error falls; and each pixel to the better of its
// colour's two nearest entries by its own RGB, since a 16-bit colour stands for up to 128 of
// them.
//
// The space the palette is chosen in: the decoded RGB components, which PSNR judges, beside
// Oklab scaled by a per-picture factor, which keeps the dark and the muted colours that the
// eye tells apart and RGB error hardly sees. The factor weighs the Oklab part of the median-cut
// boxes' squared error at kOklabShare squared of their RGB part, whatever the picture's colours.
constexpr double kOklabShare = 0.5;
constexpr int kKMeansRounds = 1;  // k-means settles little more; the moves below do the rest
constexpr int kSwapTrials = 3;    // moves of the least useful centre to the worst-served sample
constexpr int kSwapRounds = 1;    // k-means rounds after each
constexpr int kGridPasses = 2;    // passes of moving entries to neighbouring 16-bit colours
// A pixel's choice between its colour's two entries counts the entries' Oklab parts at this
// share: weighing the pixel's own RGB error more gains PSNR that the palette's Oklab part keeps.
constexpr float kChoiceOklab = 0.3f;
// A picture whose colour changes at fewer than one pixel in this many is tallied run by run.
constexpr std::size_t kLongRunsApart = 8;
// Steps of sixteen pixels summed in 16-bit halves before they overflow: 64 * 4 * 255 < 65536.
constexpr std::uint32_t kStepsPerFold = 64;
constexpr std::uint8_t kNoIndex = 0xFF;

using Point = std::array<float, kSpaceAxes>;

float DistanceSquared(const Point& x, const Point& y) {
    float sum = 0;
    for (std::size_t k = 0; k < x.size(); ++k) sum += (x[k] - y[k]) * (x[k] - y[k]);
    return sum;
}

// One distinct 16-bit colour of the picture: how often it occurs and the mean of its pixels.
struct Sample {
    std::uint16_t colour;
    std::uint32_t count;
    std::array<float, 3> rgb;
    std::array<float, 3> lab;  // Oklab of the mean
};

// Oklab of the mean of a colour's pixels: its colour's, moved towards each neighbouring colour
// by the mean's offset, which costs three table look-ups where the exact one costs roots.
std::array<float, 3> OklabOfMean(std::uint16_t colour, const std::array<float, 3>& rgb) {
    const auto& table = OklabOf565Table();
    const Lab& at = table[colour];
    std::array<float, 3> lab = {at.L, at.a, at.b};
    const std::uint32_t p = PixelOf565(colour);
    const float grid[3] = {float(p >> 16 & 0xFF), float(p >> 8 & 0xFF), float(p & 0xFF)};
    constexpr int kShift[3] = {0, 5, 11}, kTop[3] = {31, 63, 31};
    constexpr float kStep[3] = {8, 4, 8};
    for (int ch = 0; ch < 3; ++ch) {
        const float offset = rgb[std::size_t(ch)] - grid[ch];
        const int level = colour >> kShift[ch] & kTop[ch];
        const int next = offset >= 0 ? std::min(level + 1, kTop[ch]) : std::max(level - 1, 0);
        if (next == level) continue;
        const Lab& n = table[std::uint16_t((colour & ~(kTop[ch] << kShift[ch])) | next << kShift[ch])];
        const float t = std::abs(offset) / kStep[ch];
        lab[0] += t * (n.L - at.L), lab[1] += t * (n.a - at.a), lab[2] += t * (n.b - at.b);
    }
    return lab;
}

// The colours of the space, 16-bit colours and sample means alike.
class Space {
public:
    Space(float oklabScale, const NamedNearestSearch& kernels) : scale_(oklabScale), kernels_(kernels) {
        // Oklab's L lies in [0, 1] and a and b closer to 0, so no coordinate exceeds this.
        const float largest = std::max(255.0f, scale_) * 1.01f;
        while (unit_ * 2 * largest <= kFixedPointReach) unit_ *= 2;
        while (unit_ * largest > kFixedPointReach) unit_ /= 2;
    }

    NearestSearch Search() const { return kernels_.search; }
    MoveChange MoveChanges() const { return kernels_.moveChange; }
    ChoosePixels Choose() const { return kernels_.choosePixels; }
    float Unit() const { return unit_; }  // the searches' fixed-point unit

    Point Of(std::uint16_t colour) const {
        const std::uint32_t p = PixelOf565(colour);
        const Lab& lab = OklabOf565Table()[colour];
        return {float(p >> 16 & 0xFF), float(p >> 8 & 0xFF), float(p & 0xFF),
                scale_ * lab.L,        scale_ * lab.a,       scale_ * lab.b};
    }
    Point Of(const Sample& s) const {
        return {s.rgb[0], s.rgb[1], s.rgb[2], scale_ * s.lab[0], scale_ * s.lab[1], scale_ * s.lab[2]};
    }

private:
    float scale_;
    const NamedNearestSearch& kernels_;
    float unit_ = 1;
};

// A stable counting sort of n items into at most 256 buckets: out receives, bucket by
// bucket, value(m) of the items m of each in their order, and start (when not null) each
// bucket's first place and, after the last, the end. The two halves of the items go side by
// side with counts of their own, since neighbouring items often share a bucket and would
// otherwise wait on each other's count.
template <typename Key, typename Value>
void CountingSort(std::size_t n, std::size_t buckets, Key key, Value value, std::uint32_t* out,
                  std::uint32_t* start = nullptr) {
    const std::size_t half = n / 2;
    std::array<std::uint32_t, 256> early{}, later{};
    for (std::size_t m = 0; m < half; ++m) ++early[key(m)], ++later[key(half + m)];
    for (std::size_t m = 2 * half; m < n; ++m) ++later[key(m)];
    std::uint32_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        if (start) start[b] = at;
        const std::uint32_t inEarly = early[b];
        early[b] = at, at += inEarly;
        const std::uint32_t inLater = later[b];
        later[b] = at, at += inLater;
    }
    if (start) start[buckets] = at;
    for (std::size_t m = 0; m < half; ++m) {
        out[early[key(m)]++] = value(m);
        out[later[key(half + m)]++] = value(half + m);
    }
    for (std::size_t m = 2 * half; m < n; ++m) out[later[key(m)]++] = value(m);
}

// Per RGB axis, the samples' places in the order of that axis by the value in 1/256 steps,
// equals in the order they come: a radix sort on (value, place), two passes of 8 bits.
std::array<std::vector<std::uint16_t>, 3> SortedOrders(std::span<const Sample> samples) {
    const std::size_t n = samples.size();
    thread_local std::vector<std::uint32_t> order, spare;
    order.resize(n), spare.resize(n);
    std::array<std::vector<std::uint16_t>, 3> orders;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        // Components lie in [0, 255], so the value in 1/256 steps fits in 16 bits.
        for (std::size_t i = 0; i < n; ++i)
            order[i] = std::uint32_t(samples[i].rgb[axis] * 256.0f) << 16 | std::uint32_t(i);
        for (const int shift : {16, 24}) {
            CountingSort(
                n, 256, [&](std::size_t m) { return order[m] >> shift & 0xFF; },
                [&](std::size_t m) { return order[m]; }, spare.data());
            order.swap(spare);
        }
        orders[axis].resize(n);
        for (std::size_t r = 0; r < n; ++r) orders[axis][r] = std::uint16_t(order[r]);
    }
    return orders;
}

// Weighted sums of a range of samples: weight, and per axis the sum and the sum of squares.
struct Moments {
    double weight = 0, sum[3] = {}, squares[3] = {};

    // A sample of weight w, components x and weighted components wx = w x.
    void Add(double w, const std::array<double, 3>& wx, const std::array<float, 3>& x) {
        weight += w;
        for (std::size_t axis = 0; axis < 3; ++axis) sum[axis] += wx[axis], squares[axis] += wx[axis] * x[axis];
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
    int sortedAxis = -1;  // the axis its samples are in the order of, if any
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

// Median cut in RGB: the samples end up ordered box by box, and the boxes are returned.
// Each box is a range of places in three lists of the samples, one in the order of each
// axis, so that a box is cut without sorting: the list of the axis cut is split where it
// stands, and the other two keep their order as each is parted into the two sides.
std::vector<Box> MedianCut(std::vector<Sample>& samples, int boxCount) {
    const std::size_t n = samples.size();
    std::array<std::vector<std::uint16_t>, 3> lists = SortedOrders(samples);
    // Per sample, its weight and weighted components, as Moments::Add takes them.
    std::vector<double> weightOf(n), weighted[3];
    for (auto& axis : weighted) axis.resize(n);
    const auto weightedOf = [&](std::size_t i) {
        return std::array<double, 3>{weighted[0][i], weighted[1][i], weighted[2][i]};
    };
    Moments all;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = samples[i].count;
        weightOf[i] = w;
        for (std::size_t k = 0; k < 3; ++k) weighted[k][i] = w * samples[i].rgb[k];
        all.Add(w, weightedOf(i), samples[i].rgb);
    }
    std::vector<Box> boxes{MakeBox(0, n, all)};
    boxes.reserve(std::size_t(boxCount));
    // Per split of the box being cut: the left part's weight and sums, and the measure kept.
    const auto scratch = [&] { return std::make_unique_for_overwrite<double[]>(n); };
    const auto leftWeight = scratch(), leftR = scratch(), leftG = scratch(), leftB = scratch(), kept = scratch();
    std::vector<std::uint8_t> onLeft(n);
    std::vector<std::uint16_t> toLeftSide(n + 1), toRightSide(n + 1);
    while (int(boxes.size()) < boxCount) {
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& x, const Box& y) {
            return (x.end - x.begin > 1 ? x.error : -1.0) < (y.end - y.begin > 1 ? y.error : -1.0);
        });
        if (widest->end - widest->begin < 2) break;
        const Box box = *widest;
        const auto axis = std::size_t(box.widestAxis);
        const std::uint16_t* list = lists[axis].data();
        // Split where the two halves' summed squared error is least, which keeps clusters
        // whole where a split at the median would cut through one. That error is the box's
        // sum of squares less |left sum|^2 / left weight + |right sum|^2 / right weight, so
        // the split with the largest of the latter wins. First the running sums, then that
        // measure for every split in blocks the compiler turns into vector code.
        const Moments& total = box.moments;
        const std::size_t splits = box.end - box.begin - 1;
        double weight = 0, sum[3] = {};
        for (std::size_t j = 0; j < splits; ++j) {
            const std::uint16_t i = list[box.begin + j];
            weight += weightOf[i], sum[0] += weighted[0][i], sum[1] += weighted[1][i], sum[2] += weighted[2][i];
            leftWeight[j] = weight, leftR[j] = sum[0], leftG[j] = sum[1], leftB[j] = sum[2];
        }
        const auto measure = [&](std::size_t j) {
            const double lw = leftWeight[j], rw = total.weight - lw;
            const double rr = total.sum[0] - leftR[j], rg = total.sum[1] - leftG[j], rb = total.sum[2] - leftB[j];
            const double leftSquare = leftR[j] * leftR[j] + leftG[j] * leftG[j] + leftB[j] * leftB[j];
            const double rightSquare = rr * rr + rg * rg + rb * rb;
            kept[j] = (leftSquare * rw + rightSquare * lw) / (lw * rw);
        };
        std::size_t j = 0;
        for (; j + 8 <= splits; j += 8)
            for (std::size_t k = j; k < j + 8; ++k) measure(k);
        for (; j < splits; ++j) measure(j);
        // The first split with the most: the most found eight lanes at a time, then its place.
        double lanes[8];
        std::fill(std::begin(lanes), std::end(lanes), kept[0]);
        for (j = 0; j + 8 <= splits; j += 8)
            for (std::size_t k = 0; k < 8; ++k) lanes[k] = kept[j + k] > lanes[k] ? kept[j + k] : lanes[k];
        double most = *std::max_element(std::begin(lanes), std::end(lanes));
        for (; j < splits; ++j) most = kept[j] > most ? kept[j] : most;
        std::size_t best = 0;
        while (kept[best] != most) ++best;
        const std::size_t split = box.begin + best + 1;
        // The smaller part's moments summed afresh; the other's are the rest of the box's.
        const bool leftSmaller = split - box.begin <= box.end - split;
        Moments smaller;
        for (std::size_t m = leftSmaller ? box.begin : split; m < (leftSmaller ? split : box.end); ++m)
            smaller.Add(weightOf[list[m]], weightedOf(list[m]), samples[list[m]].rgb);
        const Moments rest = total - smaller;
        const Moments& left = leftSmaller ? smaller : rest;
        const Moments& right = leftSmaller ? rest : smaller;
        // The other two lists parted into the sides, each side in the order it had. Every
        // sample is written to both sides' next places and counted on its own, without a branch.
        for (std::size_t m = box.begin; m < box.end; ++m) onLeft[list[m]] = m < split;
        for (std::size_t other = 0; other < 3; ++other) {
            if (other == axis) continue;
            std::uint16_t* const places = lists[other].data();
            std::size_t toLeft = 0, toRight = 0;
            for (std::size_t m = box.begin; m < box.end; ++m) {
                const std::uint16_t i = places[m];
                const std::size_t left = onLeft[i];
                toLeftSide[toLeft] = i, toRightSide[toRight] = i;
                toLeft += left, toRight += 1 - left;
            }
            std::copy_n(toLeftSide.begin(), toLeft, places + box.begin);
            std::copy_n(toRightSide.begin(), toRight, places + split);
        }
        // Both parts are in the order of the axis cut; `widest` is set before the list grows.
        *widest = MakeBox(box.begin, split, left);
        widest->sortedAxis = box.widestAxis;
        boxes.push_back(MakeBox(split, box.end, right));
        boxes.back().sortedAxis = box.widestAxis;
    }
    // The samples box by box, each box in the order of the axis it was last cut across (a box
    // never cut keeps the samples' own order).
    std::vector<Sample> ordered(n);
    for (const Box& box : boxes)
        for (std::size_t m = box.begin; m < box.end; ++m)
            ordered[m] = box.sortedAxis < 0 ? samples[m] : samples[lists[std::size_t(box.sortedAxis)][m]];
    samples = std::move(ordered);
    return boxes;
}

// The factor of the Oklab axes: the boxes' Oklab error against their RGB error.
float OklabScale(std::span<const Sample> samples, std::span<const Box> boxes) {
    const auto& table = OklabOf565Table();
    double rgbError = 0, oklabError = 0;
    for (const Box& box : boxes) {
        rgbError += box.error;
        double weight = 0, sum[3] = {}, squares[3] = {};
        for (std::size_t i = box.begin; i < box.end; ++i) {
            const Lab& lab = table[samples[i].colour];
            const double w = samples[i].count, v[3] = {lab.L, lab.a, lab.b};
            weight += w;
            for (int k = 0; k < 3; ++k) sum[k] += w * v[k], squares[k] += w * v[k] * v[k];
        }
        for (int k = 0; k < 3; ++k) oklabError += squares[k] - sum[k] * sum[k] / weight;
    }
    return oklabError > 0 ? float(kOklabShare * std::sqrt(rgbError / oklabError)) : 0.0f;
}

// The samples' points, one array per axis as the nearest-colour search takes them.
struct SamplePoints {
    SamplePoints(std::span<const Sample> samples, const Space& space) : unit(space.Unit()) {
        for (auto& axis : axes) axis.resize(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Point p = space.Of(samples[i]);
            for (std::size_t k = 0; k < p.size(); ++k) axes[k][i] = p[k];
        }
    }
    Point At(std::size_t i) const {
        Point p;
        for (std::size_t k = 0; k < p.size(); ++k) p[k] = axes[k][i];
        return p;
    }
    SpaceArrays Arrays() const {
        SpaceArrays arrays;
        for (std::size_t k = 0; k < axes.size(); ++k) arrays.axis[k] = axes[k].data();
        arrays.unit = unit;
        return arrays;
    }
    std::array<std::vector<float>, kSpaceAxes> axes;
    float unit;
};

// Up to 48 points, as the nearest-colour search takes them.
class PointSet {
public:
    PointSet(std::span<const Point> points, NearestSearch search) : search_(search), count_(points.size()) {
        for (std::size_t i = 0; i < count_; ++i)
            std::copy(points[i].begin(), points[i].end(), coordinates_ + i * kSpaceAxes);
    }

    // For the samples `which` (all when null), in place j: the nearest point and its squared
    // distance, and when asked the second-nearest and its.
    void NearestOfEach(const SpaceArrays& queries, const std::uint32_t* which, std::size_t n,
                       const NearestAnswers& answers) const {
        search_(coordinates_, count_, queries, which, n, answers);
    }
    void NearestOfEach(const SamplePoints& samples, const std::uint32_t* which, std::size_t n,
                       const NearestAnswers& answers) const {
        NearestOfEach(samples.Arrays(), which, n, answers);
    }

private:
    alignas(64) float coordinates_[kMaxPaletteEntries * kSpaceAxes];
    NearestSearch search_;
    std::size_t count_;
};

// Each sample's nearest and second-nearest palette entry.
struct Assignment {
    explicit Assignment(std::size_t n) : first(n), second(n), firstDistance(n), secondDistance(n) {}

    void Find(const PointSet& set, const SamplePoints& points, const std::uint32_t* which, std::size_t n) {
        if (which) {
            // Answers in place j, moved to their samples.
            scratchFirst.resize(n), scratchSecond.resize(n), scratchD1.resize(n), scratchD2.resize(n);
            set.NearestOfEach(points, which, n,
                              {scratchFirst.data(), scratchD1.data(), scratchSecond.data(), scratchD2.data()});
            for (std::size_t j = 0; j < n; ++j) {
                const std::uint32_t i = which[j];
                first[i] = scratchFirst[j], second[i] = scratchSecond[j];
                firstDistance[i] = scratchD1[j], secondDistance[i] = scratchD2[j];
            }
        } else {
            set.NearestOfEach(points, nullptr, first.size(),
                              {first.data(), firstDistance.data(), second.data(), secondDistance.data()});
        }
    }

    std::vector<std::uint8_t> first, second;
    std::vector<float> firstDistance, secondDistance;
    std::vector<std::uint8_t> scratchFirst, scratchSecond;
    std::vector<float> scratchD1, scratchD2;
};

// Lloyd iterations over the weighted samples until no sample changes its cluster: each round
// every sample goes to its nearest centre, then each centre to the mean of its samples. Each
// cluster's sums follow its samples as they come and go.
class KMeans {
public:
    KMeans(std::span<const Sample> samples, const SamplePoints& points, std::vector<Point> centres,
           NearestSearch search)
        : search_(search),
          samples_(samples),
          points_(&points),
          centres_(std::move(centres)),
          cluster_(samples.size()),
          sums_(centres_.size()) {
        const std::size_t n = samples.size();
        scratch_->found.resize(n), scratch_->distance.resize(n);
        for (auto& s : sums_) s.fill(0);
        PointSet(centres_, search_)
            .NearestOfEach(points, nullptr, n, {cluster_.data(), scratch_->distance.data(), nullptr, nullptr});
        for (std::size_t i = 0; i < n; ++i) Add(i, cluster_[i], 1);
        UpdateCentres();
    }

    // Iterates until no sample changes its cluster, or the rounds run out.
    void Refine(int rounds) {
        for (int round = 0; round < rounds; ++round)
            if (!Assign()) return;
    }

    // Puts centre j at p, then gives every sample its nearest centre and the centres their means.
    void Move(std::size_t j, const Point& p) {
        centres_[j] = p;
        Assign();
    }

    // The weighted squared distance of the samples to their centres, from each cluster's sums:
    // sum w |x|^2 - 2 c . sum w x + |c|^2 sum w. Per sample, the weighted distance the last
    // round found, to the centres before they went to their means.
    double Error(std::vector<double>& perSample) const {
        perSample.resize(samples_.size());
        for (std::size_t i = 0; i < samples_.size(); ++i)
            perSample[i] = double(samples_[i].count) * double(scratch_->distance[i]);
        double error = 0;
        for (std::size_t j = 0; j < centres_.size(); ++j) {
            const auto& t = sums_[j];
            double cross = 0, square = 0;
            for (std::size_t a = 0; a < std::size_t(kSpaceAxes); ++a)
                cross += double(centres_[j][a]) * t[a + 1], square += double(centres_[j][a]) * centres_[j][a];
            error += t[kSpaceAxes + 1] - 2 * cross + square * t[0];
        }
        return error;
    }

    // What merging cluster j into its nearest other cluster would add to the error, at least
    // (Ward's measure), for every j.
    std::vector<double> MergeCosts() const {
        std::vector<double> cost(centres_.size(), std::numeric_limits<double>::max());
        // The measure is the same both ways, so each pair is worked out once.
        for (std::size_t j = 0; j < centres_.size(); ++j)
            for (std::size_t other = j + 1; other < centres_.size(); ++other) {
                const double wj = sums_[j][0], wo = sums_[other][0];
                if (wj + wo <= 0) continue;
                const double merged = wj * wo / (wj + wo) * DistanceSquared(centres_[j], centres_[other]);
                cost[j] = std::min(cost[j], merged), cost[other] = std::min(cost[other], merged);
            }
        return cost;
    }

    const std::vector<Point>& Centres() const { return centres_; }

private:
    struct Scratch {
        std::vector<std::uint8_t> found;
        std::vector<float> distance;
    };

    // One round; whether any sample changed its cluster.
    bool Assign() {
        const std::size_t n = samples_.size();
        PointSet(centres_, search_)
            .NearestOfEach(*points_, nullptr, n, {scratch_->found.data(), scratch_->distance.data(), nullptr, nullptr});
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t found = scratch_->found[i];
            if (found != cluster_[i]) Add(i, cluster_[i], -1), Add(i, found, 1), cluster_[i] = found, changed = true;
        }
        if (changed) UpdateCentres();
        return changed;
    }

    void Add(std::size_t i, std::size_t to, double sign) {
        const double w = sign * samples_[i].count;
        auto& t = sums_[to];
        t[0] += w;
        double square = 0;
        for (std::size_t a = 0; a < std::size_t(kSpaceAxes); ++a) {
            const double x = points_->axes[a][i];
            t[a + 1] += w * x, square += x * x;
        }
        t[kSpaceAxes + 1] += w * square;
    }

    // Each centre to the mean of its samples.
    void UpdateCentres() {
        for (std::size_t j = 0; j < centres_.size(); ++j) {
            if (sums_[j][0] <= 0) continue;
            for (std::size_t a = 0; a < std::size_t(kSpaceAxes); ++a)
                centres_[j][a] = float(sums_[j][a + 1] / sums_[j][0]);
        }
    }

    NearestSearch search_;
    std::span<const Sample> samples_;
    const SamplePoints* points_;
    std::vector<Point> centres_;
    std::vector<std::uint8_t> cluster_;
    // Per cluster: weight, weighted sums of each axis and of |x|^2, moved along as samples change.
    std::vector<std::array<double, kSpaceAxes + 2>> sums_;
    std::shared_ptr<Scratch> scratch_ = std::make_shared<Scratch>();  // shared by copies, which run in turn
};

// Refines the centres, then moves the centre that costs least to lose to the sample the
// centres serve worst, refines again and keeps the move when the error falls; a refused move
// tries the next-worst sample. K-means settles where no single centre can move far, and this
// lets one.
std::vector<Point> RefineCentres(std::span<const Sample> samples, const SamplePoints& points,
                                 std::vector<Point> centres, NearestSearch search) {
    KMeans kmeans(samples, points, std::move(centres), search);
    kmeans.Refine(kKMeansRounds);
    std::vector<double> worst;
    double error = kmeans.Error(worst);
    std::vector<std::uint32_t> tried;
    for (int trial = 0; trial < kSwapTrials; ++trial) {
        const std::vector<double> cost = kmeans.MergeCosts();
        const std::size_t lose = std::size_t(std::min_element(cost.begin(), cost.end()) - cost.begin());
        std::uint32_t target = 0;
        double most = -1;
        for (std::uint32_t i = 0; i < samples.size(); ++i)
            if (worst[i] > most && std::find(tried.begin(), tried.end(), i) == tried.end()) most = worst[i], target = i;
        tried.push_back(target);
        KMeans moved = kmeans;
        moved.Move(lose, points.At(target));
        moved.Refine(kSwapRounds);
        std::vector<double> movedWorst;
        const double movedError = moved.Error(movedWorst);
        if (movedError < error) kmeans = std::move(moved), worst = std::move(movedWorst), error = movedError;
    }
    return kmeans.Centres();
}

// The 16-bit colour nearest to a point: the per-component rounding of its RGB part, then
// steps to neighbouring colours while one is nearer.
std::uint16_t Snap(const Space& space, const Point& centre) {
    const auto level = [](float v, int step, int top) {
        return std::clamp(int(std::floor((v + step / 2) / step)), 0, top);
    };
    int at[3] = {level(centre[0], 8, 31), level(centre[1], 4, 63), level(centre[2], 8, 31)};
    const auto colour = [](const int* c) { return std::uint16_t(c[0] | c[1] << 5 | c[2] << 11); };
    float best = DistanceSquared(space.Of(colour(at)), centre);
    for (bool stepped = true; stepped;) {
        stepped = false;
        const int from[3] = {at[0], at[1], at[2]};
        for (int dr = -1; dr <= 1; ++dr)
            for (int dg = -1; dg <= 1; ++dg)
                for (int db = -1; db <= 1; ++db) {
                    const int c[3] = {from[0] + dr, from[1] + dg, from[2] + db};
                    if (c[0] < 0 || c[0] > 31 || c[1] < 0 || c[1] > 63 || c[2] < 0 || c[2] > 31) continue;
                    const float d = DistanceSquared(space.Of(colour(c)), centre);
                    if (d < best) best = d, at[0] = c[0], at[1] = c[1], at[2] = c[2], stepped = true;
                }
    }
    return colour(at);
}

// The 16-bit colours nearest to the centres; a colour taken twice goes, the second time, to
// the sample the palette serves worst.
std::vector<std::uint16_t> SnapCentres(std::span<const Sample> samples, const SamplePoints& points, const Space& space,
                                       std::span<const Point> centres) {
    std::vector<std::uint16_t> palette;
    std::vector<std::size_t> taken;
    const auto used = [&](std::uint16_t c) { return std::find(palette.begin(), palette.end(), c) != palette.end(); };
    for (std::size_t j = 0; j < centres.size(); ++j) {
        const std::uint16_t c = Snap(space, centres[j]);
        if (used(c)) taken.push_back(j);
        palette.push_back(c);
    }
    if (taken.empty()) return palette;
    std::vector<Point> snapped;
    for (std::uint16_t c : palette) snapped.push_back(space.Of(c));
    Assignment assignment(samples.size());
    assignment.Find(PointSet(snapped, space.Search()), points, nullptr, samples.size());
    std::vector<std::pair<double, std::uint32_t>> worst;
    for (std::uint32_t i = 0; i < samples.size(); ++i)
        worst.push_back({double(samples[i].count) * assignment.firstDistance[i], i});
    std::sort(worst.begin(), worst.end(), [](const auto& x, const auto& y) {
        return x.first > y.first || (x.first == y.first && x.second < y.second);
    });
    auto next = worst.begin();
    for (const std::size_t j : taken) {
        while (next != worst.end() && used(samples[next->second].colour)) ++next;
        palette[j] = next != worst.end() ? samples[next->second].colour : palette[j];
    }
    return palette;
}

// Moves each entry to one of its 26 neighbouring 16-bit colours where that lowers the error:
// the entry's own samples may leave for their second-nearest, and the samples whose second-
// nearest it is may come. The centres' means cannot see what the 16-bit grid costs; this can.
// Leaves the samples' nearest and second-nearest entries in `assignment`.
void MoveOnGrid(std::span<const Sample> samples, const SamplePoints& points, const Space& space,
                std::vector<std::uint16_t>& palette, Assignment& assignment) {
    const std::size_t n = samples.size(), k = palette.size();
    std::vector<Point> snapped;
    for (std::uint16_t c : palette) snapped.push_back(space.Of(c));
    assignment.Find(PointSet(snapped, space.Search()), points, nullptr, n);
    // Entries whose samples changed since they were last looked at.
    std::vector<bool> doubt(k, true);
    std::vector<std::uint32_t> start(k + 1), listed(2 * n), near(2 * n);
    std::vector<float> root1(n), root2(n), weight(n);
    for (std::size_t i = 0; i < n; ++i) weight[i] = float(samples[i].count);
    MoveSamples moving{{points.axes[0].data(), points.axes[1].data(), points.axes[2].data(), points.axes[3].data(),
                        points.axes[4].data(), points.axes[5].data()},
                       assignment.firstDistance.data(),
                       assignment.secondDistance.data(),
                       weight.data(),
                       assignment.first.data(),
                       0,
                       near.data()};
    // A sample's second-nearest entry, or when it has none (k) entry 0, for the lists.
    const auto secondOf = [&](std::size_t i) { return assignment.second[i] < k ? assignment.second[i] : 0; };
    // Which 16-bit colours the palette holds, a bit each.
    std::array<std::uint64_t, 65536 / 64> inPalette{};
    const auto mark = [&](std::uint16_t c, bool in) {
        const std::uint64_t bit = std::uint64_t{1} << (c % 64);
        inPalette[c / 64] = in ? inPalette[c / 64] | bit : inPalette[c / 64] & ~bit;
    };
    for (std::uint16_t c : palette) mark(c, true);
    for (int pass = 0; pass < kGridPasses; ++pass) {
        // Each entry's samples and the samples it is second-nearest to, as lists in the
        // samples' order: item 2i is sample i under its nearest entry, item 2i + 1 under its
        // second-nearest.
        CountingSort(
            2 * n, k, [&](std::size_t m) { return m % 2 ? secondOf(m / 2) : assignment.first[m / 2]; },
            [](std::size_t m) { return std::uint32_t(m / 2); }, listed.data(), start.data());
        for (std::size_t i = 0; i < n; ++i) root1[i] = std::sqrt(assignment.firstDistance[i]);
        for (std::size_t i = 0; i < n; ++i) root2[i] = std::sqrt(assignment.secondDistance[i]);
        std::vector<bool> nextDoubt(k, false);
        for (std::size_t j = 0; j < k; ++j) {
            if (!doubt[j]) continue;
            const int r = palette[j] & 0x1F, g = palette[j] >> 5 & 0x3F, b = palette[j] >> 11;
            std::array<std::uint16_t, kMaxMoveCandidates> colours{};
            alignas(64) float axis[kSpaceAxes * kMaxMoveCandidates];
            std::fill(std::begin(axis), std::end(axis), 1e18f);
            int count = 0;
            float reach = 0;  // the farthest neighbour
            for (int dr = -1; dr <= 1; ++dr)
                for (int dg = -1; dg <= 1; ++dg)
                    for (int db = -1; db <= 1; ++db) {
                        const int c[3] = {r + dr, g + dg, b + db};
                        if ((dr | dg | db) == 0 || c[0] < 0 || c[0] > 31 || c[1] < 0 || c[1] > 63 || c[2] < 0 ||
                            c[2] > 31)
                            continue;
                        const auto colour = std::uint16_t(c[0] | c[1] << 5 | c[2] << 11);
                        if (inPalette[colour / 64] >> (colour % 64) & 1) continue;
                        const Point p = space.Of(colour);
                        for (std::size_t a = 0; a < p.size(); ++a)
                            axis[a * kMaxMoveCandidates + std::size_t(count)] = p[a];
                        reach = std::max(reach, DistanceSquared(p, snapped[j]));
                        colours[std::size_t(count++)] = colour;
                    }
            reach = std::sqrt(reach);
            // The samples that may change: the entry's own, which may leave for their second-
            // nearest, and those near enough to come.
            // Every listed sample is written; only those that may change are kept, without a branch.
            std::size_t nearCount = 0;
            for (std::uint32_t m = start[j]; m < start[j + 1]; ++m) {
                const std::uint32_t i = listed[m];
                near[nearCount] = i;
                nearCount += assignment.first[i] == j || (assignment.second[i] == j && root2[i] - reach < root1[i]);
            }
            moving.moved = std::uint8_t(j);
            alignas(64) float change[kMaxMoveCandidates];
            space.MoveChanges()(axis, std::size_t(count), moving, nearCount, change);
            int best = -1;
            float bestChange = 0;
            for (int m = 0; m < count; ++m)
                if (change[m] < bestChange) bestChange = change[m], best = m;
            if (best < 0) continue;
            mark(palette[j], false), mark(colours[std::size_t(best)], true);
            palette[j] = colours[std::size_t(best)];
            snapped[j] = space.Of(palette[j]);
            nextDoubt[j] = true;
            assignment.Find(PointSet(snapped, space.Search()), points, near.data(), nearCount);
            for (std::size_t m = 0; m < nearCount; ++m)
                nextDoubt[assignment.first[near[m]]] = nextDoubt[secondOf(near[m])] = true;
        }
        if (std::find(nextDoubt.begin(), nextDoubt.end(), true) == nextDoubt.end()) return;
        doubt = std::move(nextDoubt);
        // Samples outside the lists may have come nearer to a moved entry.
        assignment.Find(PointSet(snapped, space.Search()), points, nullptr, n);
    }
}

// Error diffusion over the rows, alternating direction, in 8-bit sRGB units. A pixel whose
// 16-bit colour its four neighbours share keeps its plain entry and takes and passes on no
// error: flat areas stay flat, and their runs cost what they cost without diffusion.
std::vector<std::uint8_t> Dither(std::span<const std::uint32_t> pixels, int width,
                                 std::span<const std::uint16_t> palette, const Space& space,
                                 std::span<const std::uint16_t> colours, std::span<const std::uint8_t> plain) {
    std::vector<Point> points;
    for (std::uint16_t c : palette) points.push_back(space.Of(c));
    const PointSet set(points, space.Search());
    // Per 16-bit colour, found on demand for the 32 reds of its green and blue at once, which
    // cost the search hardly more than one.
    std::vector<std::uint8_t> nearest(65536, kNoIndex);
    std::array<std::vector<float>, kSpaceAxes> row;
    for (auto& axis : row) axis.resize(32);
    SpaceArrays rowArrays;
    for (std::size_t k = 0; k < row.size(); ++k) rowArrays.axis[k] = row[k].data();
    rowArrays.unit = space.Unit();
    const auto nearestOf = [&](std::uint16_t c) {
        if (nearest[c] == kNoIndex) {
            const auto first = std::uint16_t(c & ~0x1Fu);
            for (std::uint16_t red = 0; red < 32; ++red) {
                const Point p = space.Of(std::uint16_t(first | red));
                for (std::size_t k = 0; k < p.size(); ++k) row[k][red] = p[k];
            }
            float distance[32];
            set.NearestOfEach(rowArrays, nullptr, 32, {&nearest[first], distance, nullptr, nullptr});
        }
        return nearest[c];
    };

    const int height = int(pixels.size()) / width;
    std::vector<std::uint8_t> indices(pixels.size());
    std::vector<std::array<float, 3>> error(std::size_t(width) + 2), nextError(std::size_t(width) + 2);
    for (int y = 0; y < height; ++y) {
        const bool leftToRight = y % 2 == 0;
        const int step = leftToRight ? 1 : -1;
        std::fill(nextError.begin(), nextError.end(), std::array<float, 3>{0, 0, 0});
        for (int i = 0; i < width; ++i) {
            const int x = leftToRight ? i : width - 1 - i;
            const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
            const std::uint16_t own = colours[at];
            const bool flat = (x == 0 || colours[at - 1] == own) && (x + 1 == width || colours[at + 1] == own) &&
                              (y == 0 || colours[at - std::size_t(width)] == own) &&
                              (y + 1 == height || colours[at + std::size_t(width)] == own);
            if (flat) {
                indices[at] = plain[at];
                continue;
            }
            const std::uint32_t p = pixels[at];
            const float want[3] = {float((p >> 16) & 0xFF) + error[std::size_t(x + 1)][0],
                                   float((p >> 8) & 0xFF) + error[std::size_t(x + 1)][1],
                                   float(p & 0xFF) + error[std::size_t(x + 1)][2]};
            const std::uint16_t c =
                Nearest565(int(std::lround(want[0])), int(std::lround(want[1])), int(std::lround(want[2])));
            const std::uint8_t index = nearestOf(c);
            indices[at] = index;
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
    // so that a tile costs work in its own colours rather than in the colour space. A tally
    // holds the sums of a colour's pixels' blue, green and red, then their count.
    using Tally = std::uint32_t __attribute__((vector_size(16)));
    thread_local std::vector<Tally> tallies(65536, Tally{});
    thread_local std::vector<std::uint16_t> slotOf(65536, 0);

    const std::size_t n = pixels.size();
    thread_local std::vector<std::uint16_t> colourScratch, seenScratch;
    colourScratch.resize(n), seenScratch.resize(n);
    std::uint16_t* const colours = colourScratch.data();
    const std::size_t changes = KernelsOf(options).coloursOf(pixels.data(), n, colours);
    // Each pixel into its colour's tally, and each colour, when first seen, onto a list.
    std::uint16_t* const seen = seenScratch.data();
    std::size_t distinct = 0;
    const auto widened = [&](std::size_t i) __attribute__((always_inline)) {
        const std::uint32_t counted = pixels[i] | 0x01000000u;
#if defined(__SSE2__)
        // Widened by interleaving with zeros: the compiler takes the plain conversion apart.
        const __m128i zero = _mm_setzero_si128();
        return Tally(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(counted)), zero), zero));
#else
        using PixelBytes = std::uint8_t __attribute__((vector_size(4)));
        PixelBytes bytes;
        std::memcpy(&bytes, &counted, sizeof bytes);
        return __builtin_convertvector(bytes, Tally);
#endif
    };
    const auto add = [&](std::uint16_t colour, Tally sum) __attribute__((always_inline)) {
        Tally& tally = tallies[colour];
        seen[distinct] = colour;
        distinct += tally[3] == 0;
        tally += sum;
    };
    // A picture of long runs of one colour, as most of a map is, adds each run up in registers
    // and its tally once; where the colour changes at most pixels, as in a photo, a branch at
    // every change would be mispredicted, and each pixel goes to its tally as it comes.
    if (changes * kLongRunsApart < n) {
        // Sixteen pixels wholly of the run's colour are summed in one step: in each lane of four
        // pixels, blue and red in the halves of one word, which hold kStepsPerFold steps, and
        // green in another. The sums are integers, so they are those of pixel by pixel.
        using Colours = std::uint16_t __attribute__((vector_size(16)));
        using Words = std::uint32_t __attribute__((vector_size(16)));
        std::uint16_t run = n > 0 ? colours[0] : 0;
        Tally sum{};
        Words blueRed{}, green{};
        std::uint32_t steps = 0;
        const auto fold = [&] {
            const Words blue = blueRed & 0xFFFFu, red = blueRed >> 16;
            sum += Tally{blue[0] + blue[1] + blue[2] + blue[3], green[0] + green[1] + green[2] + green[3],
                         red[0] + red[1] + red[2] + red[3], 16 * steps};
            blueRed = Words{}, green = Words{}, steps = 0;
        };
        const auto next = [&](std::size_t i) __attribute__((always_inline)) {
            if (colours[i] != run) fold(), add(run, sum), run = colours[i], sum = Tally{};
            sum += widened(i);
        };
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            Colours low, high;
            std::memcpy(&low, colours + i, sizeof low);
            std::memcpy(&high, colours + i + 8, sizeof high);
            const Colours differ = (low ^ run) | (high ^ run);
            std::uint64_t halves[2];
            std::memcpy(halves, &differ, sizeof halves);
            if ((halves[0] | halves[1]) != 0) {
                for (std::size_t k = i; k < i + 16; ++k) next(k);
                continue;
            }
            for (std::size_t k = i; k < i + 16; k += 4) {
                Words four;
                std::memcpy(&four, &pixels[k], sizeof four);
                blueRed += four & 0x00FF00FFu, green += four >> 8 & 0xFFu;
            }
            if (++steps == kStepsPerFold) fold();
        }
        for (; i < n; ++i) next(i);
        if (n > 0) fold(), add(run, sum);
    } else {
        // Four stretches side by side, so that neighbours of one colour, each waiting on the
        // tally the one before wrote, do not hold up the rest.
        const std::size_t quarter = n / 4;
        for (std::size_t i = 0; i < quarter; ++i)
            for (std::size_t s = 0; s < 4; ++s) add(colours[i + s * quarter], widened(i + s * quarter));
        for (std::size_t i = 4 * quarter; i < n; ++i) add(colours[i], widened(i));
    }
    // The samples in colour order, through a bit per colour.
    std::uint64_t present[65536 / 64] = {};
    for (std::size_t j = 0; j < distinct; ++j) present[seen[j] / 64] |= std::uint64_t{1} << (seen[j] % 64);
    // Filled field by field: a sample built whole and copied in stalls on its own stores.
    std::vector<Sample> samples(distinct);
    std::size_t next = 0;
    for (std::size_t word = 0; word < std::size(present); ++word)
        for (std::uint64_t bits = present[word]; bits != 0; bits &= bits - 1) {
            const auto c = std::uint16_t(word * 64 + std::size_t(std::countr_zero(bits)));
            Tally& tally = tallies[c];
            const float w = float(tally[3]);
            Sample& s = samples[next++];
            s.colour = c, s.count = tally[3];
            s.rgb[0] = float(tally[2]) / w, s.rgb[1] = float(tally[1]) / w, s.rgb[2] = float(tally[0]) / w;
            tally = Tally{};
        }
    QuantisedPicture out;
    out.indices.resize(n);
    if (samples.size() <= std::size_t(kMaxPaletteEntries)) {
        // Few enough colours: the palette is exactly the picture's colours.
        for (const Sample& s : samples) {
            slotOf[s.colour] = std::uint16_t(out.palette.size());
            out.palette.push_back(s.colour);
        }
        // Through plain pointers: a byte stored may alias anything, so the compiler would
        // otherwise load the tables' places again for every pixel. Sixteen pixels of one colour,
        // as most of such a picture is, take one look-up.
        const std::uint16_t* __restrict slots = slotOf.data();
        std::uint8_t* __restrict indices = out.indices.data();
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const std::uint16_t first = colours[i];
            bool same = true;
            for (std::size_t k = 1; k < 16; ++k) same &= colours[i + k] == first;
            if (same) {
                std::memset(indices + i, slots[first], 16);
            } else {
                for (std::size_t k = 0; k < 16; ++k) indices[i + k] = std::uint8_t(slots[colours[i + k]]);
            }
        }
        for (; i < n; ++i) indices[i] = std::uint8_t(slots[colours[i]]);
        return out;
    }

    for (Sample& s : samples) s.lab = OklabOfMean(s.colour, s.rgb);
    const std::vector<Box> boxes = MedianCut(samples, kMaxPaletteEntries);
    const Space space(OklabScale(samples, boxes), KernelsOf(options));
    const SamplePoints points(samples, space);
    std::vector<Point> centres;
    for (const Box& box : boxes) {
        std::array<double, kSpaceAxes> sum{};
        double weight = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            const double w = samples[i].count;
            weight += w;
            for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += w * points.axes[k][i];
        }
        Point centre;
        for (std::size_t k = 0; k < centre.size(); ++k) centre[k] = float(sum[k] / weight);
        centres.push_back(centre);
    }
    // K-means on the colours of more than one pixel, when there are enough of them: as good a
    // start for what follows, for two thirds of the work on a photo.
    std::vector<Sample> repeated;
    for (const Sample& x : samples)
        if (x.count > 1) repeated.push_back(x);
    if (repeated.size() >= 2 * std::size_t(kMaxPaletteEntries)) {
        const SamplePoints repeatedPoints(repeated, space);
        centres = RefineCentres(repeated, repeatedPoints, std::move(centres), space.Search());
    } else {
        centres = RefineCentres(samples, points, std::move(centres), space.Search());
    }
    out.palette = SnapCentres(samples, points, space, centres);
    Assignment assignment(samples.size());
    MoveOnGrid(samples, points, space, out.palette, assignment);

    {
        // A pixel takes the second entry when its own RGB error there, less the first's, is
        // below the difference of the two entries' Oklab parts: with e1, e2 the entries' RGB
        // and p the pixel's, when 2 p.(e2 - e1) > |e2|^2 - |e1|^2 - threshold.
        std::int32_t rgb[kMaxPaletteEntries][3], square[kMaxPaletteEntries];
        for (std::size_t e = 0; e < out.palette.size(); ++e) {
            const std::uint32_t p = PixelOf565(out.palette[e]);
            rgb[e][0] = std::int32_t(p >> 16 & 0xFF), rgb[e][1] = std::int32_t(p >> 8 & 0xFF),
            rgb[e][2] = std::int32_t(p & 0xFF);
            square[e] = rgb[e][0] * rgb[e][0] + rgb[e][1] * rgb[e][1] + rgb[e][2] * rgb[e][2];
        }
        const auto rgbError = [](const Point& x, const std::int32_t* y) {
            float sum = 0;
            for (std::size_t k = 0; k < 3; ++k) sum += (x[k] - float(y[k])) * (x[k] - float(y[k]));
            return sum;
        };
        // By 16-bit colour, so that a pixel finds its choice in one look-up (the words that
        // ChoosePixels takes).
        thread_local std::vector<std::uint32_t> choiceOf(3 * 65536);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            std::uint32_t* choice = &choiceOf[3 * std::size_t(samples[i].colour)];
            const std::uint8_t e1 = assignment.first[i], e2 = assignment.second[i];
            std::int32_t weights[3] = {};
            std::uint8_t second = e1;
            float above = std::numeric_limits<float>::infinity();
            if (e2 < out.palette.size()) {
                const Point p = points.At(i);
                const float threshold = kChoiceOklab * ((assignment.firstDistance[i] - rgbError(p, rgb[e1])) -
                                                        (assignment.secondDistance[i] - rgbError(p, rgb[e2])));
                second = e2;
                for (int k = 0; k < 3; ++k) weights[k] = 2 * (rgb[e2][k] - rgb[e1][k]);
                above = float(square[e2] - square[e1]) - threshold;
            }
            choice[0] = (std::uint32_t(weights[0]) & 0xFFFF) | std::uint32_t(weights[1]) << 16;
            choice[1] = (std::uint32_t(weights[2]) & 0xFFFF) | std::uint32_t(e1) << 16 | std::uint32_t(second) << 24;
            std::memcpy(&choice[2], &above, sizeof above);
        }
        space.Choose()(pixels.data(), colours, n, choiceOf.data(), out.indices.data());
    }
    if (options.dither) out.indices = Dither(pixels, width, out.palette, space, std::span(colours, n), out.indices);
    // Every entry drawn: an entry no pixel took leaves the palette.
    // Four words side by side, so that the ORs do not wait on each other.
    std::uint64_t usedWords[4] = {};
    std::size_t at = 0;
    for (; at + 4 <= n; at += 4)
        for (std::size_t k = 0; k < 4; ++k) usedWords[k] |= std::uint64_t{1} << out.indices[at + k];
    for (; at < n; ++at) usedWords[0] |= std::uint64_t{1} << out.indices[at];
    const std::uint64_t used = usedWords[0] | usedWords[1] | usedWords[2] | usedWords[3];
    if (std::size_t(std::popcount(used)) < out.palette.size()) {
        std::uint8_t renumber[kMaxPaletteEntries];
        std::vector<std::uint16_t> kept;
        for (std::size_t e = 0; e < out.palette.size(); ++e)
            if (used >> e & 1) renumber[e] = std::uint8_t(kept.size()), kept.push_back(out.palette[e]);
        out.palette = std::move(kept);
        for (std::uint8_t& index : out.indices) index = renumber[index];
    }
    return out;
}

}  // namespace mapformat
