// The tile cache behind the canvas's paint on today's large screens: every tile of the view
// comes from the cache in every paint, a repeated paint loads nothing, a drag step loads only
// the tiles that enter the view, and a smaller window gives the memory back.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "mapcanvas/map_paint.h"
#include "mapcanvas/tile_hooks.h"
#include "mapformat/tile_decoder.h"
#include "mapserver/map_binding.h"
#include "mapserver/map_server.h"
#include "platform/gdi_objects.h"
#include "platform/seams.h"
#include "tests/mapcanvas/canvas_support.h"
#include "tests/support/map_fixture.h"

namespace {

using canvas_test::Screen;
using Tile = std::pair<std::int32_t, std::int32_t>;  // column, row

constexpr int kMapSide = 64;
constexpr int kColours = 16;

std::uint16_t ColourNumber(int n) {
    return std::uint16_t(0x0841 * (n + 1) ^ (n * 0x1234));
}
int ColourOf(Tile tile) {
    return (tile.first * 3 + tile.second * 5) % kColours;
}
std::uint32_t PixelOf(Tile tile) {
    return mapformat::PixelFromColour(ColourNumber(ColourOf(tile)));
}

// 64 x 64 uniform tiles in 16 colours; the table points every tile at one of 16 records.
const std::string& BigMap() {
    static const std::string path = [] {
        fixture::MapFile map;
        map.cols = kMapSide;
        map.rows = kMapSide;
        map.top = 60'000'000;
        map.bottom = 0;
        map.left = 0;
        map.right = 60'000'000;
        for (int n = 0; n < kColours; ++n) {
            fixture::TileRecord tile;
            tile.palette = {ColourNumber(n)};
            tile.codes = fixture::UniformTileCodes(0);
            map.records.push_back(fixture::MakeRecord(tile));
        }
        const std::vector<std::int32_t> recordAt = fixture::RecordOffsets(map);
        std::vector<std::int32_t> offsets;
        for (int row = 0; row < kMapSide; ++row)
            for (int col = 0; col < kMapSide; ++col) offsets.push_back(recordAt[std::size_t(ColourOf({col, row}))]);
        map.offsets = offsets;
        return fixture::WriteTempFile(fixture::MakeMapFile(map), "big.dat").string();
    }();
    return path;
}

// The map binding, with every tile handed to the canvas noted per paint.
class Binding {
public:
    Binding() {
        MapCanvas::Initialize();
        MapServer::Initialize();
        EXPECT_TRUE(MapServer::OpenMapFile(BigMap()));
        MapServer::InstallMapBinding();
        MapCanvas::TouchTileProc = [this](std::int32_t col, std::int32_t row) {
            ++touches[{col, row}];
            MapServer::TouchTile(col, row);
        };
        MapCanvas::GetTileBitmapProc = [this](std::int32_t col, std::int32_t row, bool moving) {
            const HBITMAP bitmap = MapServer::GetTileBitmap(col, row, moving);
            handles[{col, row}].push_back(bitmap);
            return bitmap;
        };
    }
    ~Binding() {
        MapServer::CloseMapFile();
        MapCanvas::InstallIdleBinding();
        platform::seams::SetTickCount(std::nullopt);
    }

    // One paint at `tick`; afterwards `handles` holds what each tile of it got.
    void Paint(Screen& screen, TPoint origin, std::uint32_t tick) {
        touches.clear();
        handles.clear();
        platform::seams::SetTickCount(tick);
        MapCanvas::PaintMapView(screen.dc(), origin, screen.width(), screen.height(), false, false);
    }

