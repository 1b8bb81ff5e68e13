// The GDAL fuzz target's body on the seed corpus and on every input the fuzzer ever failed on
// (kept in tests/gdal/fuzz_regressions/): the driver opens each from /vsimem/,
// reads its blocks and mask, and aborts on a failed read or a mask value other than 0 or 255;
// the sanitizer build catches reads and writes out of bounds.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fuzz_replay.h"

namespace {

TEST(GdalFuzzReplay, SeedCorpus) {
    const std::vector<FuzzSeed> seeds = FuzzSeeds();
    ASSERT_FALSE(seeds.empty());
    ReplayInputs(seeds);
}

TEST(GdalFuzzReplay, RegressionFiles) {
    const std::filesystem::path folder = TESSELLOR_FUZZ_REGRESSIONS;
    ReplayInputs(FuzzFilesIn(folder));
}

}  // namespace
