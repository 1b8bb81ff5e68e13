// The nearest-colour search built for AVX2, eight colours per step; quantiser.cpp picks it
// when the processor has AVX2. Built without FMA, so its distances equal the portable ones.
#include "mapformat/nearest_kernel.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

NearestSearchFunction NearestAvx2;

void NearestAvx2(const float* ls, const float* as, const float* bs, std::size_t count, const float* ql, const float* qa,
                 const float* qb, const std::uint32_t* which, std::size_t n, std::uint8_t* found, float* distance,
                 float* second) {
    NearestOfMany<8>(ls, as, bs, count, ql, qa, qb, which, n, found, distance, second);
}

}  // namespace mapformat
