// The block warp by axes on a world in degrees, level by level as the pyramid runs it: every
// strip of kStripTiles tiles of the level, planned and applied. The 16,384 x 8,192 Earth's top
// level (64 x 64 tiles) is bilinear and the level below it an area average, at whole grid
// pixels to a map pixel across; a 21,600-pixel world averages 1.3 grid pixels into one.
// Items are map pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "mapwriter/grid_warp.h"
#include "mapwriter/map_writer.h"
#include "mapwriter/pyramid_writer.h"

namespace {

using mapwriter::GridFilter;

void BM_GridWarp(benchmark::State& state, GridFilter filter, std::int32_t gridWidth, std::int32_t tiles) {
    const mapwriter::LatLonGrid grid{gridWidth, gridWidth / 2, -180, 90, 360.0 / gridWidth, 360.0 / gridWidth};
    const TMapGeometry map{mapwriter::kMaxLatitude, -mapwriter::kMaxLatitude, -180, 180, tiles, tiles};
    const std::int32_t stripTiles = mapwriter::kStripTiles;
    std::vector<std::uint8_t> planes;
    std::vector<std::uint32_t> rgba(std::size_t(stripTiles) * mapformat::kTilePixels);
    std::int64_t pixels = 0;
    for (auto _ : state) {
        for (std::int32_t row = 0; row < tiles; ++row)
            for (std::int32_t col = 0; col < tiles; col += stripTiles) {
                const auto warp = mapwriter::GridWarp::Plan(grid, map, {col, row, stripTiles, 1}, filter);
                if (!warp) {
                    state.SkipWithError("the block does not plan");
                    return;
                }
                // Any bytes will do: the passes do not branch on them.
                planes.resize(3 * std::size_t(warp->WindowWidth()) * std::size_t(warp->WindowHeight()), 0x5A);
                warp->Apply(planes, 3, rgba, std::size_t(stripTiles) * mapformat::kTileSide);
                benchmark::DoNotOptimize(rgba.data());
                pixels += std::int64_t(stripTiles) * mapformat::kTilePixels;
            }
    }
    state.SetItemsProcessed(pixels);
}
BENCHMARK_CAPTURE(BM_GridWarp, earth16k_top_bilinear, GridFilter::Bilinear, 16384, 64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GridWarp, earth16k_below_area, GridFilter::Area, 16384, 32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GridWarp, world21600_area, GridFilter::Area, 21600, 64)->Unit(benchmark::kMillisecond);

}  // namespace
