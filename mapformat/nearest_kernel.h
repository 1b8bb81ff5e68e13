#pragma once
// The nearest-colour search and the move changes of nearest_search.h, written once for any
// vector width. Each file
// that includes it compiles its own copy with its own instruction set: everything here has
// internal linkage and calls no library function, so no copy built for a wider instruction
// set can stand in for another at link time. Every lane answers one query with the same
// operations in the same order, the colours taken in index order, so every width gives one
// answer: the search in integers, the move changes in floats without contraction.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "mapformat/colour.h"
#include "mapformat/nearest_search.h"

namespace mapformat {
namespace {

template <int Width>
struct NearestLanes;
template <>
struct NearestLanes<4> {
    using Floats = float __attribute__((vector_size(16)));
    using Ints = std::int32_t __attribute__((vector_size(16)));
    using Bytes = std::uint8_t __attribute__((vector_size(4)));
};
template <>
struct NearestLanes<8> {
    using Floats = float __attribute__((vector_size(32)));
    using Ints = std::int32_t __attribute__((vector_size(32)));
    using Bytes = std::uint8_t __attribute__((vector_size(8)));
};
template <>
struct NearestLanes<16> {
    using Floats = float __attribute__((vector_size(64)));
    using Ints = std::int32_t __attribute__((vector_size(64)));
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
};

// A coordinate in steps of 1 / unit, rounded half away from zero; held within the reach, so
// that no sum leaves 32 bits whatever the caller gives.
template <typename Floats, typename Ints>
[[gnu::always_inline]] inline Ints FixedOf(Floats x, float unit) {
    Floats scaled = x * unit;
    scaled = scaled < -kFixedPointReach ? Floats{} - kFixedPointReach : scaled;
    scaled = scaled > kFixedPointReach ? Floats{} + kFixedPointReach : scaled;
    return __builtin_convertvector(scaled + (scaled >= 0 ? Floats{} + 0.5f : Floats{} - 0.5f), Ints);
}

// Two 16-bit integers in each 32-bit lane, the first in the low half.
template <typename Ints>
[[gnu::always_inline]] inline Ints PairOf(Ints low, Ints high) {
    return (low & 0xFFFF) | high << 16;
}

// acc + the products of the two lanes' halves, summed: exact, as no sum leaves 32 bits. The
// wide builds have one instruction for it; the portable one is the plain formula.
template <int Width>
[[gnu::always_inline]] inline typename NearestLanes<Width>::Ints DotPairs(typename NearestLanes<Width>::Ints acc,
                                                                          typename NearestLanes<Width>::Ints x,
                                                                          typename NearestLanes<Width>::Ints y) {
#if defined(__AVX512VNNI__)
    if constexpr (Width == 16)
        return typename NearestLanes<Width>::Ints(_mm512_dpwssd_epi32(__m512i(acc), __m512i(x), __m512i(y)));
#endif
#if defined(__AVX2__)
    if constexpr (Width == 8)
        return acc + typename NearestLanes<Width>::Ints(_mm256_madd_epi16(__m256i(x), __m256i(y)));
#endif
    return acc + ((x << 16) >> 16) * ((y << 16) >> 16) + (x >> 16) * (y >> 16);
}

// Blocks * Width queries at once: the nearest colour and, when Second, the second-nearest,
// in integer squared distances of the coordinates in fixed point. A squared distance is
// |q|^2 + (|c|^2 - 2 q.c): the part in brackets costs one step of paired products per two axes,
// from the colours' terms worked out once, and is exact. Its low six bits then give way to
// the colour's index, so that a minimum and a maximum keep both, and among equals the lowest
// index. A block's minima wait on its own for the colour before, so two blocks go side by
// side to keep the processor's units busy. The keys are parted into distance and index at the end.
template <int Width, bool Second, int Blocks>
[[gnu::always_inline]] inline void NearestOfLanes(const std::int32_t* terms, std::size_t count,
                                                  const typename NearestLanes<Width>::Ints (*query)[kSpaceAxes / 2],
                                                  typename NearestLanes<Width>::Ints* best,
                                                  typename NearestLanes<Width>::Ints* bestIndex,
                                                  typename NearestLanes<Width>::Ints* next,
                                                  typename NearestLanes<Width>::Ints* nextIndex) {
    using Ints = typename NearestLanes<Width>::Ints;
    constexpr int kPairs = kSpaceAxes / 2;
    static_assert(kMaxSearchColours <= kNearestResolution);
    // Above any distance: the start holds the index that says none.
    for (int b = 0; b < Blocks; ++b)
        best[b] = Ints{} + ((0x7FFFFFFF & -kNearestResolution) | std::int32_t(count)), next[b] = best[b];
    for (std::size_t j = 0; j < count; ++j) {
        const std::int32_t* t = terms + j * (kPairs + 1);
        const Ints index = Ints{} + std::int32_t(j);
#pragma GCC unroll 4
        for (int b = 0; b < Blocks; ++b) {
            Ints d = Ints{} + t[kPairs];
#pragma GCC unroll 4
            for (int k = 0; k < kPairs; ++k) d = DotPairs<Width>(d, query[b][k], Ints{} + t[k]);
            const Ints key = (d & -kNearestResolution) | index;
            if constexpr (Second) {
                const Ints above = key > best[b] ? key : best[b];
                next[b] = above < next[b] ? above : next[b];
            }
            best[b] = key < best[b] ? key : best[b];
        }
    }
    for (int b = 0; b < Blocks; ++b) {
        bestIndex[b] = best[b] & (kNearestResolution - 1), nextIndex[b] = next[b] & (kNearestResolution - 1);
        best[b] &= -kNearestResolution, next[b] &= -kNearestResolution;
    }
}

template <int Width, int Blocks = 2>
[[gnu::always_inline]] inline void NearestOfMany(const float* colours, std::size_t count, const SpaceArrays& queries,
                                                 const std::uint32_t* which, std::size_t n,
                                                 const NearestAnswers& answers) {
    using Floats = typename NearestLanes<Width>::Floats;
    using Ints = typename NearestLanes<Width>::Ints;
    using Bytes = typename NearestLanes<Width>::Bytes;
    constexpr int kPairs = kSpaceAxes / 2;
    const float unit = queries.unit, square = 1.0f / (unit * unit);
    // Per colour, in fixed point: -2 c on each pair of axes, then |c|^2. The coordinates are
    // converted a vector at a time, from a copy long enough for whole vectors.
    constexpr std::size_t kValues = kMaxSearchColours * kSpaceAxes;
    static_assert(kValues % Width == 0);
    alignas(64) float padded[kValues];
    std::int32_t c[kValues];
    const std::size_t values = count * kSpaceAxes;
    std::memcpy(padded, colours, values * sizeof(float));
    for (std::size_t v = values; v < kValues; ++v) padded[v] = 0;
    for (std::size_t v = 0; v < values; v += Width) {
        Floats x;
        std::memcpy(&x, padded + v, sizeof x);
        const Ints fixed = FixedOf<Floats, Ints>(x, unit);
        std::memcpy(c + v, &fixed, sizeof fixed);
    }
    std::int32_t terms[kMaxSearchColours * (kPairs + 1)];
    for (std::size_t j = 0; j < count; ++j) {
        const std::int32_t* at = c + j * kSpaceAxes;
        std::int32_t sum = 0;
        for (int k = 0; k < kSpaceAxes; ++k) sum += at[k] * at[k];
        for (int k = 0; k < kPairs; ++k)
            terms[j * (kPairs + 1) + std::size_t(k)] =
                std::int32_t((std::uint32_t(-2 * at[2 * k]) & 0xFFFF) | std::uint32_t(-2 * at[2 * k + 1]) << 16);
        terms[j * (kPairs + 1) + kPairs] = sum;
    }
    constexpr std::size_t kStep = std::size_t(Width) * Blocks;
    for (std::size_t first = 0; first < n; first += kStep) {
        // Whole steps of consecutive queries straight from their arrays, others gathered; a
        // last partial step repeats its last query in the lanes beyond n.
        Floats coordinate[Blocks][kSpaceAxes];
        if (!which && first + kStep <= n) {
            for (int b = 0; b < Blocks; ++b)
                for (int k = 0; k < kSpaceAxes; ++k)
                    std::memcpy(&coordinate[b][k], queries.axis[k] + first + std::size_t(b * Width), sizeof(Floats));
        } else {
            alignas(64) float gathered[kSpaceAxes][kStep];
            for (std::size_t lane = 0; lane < kStep; ++lane) {
                const std::size_t j = first + lane < n ? first + lane : n - 1;
                const std::size_t at = which ? which[j] : j;
                for (int k = 0; k < kSpaceAxes; ++k) gathered[k][lane] = queries.axis[k][at];
            }
            for (int b = 0; b < Blocks; ++b)
                for (int k = 0; k < kSpaceAxes; ++k)
                    std::memcpy(&coordinate[b][k], gathered[k] + b * Width, sizeof(Floats));
        }
        Ints query[Blocks][kPairs], squares[Blocks];
        for (int b = 0; b < Blocks; ++b) {
            Ints q[kSpaceAxes];
            for (int k = 0; k < kSpaceAxes; ++k) q[k] = FixedOf<Floats, Ints>(coordinate[b][k], unit);
            squares[b] = q[0] * q[0];
            for (int k = 1; k < kSpaceAxes; ++k) squares[b] += q[k] * q[k];
            for (int k = 0; k < kPairs; ++k) query[b][k] = PairOf(q[2 * k], q[2 * k + 1]);
        }
        Ints best[Blocks], next[Blocks];
        Ints bestIndex[Blocks], nextIndex[Blocks];
        if (answers.second)
            NearestOfLanes<Width, true, Blocks>(terms, count, query, best, bestIndex, next, nextIndex);
        else
            NearestOfLanes<Width, false, Blocks>(terms, count, query, best, bestIndex, next, nextIndex);
        for (int b = 0; b < Blocks; ++b) {
            // Squared distances, scaled back; where there is no colour, the largest float.
            const Ints none = Ints{} + std::int32_t(count);
            const Floats far = Floats{} + 3.402823466e38f;
            // Each in the middle of its step and not below zero; a lane with none leaves its start
            // value out of the sum, which it would overflow.
            Ints toNearest = (bestIndex[b] == none ? Ints{} : best[b]) + squares[b] + kNearestResolution / 2;
            Ints toSecond = (nextIndex[b] == none ? Ints{} : next[b]) + squares[b] + kNearestResolution / 2;
            toNearest = toNearest < 0 ? Ints{} : toNearest, toSecond = toSecond < 0 ? Ints{} : toSecond;
            const Floats nearest = bestIndex[b] == none ? far : __builtin_convertvector(toNearest, Floats) * square;
            const Floats second = nextIndex[b] == none ? far : __builtin_convertvector(toSecond, Floats) * square;
            const std::size_t at = first + std::size_t(b * Width);
            if (at >= n) break;
            if (at + Width <= n) {  // a whole block: vector stores
                const Bytes found = __builtin_convertvector(bestIndex[b], Bytes);
                std::memcpy(answers.found + at, &found, sizeof found);
                std::memcpy(answers.distance + at, &nearest, sizeof nearest);
                if (answers.second) {
                    const Bytes secondFound = __builtin_convertvector(nextIndex[b], Bytes);
                    std::memcpy(answers.secondFound + at, &secondFound, sizeof secondFound);
                    std::memcpy(answers.second + at, &second, sizeof second);
                }
                continue;
            }
            for (std::size_t lane = 0; lane < n - at; ++lane) {
                answers.found[at + lane] = std::uint8_t(bestIndex[b][lane]);
                answers.distance[at + lane] = nearest[lane];
                if (answers.second) {
                    answers.secondFound[at + lane] = std::uint8_t(nextIndex[b][lane]);
                    answers.second[at + lane] = second[lane];
                }
            }
        }
    }
}

template <int Width>
[[gnu::always_inline]] inline void MoveChangesOf(const float* candidates, std::size_t count, const MoveSamples& samples,
                                                 std::size_t n, float* change) {
    using Floats = typename NearestLanes<Width>::Floats;
    // Two blocks of candidates side by side, so that each sample is read once for both and
    // the two sums do not wait on each other.
    constexpr int kBlocks = 2;
    static_assert(kMaxMoveCandidates % (kBlocks * Width) == 0);
    for (std::size_t first = 0; first < count; first += kBlocks * Width) {
        Floats c[kBlocks][kSpaceAxes];
        for (int b = 0; b < kBlocks; ++b)
            for (int k = 0; k < kSpaceAxes; ++k)
                std::memcpy(&c[b][k], candidates + std::size_t(k) * kMaxMoveCandidates + first + std::size_t(b * Width),
                            sizeof(Floats));
        Floats sum[kBlocks] = {};
        for (std::size_t m = 0; m < n; ++m) {
            const std::uint32_t i = samples.which[m];
            const float base = samples.nearest[i];
            const Floats cap = Floats{} + (samples.nearestEntry[i] == samples.moved ? samples.second[i] : base);
            const Floats weight = Floats{} + samples.weight[i];
#pragma GCC unroll 2
            for (int b = 0; b < kBlocks; ++b) {
                Floats d = c[b][0] - samples.axis[0][i];
                d *= d;
#pragma GCC unroll 8
                for (int k = 1; k < kSpaceAxes; ++k) {
                    const Floats e = c[b][k] - samples.axis[k][i];
                    d += e * e;
                }
                sum[b] += weight * ((d < cap ? d : cap) - base);
            }
        }
        for (int b = 0; b < kBlocks; ++b) std::memcpy(change + first + std::size_t(b * Width), &sum[b], sizeof(Floats));
    }
}

// The 16-bit colours of the pixels from `from` on, one at a time, and at how many of them the
// colour differs from the one before: where the wide kernels of the pixels' colours end.
inline std::size_t ColoursOfPixelsFrom(const std::uint32_t* pixels, std::size_t from, std::size_t n,
                                       std::uint16_t* colours) {
    std::size_t changes = 0;
    for (std::size_t i = from; i < n; ++i) {
        colours[i] = Nearest565(pixels[i]);
        changes += i > 0 && colours[i] != colours[i - 1];
    }
    return changes;
}

}  // namespace
}  // namespace mapformat
