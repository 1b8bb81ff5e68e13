// The tile cache on the paint path: a hit is a scan of the slots, a miss decodes a tile.
#include <benchmark/benchmark.h>

#include "mapserver/map_server.h"
#include "platform/seams.h"
#include "tests/support/map_fixture.h"

namespace {

constexpr int kSide = 12;  // 144 tiles, more than the cache holds

// A map of kSide x kSide tiles, each a two-colour stripe pattern so the decoder does work.
std::string BenchMap() {
    static const std::string path = [] {
        fixture::MapFile map;
        map.cols = kSide;
        map.rows = kSide;
        map.top = 60'000'000;
        map.bottom = 40'000'000;
        map.left = 10'000'000;
        map.right = 30'000'000;
        for (int i = 0; i < kSide * kSide; ++i) {
            fixture::TileRecord tile;
            tile.palette = {0x7C00, 0x03E0};
            for (int row = 0; row < 256; ++row) {
                // Per row: one literal, then runs of 16 (codes 48 + 15) for the rest.
                tile.codes.push_back(std::uint8_t((row + i) % 2));
                for (int left = 255; left > 0; left -= 16)
                    tile.codes.push_back(std::uint8_t(47 + (left < 16 ? left : 16)));
            }
            map.records.push_back(fixture::MakeRecord(tile));
        }
        return fixture::WriteTempFile(fixture::MakeMapFile(map), "bench_cache.dat").string();
    }();
    return path;
}

// 71 cached tiles; the benchmark asks for the first one loaded, which sits in slot 70 at the
// end of the scan.
void BM_GetTileBitmapHit(benchmark::State& state) {
    MapServer::OpenMapFile(BenchMap());
    platform::seams::SetTickCount(1);
    for (int n = 0; n < MapServer::kTileCacheSlots; ++n) MapServer::GetTileBitmap(n % kSide, n / kSide, false);
    if (MapServer::TileCache[MapServer::kTileCacheSlots - 1].Col != 0) state.SkipWithError("cache not filled");
    for (auto _ : state) benchmark::DoNotOptimize(MapServer::GetTileBitmap(0, 0, false));
    MapServer::CloseMapFile();
    platform::seams::SetTickCount(std::nullopt);
}
BENCHMARK(BM_GetTileBitmapHit);

// A full cache and a tick that moves on, so every request replaces a slot and decodes.
void BM_GetTileBitmapMiss(benchmark::State& state) {
    MapServer::OpenMapFile(BenchMap());
    std::uint32_t tick = 1;
    int n = 0;
    for (auto _ : state) {
        platform::seams::SetTickCount(++tick);
        if (MapServer::GetTileBitmap(n % kSide, n / kSide, false) == 0) state.SkipWithError("no bitmap");
        n = (n + 1) % (kSide * kSide);
    }
    MapServer::CloseMapFile();
    platform::seams::SetTickCount(std::nullopt);
}
BENCHMARK(BM_GetTileBitmapMiss);

}  // namespace
