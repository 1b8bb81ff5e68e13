// The projection and the coordinate texts run on every pointer move.
#include <benchmark/benchmark.h>

#include "geo/coordinate_text.h"
#include "geo/projection.h"

namespace {

// Calls each conversion with an input that changes every round, a moving pixel or a slowly growing
// longitude, so no result can be reused.
constexpr TMapGeometry kMap{60.0, 40.0, 10.0, 30.0, 8, 10};

void BM_PixelToGeo(benchmark::State& state) {
    TPoint p{0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(PixelToGeo(kMap, p));
        // Keeps X within 0 to 2047 and Y within 0 to 2559, the pixels of 8 x 10 tiles: 2040 + 37
        // wraps to 29.
        p.X = (p.X + 37) & 2047;
        p.Y = (p.Y + 53) % 2560;
    }
}
BENCHMARK(BM_PixelToGeo);

void BM_LonToTextDms(benchmark::State& state) {
    double value = -122.3331;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LonToText(false, value));
        value += 0.0001;
    }
}
BENCHMARK(BM_LonToTextDms);

void BM_LonToTextDecimal(benchmark::State& state) {
    double value = -122.3331;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LonToText(true, value));
        value += 0.0001;
    }
}
BENCHMARK(BM_LonToTextDecimal);

}  // namespace
