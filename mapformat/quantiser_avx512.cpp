// The nearest-colour search built for AVX-512, sixteen colours per step; quantiser.cpp picks
// it when the processor has AVX-512. Built without contracted multiply-adds, so its distances
// equal the portable ones.
#include "mapformat/nearest_kernel.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

NearestSearchFunction NearestAvx512;
MoveChangeFunction MoveChangesAvx512;

void NearestAvx512(const float* colours, std::size_t count, const SpaceArrays& queries, const std::uint32_t* which,
                   std::size_t n, const NearestAnswers& answers) {
    NearestOfMany<16>(colours, count, queries, which, n, answers);
}

void MoveChangesAvx512(const float* candidates, std::size_t count, const MoveSamples& samples, std::size_t n,
                       float* change) {
    MoveChangesOf<16>(candidates, count, samples, n, change);
}

}  // namespace mapformat
