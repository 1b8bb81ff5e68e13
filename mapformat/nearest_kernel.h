#pragma once
// The nearest-colour search and the move changes of nearest_search.h, written once for any
// vector width. Each file
// that includes it compiles its own copy with its own instruction set: everything here has
// internal linkage and calls no library function, so no copy built for a wider instruction
// set can stand in for another at link time. Every lane answers one query with the same
// operations in the same order, the colours taken in index order, so every width gives one
// answer.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Blocks * Width queries at once: the nearest colour and, when Second, the second-nearest. A
// squared distance is |q|^2 + (|c|^2 - 2 q.c): the part in brackets costs a multiply and an add
// per axis, from the colours' terms worked out once. Taking the colours in order with strict
// comparisons keeps the lowest index among equals. A block's comparisons wait on its own for
// the colour before, so two blocks go side by side to keep the processor's units busy.
template <int Width, bool Second, int Blocks>
[[gnu::always_inline]] inline void NearestOfLanes(const float* terms, std::size_t count,
                                                  const typename NearestLanes<Width>::Floats (*query)[kSpaceAxes],
                                                  typename NearestLanes<Width>::Floats* best,
                                                  typename NearestLanes<Width>::Ints* bestIndex,
                                                  typename NearestLanes<Width>::Floats* next,
                                                  typename NearestLanes<Width>::Ints* nextIndex) {
    using Floats = typename NearestLanes<Width>::Floats;
    using Ints = typename NearestLanes<Width>::Ints;
    for (int b = 0; b < Blocks; ++b) {
        best[b] = Floats{} + 3.402823466e38f, next[b] = best[b];
        bestIndex[b] = Ints{} + std::int32_t(count), nextIndex[b] = bestIndex[b];
    }
    for (std::size_t j = 0; j < count; ++j) {
        const float* t = terms + j * (kSpaceAxes + 1);
        const Ints index = Ints{} + std::int32_t(j);
#pragma GCC unroll 4
        for (int b = 0; b < Blocks; ++b) {
            Floats d = Floats{} + t[kSpaceAxes];
#pragma GCC unroll 8
            for (int k = 0; k < kSpaceAxes; ++k) d += query[b][k] * t[k];
            const Ints closer = d < best[b];
            if constexpr (Second) {
                const Ints nextCloser = d < next[b];
                next[b] = closer ? best[b] : (nextCloser ? d : next[b]);
                nextIndex[b] = closer ? bestIndex[b] : (nextCloser ? index : nextIndex[b]);
            }
            best[b] = closer ? d : best[b];
            bestIndex[b] = closer ? index : bestIndex[b];
        }
    }
}

template <int Width, int Blocks = 2>
[[gnu::always_inline]] inline void NearestOfMany(const float* colours, std::size_t count, const SpaceArrays& queries,
                                                 const std::uint32_t* which, std::size_t n,
                                                 const NearestAnswers& answers) {
    using Floats = typename NearestLanes<Width>::Floats;
    using Ints = typename NearestLanes<Width>::Ints;
    using Bytes = typename NearestLanes<Width>::Bytes;
    // Per colour: -2 c on each axis, then |c|^2.
    float terms[kMaxSearchColours * (kSpaceAxes + 1)];
    for (std::size_t j = 0; j < count; ++j) {
        const float* c = colours + j * kSpaceAxes;
        float square = 0;
        for (int k = 0; k < kSpaceAxes; ++k) {
            terms[j * (kSpaceAxes + 1) + std::size_t(k)] = -2 * c[k];
            square += c[k] * c[k];
        }
        terms[j * (kSpaceAxes + 1) + kSpaceAxes] = square;
    }
    constexpr std::size_t kStep = std::size_t(Width) * Blocks;
    for (std::size_t first = 0; first < n; first += kStep) {
        // Whole steps of consecutive queries straight from their arrays, others gathered; a
        // last partial step repeats its last query in the lanes beyond n.
        Floats query[Blocks][kSpaceAxes];
        if (!which && first + kStep <= n) {
            for (int b = 0; b < Blocks; ++b)
                for (int k = 0; k < kSpaceAxes; ++k)
                    std::memcpy(&query[b][k], queries.axis[k] + first + std::size_t(b * Width), sizeof(Floats));
        } else {
            alignas(64) float gathered[kSpaceAxes][kStep];
            for (std::size_t lane = 0; lane < kStep; ++lane) {
                const std::size_t j = first + lane < n ? first + lane : n - 1;
                const std::size_t at = which ? which[j] : j;
                for (int k = 0; k < kSpaceAxes; ++k) gathered[k][lane] = queries.axis[k][at];
            }
            for (int b = 0; b < Blocks; ++b)
                for (int k = 0; k < kSpaceAxes; ++k) std::memcpy(&query[b][k], gathered[k] + b * Width, sizeof(Floats));
        }
        Floats best[Blocks], next[Blocks];
        Ints bestIndex[Blocks], nextIndex[Blocks];
        if (answers.second)
            NearestOfLanes<Width, true, Blocks>(terms, count, query, best, bestIndex, next, nextIndex);
        else
            NearestOfLanes<Width, false, Blocks>(terms, count, query, best, bestIndex, next, nextIndex);
        for (int b = 0; b < Blocks; ++b) {
            Floats square = query[b][0] * query[b][0];
            for (int k = 1; k < kSpaceAxes; ++k) square += query[b][k] * query[b][k];
            // Rounding may leave a distance a little below zero.
            Floats nearest = best[b] + square, second = next[b] + square;
            nearest = nearest < 0 ? Floats{} : nearest, second = second < 0 ? Floats{} : second;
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

}  // namespace
}  // namespace mapformat
