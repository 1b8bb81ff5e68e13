// The GDAL fuzz target's body on the seed corpus and on every input the fuzzer ever failed on
// (kept in tests/gdal/fuzz_regressions/): the driver opens each from /vsimem/,
// reads its blocks and mask, and aborts on a failed read or a mask value other than 0 or 255;
// the sanitizer build catches reads and writes out of bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
    }
}

}  // namespace
