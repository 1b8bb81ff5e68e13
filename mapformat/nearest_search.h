#pragma once
// The nearest-colour searches over up to 48 Oklab colours, one per instruction set; the
// quantiser uses the widest the processor runs, and every one gives the same answers.
//
// Colours are three arrays (L, a, b) of `count` floats, `count` a multiple of 16, padded with
// colours far outside Oklab. Queries are three arrays too; a search answers n of them, query
// which[j] (or j when `which` is null) in place j: the nearest colour, the lowest index among
// equals, in found[j], its squared distance in distance[j], and the second-smallest squared
// distance in second[j] when `second` is not null.
#include <cstddef>
#include <cstdint>
#include <span>

namespace mapformat {

using NearestSearchFunction = void(const float* ls, const float* as, const float* bs, std::size_t count,
                                   const float* ql, const float* qa, const float* qb, const std::uint32_t* which,
                                   std::size_t n, std::uint8_t* found, float* distance, float* second);
using NearestSearch = NearestSearchFunction*;

struct NamedNearestSearch {
    const char* name;
    NearestSearch search;
};

// The searches this processor runs, the portable one first and the widest last.
std::span<const NamedNearestSearch> NearestSearches();

}  // namespace mapformat
