// Reading the demo's top level through GDAL against decoding the same tiles with the reader
// alone: what the driver adds on top of the decoder (the goal is at most 1.3 times).
#include <benchmark/benchmark.h>
#include <gdal.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gdal/tessellor_driver.h"
#include "mapformat/map_level_file.h"

namespace {

constexpr const char* kDemoMap = TESSELLOR_DEMO_MAP;

// Every tile of the demo's top level into one tile buffer, the file opened each time.
void BM_DecodeAllTiles(benchmark::State& state) {
    std::vector<std::uint32_t> pixels(mapformat::kTilePixels);
    for (auto _ : state) {
        mapformat::MapLevelFile file;
        if (file.Open(kDemoMap) != mapformat::MapOutcome::Ok) {
            state.SkipWithError("no demo map: build the demo target");
            return;
        }
        const std::int64_t tiles = std::int64_t(file.Offsets().size());
        for (std::int64_t index = 0; index < tiles; ++index)
            file.DecodeTile(index, mapformat::TilePixels(pixels.data(), mapformat::kTilePixels));
        benchmark::DoNotOptimize(pixels.data());
        state.counters["tiles"] = double(tiles);
    }
}
BENCHMARK(BM_DecodeAllTiles)->Unit(benchmark::kMillisecond);

// The same tiles as RGB through GDALDataset::RasterIO, block by block, the dataset opened
// each time so that GDAL's block cache starts empty.
void BM_GdalReadMap(benchmark::State& state) {
    GDALRegister_Tessellor();
    std::vector<GByte> rgb(3 * mapformat::kTilePixels);
    for (auto _ : state) {
        GDALDatasetH dataset = GDALOpen(kDemoMap, GA_ReadOnly);
        if (dataset == nullptr) {
            state.SkipWithError("no demo map: build the demo target");
            return;
        }
        const int cols = GDALGetRasterXSize(dataset) / 256, rows = GDALGetRasterYSize(dataset) / 256;
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col)
                if (GDALDatasetRasterIO(dataset, GF_Read, col * 256, row * 256, 256, 256, rgb.data(), 256, 256,
                                        GDT_Byte, 3, nullptr, 3, 3 * 256, 1) != CE_None)
                    state.SkipWithError("a block did not read");
        benchmark::DoNotOptimize(rgb.data());
        GDALClose(dataset);
    }
}
BENCHMARK(BM_GdalReadMap)->Unit(benchmark::kMillisecond);

}  // namespace
