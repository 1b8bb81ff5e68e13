// The paint target's body, built with the project's compiler, over its seeds and every
// input it ever failed on (kept in tests/mapcanvas/fuzz_regressions/). The target aborts on
// a leaked bitmap or device context and on findings validate miscounts; the sanitizer
// build catches reads and writes out of bounds.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fuzz_replay.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void Initialize() {
    static const bool done = [] {
        static int argc = 1;
        static char name[] = "fuzz_paint_replay";
        static char* argv[] = {name, nullptr};
        static char** args = argv;
        return LLVMFuzzerInitialize(&argc, &args) == 0;
    }();
    ASSERT_TRUE(done);
}

TEST(PaintFuzzReplay, SeedCorpus) {
    Initialize();
    const std::vector<FuzzSeed> seeds = PaintFuzzSeeds();
    ASSERT_FALSE(seeds.empty());
    ReplayInputs(seeds);
}

TEST(PaintFuzzReplay, RegressionFiles) {
    Initialize();
    const std::filesystem::path folder = TESSELLOR_FUZZ_REGRESSIONS;
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no fuzz findings kept yet";
    ReplayInputs(FuzzFilesIn(folder));
}

}  // namespace
