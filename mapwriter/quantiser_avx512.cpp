// The nearest-colour search built for AVX-512, sixteen colours per step; quantiser.cpp picks
// it when the processor has AVX-512. Built without contracted multiply-adds, so its distances
// equal the portable ones.
#include "mapwriter/nearest_kernel.h"

namespace mapwriter {

std::size_t NearestAvx512(const float* ls, const float* as, const float* bs, std::size_t count,
                          float l, float a, float b, float* distance, float* second) {
    return NearestOf<16>(ls, as, bs, count, l, a, b, distance, second);
}

}  // namespace mapwriter
