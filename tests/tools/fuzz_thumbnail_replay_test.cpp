// The thumbnail fuzz target's body, built with the project's compiler, over its seeds and every
// input it ever failed on (kept in tests/tools/fuzz_regressions/). The target aborts on a
// picture of the wrong size, a decode past the budget, a PNG that does not give the picture
// back and, in the sanitizer build, a heap past what the memory limit leaves the thumbnail.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/thumbnail_input.h"
#include "tests/support/fuzz_replay.h"

namespace {

TEST(ThumbnailFuzzReplay, SeedCorpus) {
    const std::vector<FuzzSeed> seeds = ThumbnailFuzzSeeds();
    ASSERT_FALSE(seeds.empty());
    ReplayInputs(seeds);
}

TEST(ThumbnailFuzzReplay, RegressionFiles) {
    const std::filesystem::path folder = TESSELLOR_FUZZ_REGRESSIONS;
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no fuzz findings kept yet";
    ReplayInputs(FuzzFilesIn(folder));
}

}  // namespace
