// The fuzz target's body on its seed corpus and on every input the fuzzer ever failed on
// (kept in tests/mapserver/fuzz_regressions/). The target aborts on any fault it sees:
// a fast tile that differs from the per-pixel loop, a leaked bitmap, a lost out-of-grid
// beep path; the sanitizer build catches reads and writes out of bounds.
#include "tests/support/fuzz_replay.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(FuzzReplay, SeedCorpus) {
    const std::vector<FuzzSeed> seeds = FuzzSeeds();
    ASSERT_FALSE(seeds.empty());
    ReplayInputs(seeds);
}

TEST(FuzzReplay, RegressionFiles) {
    const std::filesystem::path folder = TESSELLOR_FUZZ_REGRESSIONS;
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no fuzz findings kept yet";
    ReplayInputs(FuzzFilesIn(folder));
}

}  // namespace
