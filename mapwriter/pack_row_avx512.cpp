// PackRow built for AVX-512, sixteen pixels a step; without contracted multiply-adds, its sums
// are those of every build.
#include "mapwriter/pack_row.h"

namespace mapwriter {

PackRowFunction PackRowAvx512;

void PackRowAvx512(const RowTaps& taps, const std::uint32_t* inside, std::size_t width, std::uint32_t* line) {
    PackRowOfCount(taps, inside, width, line);
}

}  // namespace mapwriter