    std::map<Tile, int> touches;
    std::map<Tile, std::vector<HBITMAP>> handles;
};

bool InGrid(Tile tile) {
    return tile.first < kMapSide && tile.second < kMapSide;
}

// The tiles of the view (and the loops' extra column and row), each asked for once: a bitmap
// for every one inside the map, whatever the cache held before.
void ExpectEveryTileOnce(const Binding& binding, const MapCanvas::TViewGeometry& g, const char* what) {
    std::size_t tiles = 0;
    for (std::int32_t row = g.FirstRow; row <= g.FirstRow + g.RowCount; ++row)
        for (std::int32_t col = g.FirstCol; col <= g.FirstCol + g.ColCount; ++col) {
            ++tiles;
            const auto got = binding.handles.find({col, row});
            ASSERT_NE(got, binding.handles.end()) << what << ": tile " << col << "," << row << " not asked for";
            ASSERT_EQ(got->second.size(), 1u) << what << ": tile " << col << "," << row;
            ASSERT_EQ(binding.touches.at({col, row}), 1) << what << ": tile " << col << "," << row;
            if (InGrid({col, row})) {
                EXPECT_NE(got->second[0], 0u) << what << ": tile " << col << "," << row << " shown as missing";
            }
        }
    EXPECT_EQ(binding.handles.size(), tiles) << what;
}

TEST(CachePaint, LargeViewsGetEveryTileAndARepeatedPaintLoadsNothing) {
    struct Case {
        const char* name;
        int width, height;
        TPoint origin;
    };
    const Case cases[] = {
        {"4K off the grid: 17 x 11 tiles", 3840, 2160, {1000, 700}},
        {"8K off the grid: 31 x 18 tiles", 7680, 4320, {1000, 700}},
        {"8K at a tile corner", 7680, 4320, {2560, 2560}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Binding binding;
        Screen screen(c.width, c.height);
        const MapCanvas::TViewGeometry g = MapCanvas::ViewGeometry(c.origin, c.width, c.height);

        // Both paints within one tick: nothing the first one loaded may be replaced.
        binding.Paint(screen, c.origin, 100);
        ExpectEveryTileOnce(binding, g, "first paint");
        const auto first = binding.handles;
        binding.Paint(screen, c.origin, 100);
        ExpectEveryTileOnce(binding, g, "second paint");
        EXPECT_EQ(binding.handles, first) << "the second paint loaded tiles again";

        // Every client pixel shows its tile's colour.
        canvas_test::ExpectClientPixels(screen, c.origin, [](std::int32_t x, std::int32_t y) {
            return PixelOf({x / 256, y / 256});
        });
    }
}

// A 4K window dragged 64 pixels a paint, right and down: each step loads the tiles that enter
// the view and nothing else, also when it falls in the same tick as the step before.
TEST(CachePaint, DragStepLoadsOnlyTheTilesEnteringTheView) {
    Binding binding;
    Screen screen(3840, 2160);
    TPoint origin{1000, 700};
    std::uint32_t tick = 100;
    binding.Paint(screen, origin, tick);
    std::map<Tile, HBITMAP> shown;
    for (const auto& [tile, got] : binding.handles) shown[tile] = got[0];

    int entered = 0;
    for (int step = 1; step <= 16; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        origin = {origin.X + 64, origin.Y + (step % 2 == 0 ? 64 : 0)};
        if (step % 3 != 0) ++tick;  // every third step shares its tick with the one before
        binding.Paint(screen, origin, tick);
        ExpectEveryTileOnce(binding, MapCanvas::ViewGeometry(origin, 3840, 2160), "drag step");
        std::map<Tile, HBITMAP> now;
        for (const auto& [tile, got] : binding.handles) {
            now[tile] = got[0];
            const auto before = shown.find(tile);
            if (before != shown.end()) {
                EXPECT_EQ(got[0], before->second) << "tile " << tile.first << "," << tile.second << " was loaded again";
            } else if (InGrid(tile)) {
                ++entered;
            }
        }
        shown = now;
    }
    EXPECT_GT(entered, 0) << "the drag never brought in a new tile";
}

// Shrinking the window from 8K to full HD: after a few paints the cache is back to its 71
// slots, holds the small view's tiles, and the bitmaps of the rest are freed.
TEST(CachePaint, SmallerWindowGivesTheSlotsBack) {
    Binding binding;
    const std::size_t bitmapsBefore = platform::LiveBitmapCount();
    {
        Screen big(7680, 4320);
        binding.Paint(big, {300, 300}, 100);
    }
    EXPECT_GE(MapServer::TileCache.size(), std::size_t(31 * 18));
    Screen small(1920, 1080);
    std::vector<std::size_t> slots;
    for (int paint = 0; paint < 4; ++paint) {
        binding.Paint(small, {300, 300}, 200 + std::uint32_t(paint));
        ExpectEveryTileOnce(binding, MapCanvas::ViewGeometry({300, 300}, 1920, 1080), "small window");
        slots.push_back(MapServer::TileCache.size());
    }
    EXPECT_GT(slots[1], std::size_t(MapServer::kTileCacheSlots)) << "shrank before a few paints had passed";
    EXPECT_EQ(slots[2], std::size_t(MapServer::kTileCacheSlots));
    EXPECT_EQ(slots[3], std::size_t(MapServer::kTileCacheSlots));
    EXPECT_LE(platform::LiveBitmapCount(), bitmapsBefore + MapServer::kTileCacheSlots + 1)
        << "bitmaps of the dropped slots were not freed";

    // The view's tiles survived the cut: painting it again loads nothing.
    const auto kept = binding.handles;
    binding.Paint(small, {300, 300}, 300);
    EXPECT_EQ(binding.handles, kept);
}

}  // namespace
