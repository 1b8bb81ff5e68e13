// Thumbnails of the largest map a file may hold: 1448 x 1448 tiles without lower levels, every
// tile a record of one literal per pixel (the slowest to decode), so the work is the mosaic's
// 256 tiles plus opening the 8 MiB offset table.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/map_fixture.h"
#include "tools/thumbnail.h"

namespace {

constexpr std::int32_t kSide = 1448;  // 2,096,704 tiles, just under the table limit

const std::string& LargestMap() {
    static const std::string path = [] {
        fixture::TileRecord tile;
        for (int i = 0; i < 48; ++i) tile.palette.push_back(std::uint16_t(i * 1365));
        std::uint32_t state = 7;
        for (int i = 0; i < 65536; ++i) {
            state = state * 1664525u + 1013904223u;
            tile.codes.push_back(std::uint8_t((state >> 16) % 48));
        }
        fixture::MapFile map;
        map.cols = map.rows = kSide;
        map.top = 60000000;
        map.bottom = -60000000;
        map.left = -30000000;
        map.right = 30000000;
        map.records = {fixture::MakeRecord(tile)};
        map.offsets =
            std::vector<std::int32_t>(std::size_t(kSide) * kSide, std::int32_t(128 + 4 * std::int64_t(kSide) * kSide));
        return fixture::WriteTempFile(fixture::MakeMapFile(map), "largest12.dat").string();
    }();
    return path;
}

// Argument: the thumbnail's size.
void BM_ThumbnailLargest(benchmark::State& state) {
    const std::string& path = LargestMap();
    std::int64_t tiles = 0;
    for (auto _ : state) {
        std::string error;
        const thumbnail::Picture picture = thumbnail::MakeThumbnail(path, int(state.range(0)), error);
        if (picture.width == 0) state.SkipWithError(error.c_str());
        tiles = picture.decodedTiles;
        benchmark::DoNotOptimize(picture.argb.data());
    }
    state.counters["tiles"] = double(tiles);
}
BENCHMARK(BM_ThumbnailLargest)->Arg(128)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
