// The warp's row loops built for AVX-512; without contracted multiply-adds, their values are
// those of every build.
#include "mapwriter/warp_loops.h"

namespace mapwriter {

extern const WarpLoops kWarpLoopsAvx512;
const WarpLoops kWarpLoopsAvx512{"AVX-512", PackRowOfCount, CopyLoop, HalvesLoop};

}  // namespace mapwriter
