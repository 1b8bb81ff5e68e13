#pragma once
// The nearest-colour search of nearest_search.h, written once for any vector width. Each file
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
};
template <>
struct NearestLanes<8> {
    using Floats = float __attribute__((vector_size(32)));
    using Ints = std::int32_t __attribute__((vector_size(32)));
};
template <>
struct NearestLanes<16> {
    using Floats = float __attribute__((vector_size(64)));
    using Ints = std::int32_t __attribute__((vector_size(64)));
};

// Width queries at once: the nearest colour and, when Second, the second-nearest. A squared
// distance is |q|^2 + (|c|^2 - 2 q.c): the part in brackets costs a multiply and an add per
// axis, from the colours' terms put in vectors once. Taking the colours in order with strict
// comparisons keeps the lowest index among equals.
template <int Width, bool Second>
[[gnu::always_inline]] inline void NearestOfLanes(const typename NearestLanes<Width>::Floats* terms, std::size_t count,
                                                  const typename NearestLanes<Width>::Floats* query,
                                                  typename NearestLanes<Width>::Floats& best,
                                                  typename NearestLanes<Width>::Ints& bestIndex,
                                                  typename NearestLanes<Width>::Floats& next,
                                                  typename NearestLanes<Width>::Ints& nextIndex) {
    using Floats = typename NearestLanes<Width>::Floats;
    using Ints = typename NearestLanes<Width>::Ints;
    best = Floats{} + 3.402823466e38f, next = best;
    bestIndex = Ints{} + std::int32_t(count), nextIndex = bestIndex;
    for (std::size_t j = 0; j < count; ++j) {
        const Floats* t = terms + j * (kSpaceAxes + 1);
        Floats d = t[kSpaceAxes];
#pragma GCC unroll 8
        for (int k = 0; k < kSpaceAxes; ++k) d += query[k] * t[k];
        const Ints index = Ints{} + std::int32_t(j);
        const Ints closer = d < best;
        if constexpr (Second) {
            const Ints nextCloser = d < next;
            next = closer ? best : (nextCloser ? d : next);
            nextIndex = closer ? bestIndex : (nextCloser ? index : nextIndex);
        }
        best = closer ? d : best;
        bestIndex = closer ? index : bestIndex;
    }
}

template <int Width>
[[gnu::always_inline]] inline void NearestOfMany(const float* colours, std::size_t count, const SpaceArrays& queries,
                                                 const std::uint32_t* which, std::size_t n,
                                                 const NearestAnswers& answers) {
    using Floats = typename NearestLanes<Width>::Floats;
    using Ints = typename NearestLanes<Width>::Ints;
    // Per colour: -2 c on each axis, then |c|^2.
    Floats terms[kMaxSearchColours * (kSpaceAxes + 1)];
    for (std::size_t j = 0; j < count; ++j) {
        const float* c = colours + j * kSpaceAxes;
        float square = 0;
        for (int k = 0; k < kSpaceAxes; ++k) {
            terms[j * (kSpaceAxes + 1) + std::size_t(k)] = Floats{} + -2 * c[k];
            square += c[k] * c[k];
        }
        terms[j * (kSpaceAxes + 1) + kSpaceAxes] = Floats{} + square;
    }
    for (std::size_t first = 0; first < n; first += Width) {
        // Whole blocks of consecutive queries straight from their arrays, others gathered; a
        // last partial block repeats its last query in the lanes beyond n.
        Floats query[kSpaceAxes];
        if (!which && first + Width <= n) {
            for (int k = 0; k < kSpaceAxes; ++k) std::memcpy(&query[k], queries.axis[k] + first, sizeof(Floats));
        } else {
            alignas(64) float gathered[kSpaceAxes][Width];
            for (int lane = 0; lane < Width; ++lane) {
                const std::size_t j = first + std::size_t(lane) < n ? first + std::size_t(lane) : n - 1;
                const std::size_t at = which ? which[j] : j;
                for (int k = 0; k < kSpaceAxes; ++k) gathered[k][lane] = queries.axis[k][at];
            }
            for (int k = 0; k < kSpaceAxes; ++k) std::memcpy(&query[k], gathered[k], sizeof(Floats));
        }
        Floats square = query[0] * query[0];
        for (int k = 1; k < kSpaceAxes; ++k) square += query[k] * query[k];
        Floats best, next;
        Ints bestIndex, nextIndex;
        if (answers.second)
            NearestOfLanes<Width, true>(terms, count, query, best, bestIndex, next, nextIndex);
        else
            NearestOfLanes<Width, false>(terms, count, query, best, bestIndex, next, nextIndex);
        // Rounding may leave a distance a little below zero.
        best += square, next += square;
        best = best < 0 ? Floats{} : best, next = next < 0 ? Floats{} : next;
        const std::size_t lanes = n - first < std::size_t(Width) ? n - first : std::size_t(Width);
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            answers.found[first + lane] = std::uint8_t(bestIndex[lane]);
            answers.distance[first + lane] = best[lane];
            if (answers.second) {
                answers.secondFound[first + lane] = std::uint8_t(nextIndex[lane]);
                answers.second[first + lane] = next[lane];
            }
        }
    }
}

}  // namespace
}  // namespace mapformat
