#pragma once
// Runs inputs through the fuzz target that the test program links: each must come back with
// 0, since the target aborts on any fault it sees.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

inline void ReplayInputs(const std::vector<FuzzSeed>& inputs) {
    for (const FuzzSeed& input : inputs) {
        SCOPED_TRACE(input.name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(input.bytes.data(), input.bytes.size()), 0);
    }
}
