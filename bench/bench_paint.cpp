// The canvas paint of a full-HD view over a map of real picture tiles: with every tile in the
// cache, with the cache emptied before each paint, the loading of those tiles alone, and a
// plain copy of one screen of pixels as the yardstick.
#include <benchmark/benchmark.h>

#include <QImage>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "mapcanvas/map_paint.h"
#include "mapcanvas/tile_hooks.h"
#include "mapserver/map_server.h"
#include "mapwriter/map_writer.h"
#include "tests/support/map_fixture.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// Not on the tile grid: the view needs 10 x 6 tiles, 60 of the cache's 71 loaded.
constexpr TPoint kOrigin{137, 61};
constexpr int kMapCols = 10, kMapRows = 6;

// A map level file of the earth photo (or a smooth pattern without it), written once.
const std::string& BenchMap() {
    static const std::string path = [] {
        QImage photo(QStringLiteral("/usr/share/xplanet/images/earth.jpg"));
        if (!photo.isNull())
            photo = photo.scaled(kMapCols * 256, kMapRows * 256).convertToFormat(QImage::Format_RGB32);
        const auto source = [&photo](std::int32_t col, std::int32_t row, std::span<std::uint32_t> pixels) {
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x) {
                    const int px = col * 256 + x, py = row * 256 + y;
                    pixels[std::size_t(y * 256 + x)] =
                        photo.isNull() ? std::uint32_t((px & 0xFF) << 16 | (py & 0xFF) << 8 | ((px + py) & 0xFF))
                                       : std::uint32_t(photo.pixel(px, py)) & 0xFFFFFF;
                }
        };
        mapwriter::MapLevelHeader header;
        header.cols = kMapCols;
        header.rows = kMapRows;
        header.top = 60'000'000;
        header.bottom = 30'000'000;
        header.left = 0;
        header.right = 40'000'000;
        header.level = 5;
        header.title = "bench";
        const auto file = fixture::TempDir() / "bench_paint.dat";
        const mapwriter::WriteResult result = mapwriter::WriteMapLevelFile(file, header, source);
        if (!result.error.empty()) throw std::runtime_error(result.error);
        return file.string();
    }();
    return path;
}

void OpenBenchMap() {
    MapCanvas::Initialize();
    MapServer::Initialize();
    if (!MapServer::OpenMapFile(BenchMap())) throw std::runtime_error("bench map does not open");
    MapCanvas::TouchTileProc = MapServer::TouchTile;
    MapCanvas::GetTileBitmapProc = MapServer::GetTileBitmap;
    MapCanvas::CloseMapProc = MapServer::CloseMapFile;
    MapCanvas::OpenMapProc = MapServer::OpenMapFile;
    MapCanvas::GetTileCaptionProc = MapServer::GetTileCaption;
    MapCanvas::PaintRangeProc = MapServer::FitTileCache;
}

void CloseBenchMap() {
    MapServer::CloseMapFile();
    MapCanvas::InstallIdleBinding();
}

// A memory context with a screen-sized bitmap standing in for the window.
struct Screen {
    Screen() : dc(CreateCompatibleDC(0)), bitmap(CreateCompatibleBitmap(dc, kWidth, kHeight)) {
        SelectObject(dc, bitmap);
    }
    ~Screen() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    HDC dc;
    HBITMAP bitmap;
};

void Paint(const Screen& screen) { MapCanvas::PaintMapView(screen.dc, kOrigin, kWidth, kHeight, false, false); }

void BM_PaintView1080Warm(benchmark::State& state) {
    OpenBenchMap();
    Screen screen;
    Paint(screen);  // fills the cache
    for (auto _ : state) {
        Paint(screen);
        benchmark::ClobberMemory();
    }
    CloseBenchMap();
}
BENCHMARK(BM_PaintView1080Warm)->Unit(benchmark::kMillisecond);

void BM_PaintView1080Cold(benchmark::State& state) {
    OpenBenchMap();
    Screen screen;
    for (auto _ : state) {
        state.PauseTiming();
        MapServer::CloseMapFile();  // frees every cached tile
        MapServer::OpenMapFile(BenchMap());
        state.ResumeTiming();
        Paint(screen);
        benchmark::ClobberMemory();
    }
    CloseBenchMap();
}
BENCHMARK(BM_PaintView1080Cold)->Unit(benchmark::kMillisecond);

// What a cold paint cannot avoid: reading and decoding the same 60 tiles into bitmaps that
// all stay alive until the next round, as they do in the cache.
void BM_LoadTiles1080(benchmark::State& state) {
    OpenBenchMap();
    const MapCanvas::TViewGeometry g = MapCanvas::ViewGeometry(kOrigin, kWidth, kHeight);
    std::vector<MapServer::TileSlot> loaded(std::size_t((g.ColCount + 1) * (g.RowCount + 1)));
    auto freeAll = [&loaded] {
        for (MapServer::TileSlot& slot : loaded) {
            DeleteObject(slot.Bitmap);
            slot.Bitmap = 0;
        }
    };
    for (auto _ : state) {
        state.PauseTiming();
        freeAll();
        state.ResumeTiming();
        std::size_t next = 0;
        for (std::int32_t row = g.FirstRow; row <= g.FirstRow + g.RowCount; ++row)
            for (std::int32_t col = g.FirstCol; col <= g.FirstCol + g.ColCount; ++col) {
                MapServer::TileSlot& slot = loaded[next++];
                slot.Col = col;
                slot.Row = row;
                MapServer::LoadTile(slot);
            }
        benchmark::ClobberMemory();
    }
    freeAll();
    state.counters["tiles"] = double(loaded.size());
    CloseBenchMap();
}
BENCHMARK(BM_LoadTiles1080)->Unit(benchmark::kMillisecond);

void BM_Memcpy8M(benchmark::State& state) {
    std::vector<std::uint32_t> from(std::size_t(kWidth) * kHeight, 0x00C0DCC0), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(from.size() * 4));
}
BENCHMARK(BM_Memcpy8M)->Unit(benchmark::kMillisecond);

}  // namespace
