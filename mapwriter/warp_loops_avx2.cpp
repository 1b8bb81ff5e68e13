// The warp's row loops built for AVX2; without FMA, their values are those of every build.
#include "mapwriter/warp_loops.h"

namespace mapwriter {

extern const WarpLoops kWarpLoopsAvx2;
const WarpLoops kWarpLoopsAvx2{"AVX2", PackRowOfCount, CopyLoop, HalvesLoop};

}  // namespace mapwriter
