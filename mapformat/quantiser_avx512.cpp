// The nearest-colour search built for AVX-512, sixteen colours per step; quantiser.cpp picks
// it when the processor has AVX-512. Built without contracted multiply-adds, so its distances
// equal the portable ones.
#include "mapformat/nearest_kernel.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

NearestSearchFunction NearestAvx512;

void NearestAvx512(const float* ls, const float* as, const float* bs, std::size_t count, const float* ql,
                   const float* qa, const float* qb, const std::uint32_t* which, std::size_t n, std::uint8_t* found,
                   float* distance, float* second) {
    NearestOfMany<16>(ls, as, bs, count, ql, qa, qb, which, n, found, distance, second);
}

}  // namespace mapformat
