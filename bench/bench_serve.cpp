// The tile server's cold path, tile by tile: a demo level tile drawn as an XYZ tile (a copy),
// a resampled tile (tent), and each written as PNG; and the deflate behind the PNG, libdeflate
// against zlib at the levels one would pick, on the same scanlines (bytes out as a counter).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "mapformat/map_level_file.h"
#include "tools/tileserver/png_encode.h"
#include "tools/tileserver/tile_render.h"

namespace {

using namespace tileserver;

#ifdef TESSELLOR_DEMO_MAP
const char* const kDemo = TESSELLOR_DEMO_MAP;
#else
const char* const kDemo = nullptr;
#endif

struct Demo {
    mapformat::MapLevelFile file;
    LevelPlacement placement;
    TileFetch fetch;
};

Demo* OpenDemo(benchmark::State& state) {
    static Demo* demo = [] {
        auto* d = new Demo;
        if (kDemo == nullptr || d->file.Open(kDemo) != mapformat::MapOutcome::Ok) return static_cast<Demo*>(nullptr);
        const auto& h = d->file.Header();
        d->placement = PlaceLevel({h.Top, h.Bottom, h.Left, h.Right, h.TileCols, h.TileRows});
        d->fetch = [d](std::int32_t col, std::int32_t row, std::span<std::uint32_t> out) {
            const auto outcome =
                d->file.DecodeTile(std::int64_t(row) * d->file.Header().TileCols + col, mapformat::TilePixels(out));
            return !mapformat::IsPictureless(outcome);
        };
        return d;
    }();
    if (demo == nullptr) state.SkipWithError("the demo map is not built");
    return demo;
}

// Argument 0: a tile of the level's own zoom (a copy); 1: one shifted a third of a pixel
// (a tent over four tiles), as a map off the grid needs.
void BM_ServeXyzTile(benchmark::State& state) {
    Demo* demo = OpenDemo(state);
    if (demo == nullptr) return;
    LevelPlacement placement = demo->placement;
    if (state.range(0) == 1) placement.left += placement.pixelX / 3;
    const std::vector<LevelPlacement> levels = {placement};
    const auto plan = PlanXyzTile(levels, 3, 4, 3);
    std::vector<std::uint32_t> pixels(kTilePixels);
    std::size_t bytes = 0;
    for (auto _ : state) {
        RenderXyzTile(*plan, placement, demo->fetch, pixels);
        bytes = EncodePng(pixels, kTileSide, kTileSide).bytes.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["png_bytes"] = double(bytes);
    state.SetLabel(state.range(0) == 0 ? "copy, indexed PNG" : "tent, RGB PNG");
}
BENCHMARK(BM_ServeXyzTile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The filtered scanlines a PNG of the tile compresses: indices (argument 0) or RGB (1).
std::vector<std::uint8_t> Scanlines(Demo* demo, int kind) {
    LevelPlacement placement = demo->placement;
    if (kind == 1) placement.left += placement.pixelX / 3;
    const std::vector<LevelPlacement> levels = {placement};
    std::vector<std::uint32_t> pixels(kTilePixels);
    RenderXyzTile(*PlanXyzTile(levels, 3, 4, 3), placement, demo->fetch, pixels);
    std::vector<std::uint8_t> raw;
    std::vector<std::uint32_t> palette;
    for (int y = 0; y < kTileSide; ++y) {
        raw.push_back(kind == 0 ? 0 : 2);
        for (int x = 0; x < kTileSide; ++x) {
            const std::uint32_t p = pixels[std::size_t(y) * kTileSide + x];
            if (kind == 0) {
                std::size_t i = 0;
                while (i < palette.size() && palette[i] != p) ++i;
                if (i == palette.size()) palette.push_back(p);
                raw.push_back(std::uint8_t(i));
            } else {
                const std::uint32_t above = y == 0 ? 0 : pixels[std::size_t(y - 1) * kTileSide + x];
                for (int shift = 16; shift >= 0; shift -= 8)
                    raw.push_back(std::uint8_t((p >> shift) - (above >> shift)));
            }
        }
    }
    return raw;
}

// Arguments: scanlines (0 indexed, 1 RGB), library (0 libdeflate, 1 zlib), level.
void BM_ServeDeflate(benchmark::State& state) {
    Demo* demo = OpenDemo(state);
    if (demo == nullptr) return;
    const std::vector<std::uint8_t> raw = Scanlines(demo, int(state.range(0)));
    const int level = int(state.range(2));
    std::vector<std::uint8_t> out(raw.size() * 2 + 1024);
    std::size_t bytes = 0;
    if (state.range(1) == 0) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        for (auto _ : state) bytes = libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
        libdeflate_free_compressor(c);
    } else {
        for (auto _ : state) {
            uLongf size = uLongf(out.size());
            compress2(out.data(), &size, raw.data(), uLong(raw.size()), level);
            bytes = size;
        }
    }
    state.counters["bytes"] = double(bytes);
    state.SetLabel(std::string(state.range(0) == 0 ? "indexed" : "RGB") +
                   (state.range(1) == 0 ? " libdeflate " : " zlib ") + std::to_string(level));
}
BENCHMARK(BM_ServeDeflate)->ArgsProduct({{0, 1}, {0, 1}, {1, 6}})->Unit(benchmark::kMicrosecond);

}  // namespace
