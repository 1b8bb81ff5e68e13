#pragma once
// The nearest-colour searches over up to 48 Oklab colours, one per instruction set; the
// quantiser uses the widest the processor runs, and every one gives the same answers.
//
// Colours are three arrays (L, a, b) of `count` floats, `count` a multiple of 16, padded with
// colours far outside Oklab. A search returns the nearest colour, the lowest index among
// equals, stores its squared distance, and the second-smallest squared distance when
// `second` is not null.
#include <cstddef>
#include <span>

namespace mapwriter {

using NearestSearch = std::size_t (*)(const float* ls, const float* as, const float* bs,
                                      std::size_t count, float l, float a, float b,
                                      float* distance, float* second);

struct NamedNearestSearch {
    const char* name;
    NearestSearch search;
};

// The searches this processor runs, the portable one first and the widest last.
std::span<const NamedNearestSearch> NearestSearches();

}  // namespace mapwriter
