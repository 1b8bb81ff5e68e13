// PackRow built for AVX2, eight pixels a step; without FMA, its sums are those of every build.
#include "mapwriter/pack_row.h"

namespace mapwriter {

PackRowFunction PackRowAvx2;

void PackRowAvx2(const RowTaps& taps, const std::uint32_t* inside, std::size_t width, std::uint32_t* line) {
    PackRowOfCount(taps, inside, width, line);
}

}  // namespace mapwriter
