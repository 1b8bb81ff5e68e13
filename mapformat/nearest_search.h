#pragma once
// The nearest-colour searches over up to 48 colours of the quantiser's space, one per
// instruction set; the quantiser uses the widest the processor runs, and every one gives the
// same answers.
//
// A point of the space has kSpaceAxes coordinates (quantiser.cpp says which). The colours
// are `count` points, colour j's coordinates at colours[j * kSpaceAxes + axis]. Queries are
// one array per axis; a search answers n of them, query which[j] (or j when `which` is null)
// in place j: the nearest colour (the lowest index among equals) in found[j] and its squared
// distance in distance[j]; when `second` is not null, the second-nearest (the lowest index
// among equals other than found[j]; count if there is none) in secondFound[j] and its squared
// distance in second[j]. Each query is answered on its own, one per vector lane, with the
// same operations in the same order on every instruction set.
#include <cstddef>
#include <cstdint>
#include <span>

namespace mapformat {

constexpr int kSpaceAxes = 6;
constexpr std::size_t kMaxSearchColours = 48;

struct SpaceArrays {
    const float* axis[kSpaceAxes];
};

struct NearestAnswers {
    std::uint8_t* found;
    float* distance;
    std::uint8_t* secondFound;  // both null, or both set
    float* second;
};

using NearestSearchFunction = void(const float* colours, std::size_t count, const SpaceArrays& queries,
                                   const std::uint32_t* which, std::size_t n, const NearestAnswers& answers);
using NearestSearch = NearestSearchFunction*;

// What moving one palette entry to each of up to kMaxMoveCandidates points would change: over
// n samples, each with its point, the squared distance it may not exceed (that of the entry it
// would fall back to), the one it has now and its weight, the sum of
// weight * (min(|candidate - sample|^2, cap) - base) for every candidate. The candidates'
// coordinates lie at candidates[axis * kMaxMoveCandidates + c]; slots from `count` on must hold
// far points. Every lane sums over the samples in order, so every width gives one answer.
constexpr std::size_t kMaxMoveCandidates = 32;

struct MoveSamples {
    const float* axis[kSpaceAxes];
    const float* cap;
    const float* base;
    const float* weight;
};

using MoveChangeFunction = void(const float* candidates, std::size_t count, const MoveSamples& samples, std::size_t n,
                                float* change);
using MoveChange = MoveChangeFunction*;

// One instruction set's build of both: the nearest-colour search and the move changes.
struct NamedNearestSearch {
    const char* name;
    NearestSearch search;
    MoveChange moveChange;
};

// The searches this processor runs, the portable one first and the widest last.
std::span<const NamedNearestSearch> NearestSearches();

}  // namespace mapformat
