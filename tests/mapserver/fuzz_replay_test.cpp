// The fuzz target's body on its seed corpus and on every input the fuzzer ever failed on
// (kept in tests/mapserver/fuzz_regressions/). The target aborts on any fault it sees:
// a fast tile that differs from the per-pixel loop, a leaked bitmap, a lost out-of-grid
// beep path; the sanitizer build catches reads and writes out of bounds.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FuzzReplay, SeedCorpus) {
    const std::vector<FuzzSeed> seeds = FuzzSeeds();
    ASSERT_FALSE(seeds.empty());
    for (const FuzzSeed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(seed.bytes.data(), seed.bytes.size()), 0);
    }
}

TEST(FuzzReplay, RegressionFiles) {
    const std::filesystem::path folder = TESSELLOR_FUZZ_REGRESSIONS;
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no fuzz findings kept yet";
    for (const FuzzSeed& file : FuzzFilesIn(folder)) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(file.bytes.data(), file.bytes.size()), 0);
    }
}

}  // namespace
