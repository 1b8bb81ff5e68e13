#pragma once
// The nearest-colour search of nearest_search.h, written once for any vector width. Each file
// that includes it compiles its own copy with its own instruction set: everything here has
// internal linkage and calls no library function, so no copy built for a wider instruction
// set can stand in for another at link time. The distances are computed the same way at
// every width, so every width gives one answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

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

// v with each lane swapped for the one `Step` lanes away.
template <int Step, typename Vector, int... Lane>
[[gnu::always_inline]] inline Vector SwapLanes(Vector v, std::integer_sequence<int, Lane...>) {
    return __builtin_shufflevector(v, v, (Lane ^ Step)...);
}

// The smallest lane of v, in every lane.
template <int Width, typename Vector, int Step = Width / 2>
[[gnu::always_inline]] inline Vector SmallestLane(Vector v) {
    if constexpr (Step == 0) {
        return v;
    } else {
        const Vector other = SwapLanes<Step>(v, std::make_integer_sequence<int, Width>{});
        return SmallestLane<Width, Vector, Step / 2>(v < other ? v : other);
    }
}

template <int Width>
[[gnu::always_inline]] inline std::size_t NearestOf(const float* ls, const float* as, const float* bs,
                                                    std::size_t count, float l, float a, float b, float* distance,
                                                    float* second) {
    using Floats = typename NearestLanes<Width>::Floats;
    using Ints = typename NearestLanes<Width>::Ints;
    constexpr float kNone = 3.402823466e38f;
    constexpr std::int32_t kNoIndex = 0x7FFFFFFF;
    Floats vl, va, vb, none;
    Ints index0, step;
    for (int i = 0; i < Width; ++i) {
        vl[i] = l, va[i] = a, vb[i] = b, none[i] = kNone;
        index0[i] = i, step[i] = 2 * Width;
    }
    Floats best0 = none, best1 = none, next0 = none, next1 = none;
    Ints index1 = index0 + Width, bestIndex0 = index0, bestIndex1 = index1;
    const auto distances = [&](std::size_t at) {
        Floats dl, da, db;
        std::memcpy(&dl, ls + at, sizeof dl);
        std::memcpy(&da, as + at, sizeof da);
        std::memcpy(&db, bs + at, sizeof db);
        dl -= vl, da -= va, db -= vb;
        return dl * dl + da * da + db * db;
    };
    const auto take = [&](std::size_t at, Floats& best, Floats& next, Ints& bestIndex, Ints& index) {
        const Floats d = distances(at);
        const Ints closer = d < best;
        const Floats worse = closer ? best : d;
        next = next < worse ? next : worse;
        best = closer ? d : best;
        bestIndex = closer ? index : bestIndex;
        index += step;
    };
    // Two interleaved accumulators keep the loop from waiting on one chain of comparisons.
    std::size_t at = 0;
    for (; at + 2 * Width <= count; at += 2 * Width) {
        take(at, best0, next0, bestIndex0, index0);
        take(at + Width, best1, next1, bestIndex1, index1);
    }
    if (at < count) take(at, best0, next0, bestIndex0, index0);
    // Lane by lane, the better of the two accumulators; the other's best becomes a candidate
    // for the second-nearest.
    const Ints take1 = (best1 < best0) | ((best1 == best0) & (bestIndex1 < bestIndex0));
    const Floats loser = take1 ? best0 : best1;
    const Floats best = take1 ? best1 : best0;
    const Ints bestIndex = take1 ? bestIndex1 : bestIndex0;
    const Floats bestDistance = SmallestLane<Width>(best);
    const std::int32_t found = SmallestLane<Width>(Ints(best == bestDistance ? bestIndex : Ints{} + kNoIndex))[0];
    *distance = bestDistance[0];
    if (second) {
        Floats others = next0 < next1 ? next0 : next1;
        others = others < loser ? others : loser;
        const Floats rest = bestIndex != found ? best : none;
        others = others < rest ? others : rest;
        *second = SmallestLane<Width>(others)[0];
    }
    return std::size_t(found);
}

template <int Width>
[[gnu::always_inline]] inline void NearestOfMany(const float* ls, const float* as, const float* bs, std::size_t count,
                                                 const float* ql, const float* qa, const float* qb,
                                                 const std::uint32_t* which, std::size_t n, std::uint8_t* found,
                                                 float* distance, float* second) {
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t q = which ? which[j] : j;
        found[j] = std::uint8_t(
            NearestOf<Width>(ls, as, bs, count, ql[q], qa[q], qb[q], distance + j, second ? second + j : nullptr));
    }
}

}  // namespace
}  // namespace mapformat
