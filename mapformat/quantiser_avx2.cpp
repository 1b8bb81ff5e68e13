// The nearest-colour search built for AVX2, eight colours per step; quantiser.cpp picks it
// when the processor has AVX2. Built without FMA, so its distances equal the portable ones.
#include "mapformat/nearest_kernel.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

NearestSearchFunction NearestAvx2;
MoveChangeFunction MoveChangesAvx2;

void NearestAvx2(const float* colours, std::size_t count, const SpaceArrays& queries, const std::uint32_t* which,
                 std::size_t n, const NearestAnswers& answers) {
    NearestOfMany<8>(colours, count, queries, which, n, answers);
}

void MoveChangesAvx2(const float* candidates, std::size_t count, const MoveSamples& samples, std::size_t n,
                     float* change) {
    MoveChangesOf<8>(candidates, count, samples, n, change);
}

}  // namespace mapformat
