// The GDAL fuzz target's body on the seed corpus and on every input the fuzzer ever failed on
// (kept in tests/gdal/fuzz_regressions/): the driver opens each from /vsimem/,
// reads its blocks and mask, and aborts on a failed read or a mask value other than 0 or 255;
// the sanitizer build catches reads and writes out of bounds.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(GdalFuzzReplay, SeedCorpus) {
    const std::vector<FuzzSeed> seeds = FuzzSeeds();
    ASSERT_FALSE(seeds.empty());
    for (const FuzzSeed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(seed.bytes.data(), seed.bytes.size()), 0);
    }
}

TEST(GdalFuzzReplay, RegressionFiles) {
    const std::filesystem::path folder = TESSELLOR_FUZZ_REGRESSIONS;
    for (const FuzzSeed& file : FuzzFilesIn(folder)) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(file.bytes.data(), file.bytes.size()), 0);
    }
}

}  // namespace
