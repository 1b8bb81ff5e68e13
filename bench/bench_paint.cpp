// The canvas paint over maps of real picture tiles: a full-HD view with every tile in the
// cache, with the cache emptied before each paint, and the loading of those tiles alone; views
// of 1440p, 4K and 8K with every tile cached, and a 4K view dragged across a large map. Plain
// copies of one screen of pixels are the yardsticks.
#include <benchmark/benchmark.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "mapcanvas/map_paint.h"
#include "mapcanvas/tile_hooks.h"
#include "mapserver/map_binding.h"
#include "mapserver/map_file.h"
#include "mapserver/map_server.h"
#include "mapwriter/map_writer.h"
#include "tests/support/map_fixture.h"

// Every allocation of the benchmark program is counted, so that a paint can show it makes none.
namespace {
std::uint64_t g_allocations = 0;
}

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// Not on the tile grid: the view needs 10 x 6 tiles, 60 of the cache's 71 loaded.
constexpr TPoint kOrigin{137, 61};
constexpr int kMapCols = 10, kMapRows = 6;

// A map level file of the earth photo (or a smooth pattern without it), written once.
const std::string& BenchMap() {
    static const std::string path = [] {
        QImage photo(QStringLiteral("/usr/share/xplanet/images/earth.jpg"));
        if (!photo.isNull()) photo = photo.scaled(kMapCols * 256, kMapRows * 256).convertToFormat(QImage::Format_RGB32);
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

// Opens the map at `path` behind the canvas through the map binding.
void OpenBenchMap(const std::string& path) {
    MapCanvas::Initialize();
    MapServer::Initialize();
    if (!MapServer::OpenMapFile(path)) throw std::runtime_error("bench map does not open: " + path);
    MapServer::InstallMapBinding();
}

void CloseBenchMap() {
    MapServer::CloseMapFile();
    MapCanvas::InstallIdleBinding();
}

// A memory context with a screen-sized bitmap standing in for the window.
struct Screen {
    Screen(int width = kWidth, int height = kHeight)
        : dc(CreateCompatibleDC(0)), bitmap(CreateCompatibleBitmap(dc, width, height)) {
        SelectObject(dc, bitmap);
    }
    ~Screen() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    HDC dc;
    HBITMAP bitmap;
};

void Paint(const Screen& screen) {
    MapCanvas::PaintMapView(screen.dc, kOrigin, kWidth, kHeight, false, false);
}

void BM_PaintView1080Warm(benchmark::State& state) {
    OpenBenchMap(BenchMap());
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
    OpenBenchMap(BenchMap());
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
    OpenBenchMap(BenchMap());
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

// A map of 64 x 64 tiles whose table cycles through the records of the photo map. Consecutive
// entries point at consecutive records, so every record is read at its own length.
constexpr int kBigSide = 64;

const std::string& BigMap() {
    static const std::string path = [] {
        MapServer::Initialize();
        if (!MapServer::OpenMapFile(BenchMap())) throw std::runtime_error("bench map does not open");
        fixture::MapFile map;
        map.cols = kBigSide;
        map.rows = kBigSide;
        map.top = 70'000'000;
        map.bottom = -70'000'000;
        map.left = -170'000'000;
        map.right = 170'000'000;
        for (int i = 0; i < kMapCols * kMapRows; ++i)
            map.records.push_back(MapServer::ReadRecord(MapServer::LocateRecord(i)));
        MapServer::CloseMapFile();
        const std::vector<std::int32_t> recordAt = fixture::RecordOffsets(map);
        std::vector<std::int32_t> offsets;
        for (int i = 0; i < kBigSide * kBigSide; ++i) offsets.push_back(recordAt[std::size_t(i) % recordAt.size()]);
        map.offsets = offsets;
        return fixture::WriteTempFile(fixture::MakeMapFile(map), "bench_big.dat").string();
    }();
    return path;
}

// The map binding over the big map, counting per paint the tiles it decoded and the tiles
// inside the map that it left without a picture (drawn as missing cells).
class CountingBinding {
public:
    CountingBinding() {
        OpenBenchMap(BigMap());
        MapCanvas::GetTileBitmapProc = [this](std::int32_t col, std::int32_t row, bool moving) {
            const HBITMAP bitmap = MapServer::GetTileBitmap(col, row, moving);
            if (bitmap == 0) {
                if (col < MapServer::TileCols && row < MapServer::TileRows) ++missing;
            } else if (known_.insert(bitmap).second) {
                ++decodes;  // a load makes a bitmap with a handle never seen before
            }
            return bitmap;
        };
    }
    ~CountingBinding() { CloseBenchMap(); }

    void Reset() {
        decodes = 0;
        missing = 0;
    }

    std::uint64_t decodes = 0;
    std::uint64_t missing = 0;

private:
    std::unordered_set<HBITMAP> known_;
};

// Not on the tile grid, well inside the big map.
constexpr TPoint kBigOrigin{1000 + 137, 700 + 61};

benchmark::Counter PerPaint(std::uint64_t total) {
    return benchmark::Counter(double(total), benchmark::Counter::kAvgIterations);
}

// Repeated paints of one view after a first one that fills the cache.
void PaintWarm(benchmark::State& state, int width, int height) {
    CountingBinding binding;
    Screen screen(width, height);
    MapCanvas::PaintMapView(screen.dc, kBigOrigin, width, height, false, false);
    binding.Reset();
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = g_allocations;
        MapCanvas::PaintMapView(screen.dc, kBigOrigin, width, height, false, false);
        allocations += g_allocations - before;
        benchmark::ClobberMemory();
    }
    state.counters["decodes"] = PerPaint(binding.decodes);
    state.counters["missing_cells"] = PerPaint(binding.missing);
    state.counters["allocations"] = PerPaint(allocations);
    state.counters["cache_slots"] = double(MapServer::TileCache.size());
}

void BM_PaintView1440Warm(benchmark::State& state) {
    PaintWarm(state, 2560, 1440);
}
BENCHMARK(BM_PaintView1440Warm)->Unit(benchmark::kMillisecond);
void BM_PaintView4KWarm(benchmark::State& state) {
    PaintWarm(state, 3840, 2160);
}
BENCHMARK(BM_PaintView4KWarm)->Unit(benchmark::kMillisecond);
void BM_PaintView8KWarm(benchmark::State& state) {
    PaintWarm(state, 7680, 4320);
}
BENCHMARK(BM_PaintView8KWarm)->Unit(benchmark::kMillisecond);

// Tiles of the map inside a view's paint range.
struct TileRange {
    std::int32_t firstCol, lastCol, firstRow, lastRow;
};

TileRange InGrid(const MapCanvas::TViewGeometry& g) {
    return {g.FirstCol, std::min(g.FirstCol + g.ColCount, kBigSide - 1), g.FirstRow,
            std::min(g.FirstRow + g.RowCount, kBigSide - 1)};
}

std::int64_t Count(const TileRange& r) {
    return std::max(0, r.lastCol - r.firstCol + 1) * std::int64_t(std::max(0, r.lastRow - r.firstRow + 1));
}

// A 4K window dragged 64 pixels a paint to the right, and back at the map's edge. `entering`
// counts the tiles of each paint range that the range before did not hold: the decodes a drag
// step cannot avoid.
void BM_DragStep4K(benchmark::State& state) {
    constexpr int kWidth4K = 3840, kHeight4K = 2160, kStep = 64;
    CountingBinding binding;
    Screen screen(kWidth4K, kHeight4K);
    TPoint origin = kBigOrigin;
    MapCanvas::PaintMapView(screen.dc, origin, kWidth4K, kHeight4K, false, true);
    binding.Reset();
    int step = kStep;
    std::int64_t entering = 0;
    for (auto _ : state) {
        const TileRange before = InGrid(MapCanvas::ViewGeometry(origin, kWidth4K, kHeight4K));
        if (origin.X + step < 0 || origin.X + step + kWidth4K > kBigSide * 256) step = -step;
        origin.X += step;
        MapCanvas::PaintMapView(screen.dc, origin, kWidth4K, kHeight4K, false, true);
        const TileRange now = InGrid(MapCanvas::ViewGeometry(origin, kWidth4K, kHeight4K));
        const TileRange both{std::max(before.firstCol, now.firstCol), std::min(before.lastCol, now.lastCol),
                             std::max(before.firstRow, now.firstRow), std::min(before.lastRow, now.lastRow)};
        entering += Count(now) - Count(both);
        benchmark::ClobberMemory();
    }
    state.counters["decodes"] = PerPaint(binding.decodes);
    state.counters["entering"] = PerPaint(std::uint64_t(entering));
    state.counters["missing_cells"] = PerPaint(binding.missing);
}
BENCHMARK(BM_DragStep4K)->Unit(benchmark::kMillisecond);

// A plain copy of one screen of W x H 32-bit pixels.
void CopyScreen(benchmark::State& state, int width, int height) {
    std::vector<std::uint32_t> from(std::size_t(width) * std::size_t(height), 0x00C0DCC0), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(from.size() * 4));
}

void BM_Memcpy1440(benchmark::State& state) {
    CopyScreen(state, 2560, 1440);
}
BENCHMARK(BM_Memcpy1440)->Unit(benchmark::kMillisecond);
void BM_Memcpy4K(benchmark::State& state) {
    CopyScreen(state, 3840, 2160);
}
BENCHMARK(BM_Memcpy4K)->Unit(benchmark::kMillisecond);
void BM_Memcpy8K(benchmark::State& state) {
    CopyScreen(state, 7680, 4320);
}
BENCHMARK(BM_Memcpy8K)->Unit(benchmark::kMillisecond);

}  // namespace
