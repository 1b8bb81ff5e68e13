/*
 * Exercises the tile cache on a 10 x 10 map written once to a temporary file: which slot a tile
 * goes to, what a hit or a miss changes, and what captions show. Requests go through
 * GetTileBitmap, TouchTile and GetTileCaption, and the tests then read the shared TileCache
 * directly, often against a copy taken beforehand. Time stands still unless a test sets the tick,
 * and a wrapper around GetTickCount counts the reads. An empty cache fills from slot 70 down, so
 * tile n, loaded in grid order, sits in slot 70 - n; many expected slot numbers rest on that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mapserver/map_server.h"
#include "platform/gdi_objects.h"
#include "platform/seams.h"
#include "platform/system.h"
#include "tests/support/map_fixture.h"

// Every GetTickCount call, the cache's included, comes here (see CMakeLists.txt).
namespace {
// Tests set this to 0 shortly before the call whose tick reads they count.
int g_tickReads = 0;
}
// With the linker's --wrap option, calls to GetTickCount land in the __wrap_ function and the
// __real_ name reaches the original. The option works on symbol names, so the prefix is followed
// by the mangled C++ name, and extern "C" keeps these two names from being mangled again.
extern "C" std::uint32_t __real__Z12GetTickCountv();
extern "C" std::uint32_t __wrap__Z12GetTickCountv() {
    ++g_tickReads;
    // Forwards the call, so a tick fixed by SetTickCount still reaches the caller.
    return __real__Z12GetTickCountv();
}

namespace {

using MapServer::GetTileBitmap;
using MapServer::GetTileCaption;
using MapServer::TileCache;
using MapServer::TileSlot;
using MapServer::TouchTile;

// 100 tiles against 71 slots leave 29 that do not fit, so a test can fill the cache and still ask
// for a new tile.
constexpr int kCols = 10;
constexpr int kRows = 10;
constexpr int kTopSlot = MapServer::kTileCacheSlots - 1;

// Tiles with known corners: (0, 0) and (1, 0) carry the caption examples, (2, 0) is not a
// "BQM" record; every other tile (c, r) has its left edge at c and its top edge at -r degrees.
fixture::Bytes CaptionRecord(int col, int row) {
    fixture::TileRecord tile;
    tile.palette = {0x7C00};
    tile.codes = fixture::UniformTileCodes(0);
    tile.left = col * 1'000'000;
    tile.top = -row * 1'000'000;
    if (col == 0 && row == 0) {
        // Chosen so that cutting off differs from rounding: 0.6097 degrees is 36.582 minutes, and
        // 0.582 minutes is 34.92 seconds, which the caption shows as 34.
        tile.left = 8'500'000;
        tile.top = 47'609'700;
    } else if (col == 1 && row == 0) {
        tile.left = -500'000;
        // The same on the southern side: 0.8688 degrees is 52.128 minutes, and 0.128 minutes is
        // 7.68 seconds, shown as 07.
        tile.top = -33'868'800;
    } else if (col == 2 && row == 0) {
        // The record still stores a left edge of 2 degrees, so a caption showing 2 would mean that
        // the corners were read in spite of the magic.
        tile.magic = "XYZ";
    }
    return fixture::MakeRecord(tile);
}

const std::filesystem::path& MapPath() {
    // A static local: the file is built on the first call and reused by the tests that follow.
    static const std::filesystem::path path = [] {
        fixture::MapFile map;
        map.cols = kCols;
        map.rows = kRows;
        map.top = 50'000'000;
        map.bottom = 40'000'000;
        map.left = 0;
        map.right = 10'000'000;
        // Rows outside, columns inside: the record of (col, row) must be number row * 10 + col,
        // the order in which the offset table is indexed.
        for (int row = 0; row < kRows; ++row)
            for (int col = 0; col < kCols; ++col) map.records.push_back(CaptionRecord(col, row));
        return fixture::WriteTempFile(fixture::MakeMapFile(map), "cache.dat");
    }();
    return path;
}

bool SameSlot(const TileSlot& a, const TileSlot& b) {
    // Bitmaps are compared by handle, not by pixels. A field added to TileSlot has to be added
    // here, or changes to it go unseen.
    return a.Col == b.Col && a.Row == b.Row && a.Bitmap == b.Bitmap && a.Header == b.Header && a.TileTop == b.TileTop &&
           a.TileBottom == b.TileBottom && a.TileLeft == b.TileLeft && a.TileRight == b.TileRight && a.Stamp == b.Stamp;
}

// A copy of the cache holds handles, not bitmaps: once the cache frees one, the copy's handle is
// just a number to compare or look up.
bool SameCache(const std::array<TileSlot, MapServer::kTileCacheSlots>& before) {
    for (std::size_t i = 0; i < before.size(); ++i)
        if (!SameSlot(before[i], TileCache[i])) return false;
    return true;
}

// The occupied slot holding the tile, or -1.
int SlotOf(int col, int row) {
    for (int i = 0; i < MapServer::kTileCacheSlots; ++i) {
        const TileSlot& slot = TileCache[std::size_t(i)];
        // The handle is tested as well because a free slot can still carry a Col and Row, as it
        // does after a failed load.
        if (slot.Bitmap != 0 && slot.Col == col && slot.Row == row) return i;
    }
    return -1;
}

// Tile number n of the grid, row by row, skipping none.
int ColOf(int n) {
    // For example, tile 71, the first that does not fit a cache filled in grid order, is column 1
    // of row 7.
    return n % kCols;
}
int RowOf(int n) {
    return n / kCols;
}

// Tests with a table of cases also call SetUp and TearDown by hand, once per row, to get an empty
// cache for each. The framework makes its own calls around those, so both functions have to stand
// being run twice in a row.
class TileCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        MapServer::Initialize();
        ASSERT_TRUE(MapServer::OpenMapFile(MapPath().string()));
        platform::seams::SetTickCount(1000);
        platform::seams::ResetBeeps();
        platform::seams::FailBitmapCreation(false);
    }
    void TearDown() override {
        MapServer::CloseMapFile();
        platform::seams::SetTickCount(std::nullopt);
        platform::seams::FailBitmapCreation(false);
        // Closing a map keeps this setting, so it has to be put back separately.
        MapServer::DecimalCaptions = false;
    }

    static void SetTick(std::uint32_t ticks) { platform::seams::SetTickCount(ticks); }

    // Loads tiles first..first+count-1 (grid order), each at its own tick from `tick` on,
    // or all at `tick` when `sameTick`.
    static void Load(int first, int count, std::uint32_t tick, bool sameTick = false) {
        for (int n = first; n < first + count; ++n) {
            // With separate ticks, tile first + k is stamped tick + k, which makes the first tile
            // loaded the oldest.
            SetTick(sameTick ? tick : tick + std::uint32_t(n - first));
            // A failed assertion here leaves Load, not the test that called it.
            ASSERT_NE(GetTileBitmap(ColOf(n), RowOf(n), false), 0u) << "tile " << n;
        }
    }
};

TEST_F(TileCacheTest, FillsFromTheHighestFreeSlotDown) {
    const HBITMAP first = GetTileBitmap(9, 9, false);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(SlotOf(9, 9), kTopSlot);
    const HBITMAP second = GetTileBitmap(8, 9, false);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(SlotOf(8, 9), kTopSlot - 1);
    EXPECT_NE(first, second);

    // Two slots are taken, so 69 tiles fill slots 68 down to 0: tile 0 goes to slot 68 and tile 68
    // to slot 0.
    Load(0, MapServer::kTileCacheSlots - 2, 2000);
    for (int n = 0; n < MapServer::kTileCacheSlots - 2; ++n)
        EXPECT_EQ(SlotOf(ColOf(n), RowOf(n)), kTopSlot - 2 - n) << "tile " << n;
    // Compared with 71 itself and not with an earlier count, so no other bitmap may be live when
    // the test starts.
    EXPECT_EQ(platform::LiveBitmapCount(), std::size_t(MapServer::kTileCacheSlots));
    EXPECT_EQ(platform::seams::BeepCountAll(), 0);
}

TEST_F(TileCacheTest, HitRestampsOnlyItsSlot) {
    Load(0, 5, 100);
    const int slot = SlotOf(ColOf(2), RowOf(2));
    const HBITMAP handle = TileCache[std::size_t(slot)].Bitmap;
    // The copy differs from the old cache by the new stamp alone, so a write to another field or
    // slot fails the comparison.
    auto expected = TileCache;
    expected[std::size_t(slot)].Stamp = 777;

    SetTick(777);
    g_tickReads = 0;
    EXPECT_EQ(GetTileBitmap(ColOf(2), RowOf(2), true), handle);
    EXPECT_EQ(g_tickReads, 1) << "the tick is read once per call";
    EXPECT_TRUE(SameCache(expected));
}

// Which occupied slot a miss replaces once the cache is full. Tiles 0..70 fill slots 70..0.
TEST_F(TileCacheTest, MissReplacesTheLeastRecentlyUsedSlot) {
    // The slot replaced has the lowest stamp strictly below the current tick, and the lowest
    // number on a tie. Touching tile 70, in slot 0, at 5000 leaves slots 1 to 70 tied at 1000, so
    // slot 1 goes. Touching tile 0, in slot 70, leaves tile 1 in slot 69, stamped 1001, as the
    // oldest. When the stamps are all 1000, a miss at tick 1000 or 999 finds nothing below it.
    struct Case {
        const char* name;
        bool sameTick;    // all 71 loaded within one tick (1000), else tile n at 1000 + n
        int touchedTile;  // tile touched at tick 5000 before the miss, or -1
        std::uint32_t missAt;
        int replacedSlot;  // -1: nothing replaced, the request returns 0
    };
    const Case cases[] = {
        {"oldest stamp: the first tile loaded, slot 70", false, -1, 5000, 70},
        {"equal stamps: the lowest-numbered slot", true, -1, 1001, 0},
        {"touching protects a slot", true, 70, 5000, 1},
        {"touching the oldest moves the choice to the next", false, 0, 5000, 69},
        {"every stamp equals the tick: no replacement", true, -1, 1000, -1},
        {"stamps above the tick (before a wrap) are no candidates", true, -1, 999, -1},
    };
    for (const Case& c : cases) {
        SetUp();
        Load(0, MapServer::kTileCacheSlots, 1000, c.sameTick);
        if (c.touchedTile >= 0) {
            SetTick(5000);
            TouchTile(ColOf(c.touchedTile), RowOf(c.touchedTile));
        }
        // Copied after the touch, so the touched slot's new stamp counts as the expected state.
        const auto before = TileCache;
        // The handle comes from the copy, since the miss overwrites the one in the slot.
        const HBITMAP victim = c.replacedSlot >= 0 ? before[std::size_t(c.replacedSlot)].Bitmap : 0;
        const int fresh = MapServer::kTileCacheSlots;  // the next tile in grid order, uncached
        SetTick(c.missAt);
        const HBITMAP handle = GetTileBitmap(ColOf(fresh), RowOf(fresh), false);
        if (c.replacedSlot < 0) {
            EXPECT_EQ(handle, 0u) << c.name;
            EXPECT_TRUE(SameCache(before)) << c.name;
        } else {
            EXPECT_NE(handle, 0u) << c.name;
            EXPECT_EQ(SlotOf(ColOf(fresh), RowOf(fresh)), c.replacedSlot) << c.name;
            EXPECT_EQ(TileCache[std::size_t(c.replacedSlot)].Stamp, c.missAt) << c.name;
            EXPECT_EQ(platform::LookupBitmap(victim), nullptr) << c.name << ": old bitmap deleted";
            EXPECT_EQ(platform::LiveBitmapCount(), std::size_t(MapServer::kTileCacheSlots)) << c.name;
            for (int i = 0; i < MapServer::kTileCacheSlots; ++i) {
                if (i == c.replacedSlot) continue;
                EXPECT_TRUE(SameSlot(before[std::size_t(i)], TileCache[std::size_t(i)])) << c.name << ": slot " << i;
            }
        }
        TearDown();
    }
}

// The comparison does not allow for the wrap: slots stamped before it wait until the count
// climbs past them, while a slot stamped after it is chosen at once.
TEST_F(TileCacheTest, TickWrapLeavesOldStampsAlone) {
    const int fresh = MapServer::kTileCacheSlots;
    Load(0, MapServer::kTileCacheSlots - 1, 0xFFFFFF00u, true);  // slots 70..1
    Load(MapServer::kTileCacheSlots - 1, 1, 3);                  // slot 0, after the wrap
    // At tick 10 the stamp 3 lies below it and 0xFFFFFF00 does not, so the slot used last is the
    // sole candidate.
    SetTick(10);
    ASSERT_NE(GetTileBitmap(ColOf(fresh), RowOf(fresh), false), 0u);
    EXPECT_EQ(SlotOf(ColOf(fresh), RowOf(fresh)), 0) << "the slot stamped after the wrap";
}

TEST_F(TileCacheTest, AfterAWrapOldStampsWaitForTheCount) {
    const int fresh = MapServer::kTileCacheSlots;
    Load(0, MapServer::kTileCacheSlots, 0xFFFFFF00u, true);
    const auto before = TileCache;
    SetTick(5);
    EXPECT_EQ(GetTileBitmap(ColOf(fresh), RowOf(fresh), false), 0u);
    EXPECT_TRUE(SameCache(before));

    // One past the stamps: the 71 slots qualify again and tie, so slot 0 is taken.
    SetTick(0xFFFFFF01u);
    ASSERT_NE(GetTileBitmap(ColOf(fresh), RowOf(fresh), false), 0u);
    EXPECT_EQ(SlotOf(ColOf(fresh), RowOf(fresh)), 0);
}

TEST_F(TileCacheTest, OutOfGridRequestsTouchNothing) {
    Load(0, 3, 100);
    const auto before = TileCache;
    const std::size_t live = platform::LiveBitmapCount();
    struct Case {
        const char* name;
        std::int32_t col, row;
    };
    // Column and row each have to be in range here, unlike in LoadTile, which tests the index:
    // (-7, 1) would give 1 * 10 - 7 = 3, a tile that exists.
    const Case cases[] = {
        {"column equal to the column count", kCols, 0},
        {"row equal to the row count", 0, kRows},
        {"negative column", -1, 0},
        {"negative row", 0, -1},
        {"most negative column", INT32_MIN, 3},
        {"index would wrap into the grid", 3 - kCols, 1},
    };
    // Well away from the stamps 100 to 102, so a restamp would show in the comparison after the
    // loop.
    SetTick(5000);
    for (const Case& c : cases) {
        g_tickReads = 0;
        EXPECT_EQ(GetTileBitmap(c.col, c.row, false), 0u) << c.name;
        EXPECT_EQ(g_tickReads, 0) << c.name << ": the tick count is not read";
        TouchTile(c.col, c.row);
        // Filled beforehand, because a request outside the grid must empty the caption and not
        // leave the caller's old text.
        std::string text = "junk";
        GetTileCaption(c.col, c.row, text);
        EXPECT_EQ(text, "") << c.name;
    }
    EXPECT_TRUE(SameCache(before));
    EXPECT_EQ(platform::LiveBitmapCount(), live);
    EXPECT_EQ(platform::seams::BeepCountAll(), 0) << "no load is attempted";
}

TEST_F(TileCacheTest, TouchChangesOnlyACachedTile) {
    Load(0, 3, 100);
    auto expected = TileCache;
    SetTick(400);
    g_tickReads = 0;
    TouchTile(5, 5);  // not cached
    EXPECT_TRUE(SameCache(expected));
    EXPECT_EQ(g_tickReads, 0);

    TouchTile(ColOf(1), RowOf(1));
    // Tile 1 was the second one loaded, hence the slot below the top.
    expected[std::size_t(kTopSlot - 1)].Stamp = 400;
    EXPECT_TRUE(SameCache(expected));
}

// A load that makes no bitmap leaves its slot free for the next miss, even within the same
// tick and with older occupied slots around.
TEST_F(TileCacheTest, FailedLoadLeavesTheSlotFree) {
    Load(0, MapServer::kTileCacheSlots, 100, true);
    SetTick(200);
    platform::seams::FailBitmapCreation(true);
    // This is tile 87, which is not cached. The 71 slots tie at 100, so slot 0 is chosen, and it
    // loses its old bitmap although the new one is refused.
    EXPECT_EQ(GetTileBitmap(7, 8, false), 0u);
    platform::seams::FailBitmapCreation(false);

    const TileSlot& failed = TileCache[0];
    EXPECT_EQ(failed.Bitmap, 0u);
    EXPECT_EQ(failed.Col, 7);
    EXPECT_EQ(failed.Row, 8);
    EXPECT_EQ(failed.Stamp, 200u);
    EXPECT_EQ(SlotOf(7, 8), -1);

    const auto before = TileCache;
    TouchTile(7, 8);  // a free slot never matches
    std::string text = "junk";
    GetTileCaption(7, 8, text);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(SameCache(before));

    // The tick is still 200, equal to slot 0's stamp. An occupied slot would not qualify with that
    // stamp, but a free one is taken without regard to it.
    const HBITMAP retried = GetTileBitmap(7, 8, false);
    EXPECT_NE(retried, 0u);
    EXPECT_EQ(SlotOf(7, 8), 0) << "the free slot is taken before any older occupied one";
    EXPECT_NE(SlotOf(ColOf(1), RowOf(1)), -1) << "slot 1 (stamp 100) was not replaced";
}

TEST_F(TileCacheTest, CaptionsInBothForms) {
    struct Case {
        const char* name;
        std::int32_t col, row;
        bool decimal;
        const char* expected;
    };
    const Case cases[] = {
        {"north-east, sexagesimal", 0, 0, false, "E 8\xB0 30' 00\" / N 47\xB0 36' 34\""},
        {"north-east, decimal", 0, 0, true, "8.50000 / 47.60970"},
        {"south-west, sexagesimal", 1, 0, false, "W 0\xB0 30' 00\" / S 33\xB0 52' 07\""},
        {"south-west, decimal", 1, 0, true, "-0.50000 / -33.86880"},
        {"not BQM, fresh slot, sexagesimal", 2, 0, false, "E 0\xB0 00' 00\" / N 0\xB0 00' 00\""},
        {"not BQM, fresh slot, decimal", 2, 0, true, "0.00000 / 0.00000"},
        {"left edge and top edge of the tile", 3, 4, false, "E 3\xB0 00' 00\" / S 4\xB0 00' 00\""},
    };
    // The tiles have to be loaded first, since a caption request does not load them. Three tiles
    // appear in two rows; their second request is a hit.
    for (const Case& c : cases) {
        ASSERT_NE(GetTileBitmap(c.col, c.row, false), 0u) << c.name;
    }
    const auto before = TileCache;
    // Differs from the tick of the loads, so a caption request that restamped its slot would show.
    SetTick(9999);
    for (const Case& c : cases) {
        MapServer::DecimalCaptions = c.decimal;
        std::string text = "previous caption";
        GetTileCaption(c.col, c.row, text);
        EXPECT_EQ(text, c.expected) << c.name;
    }
    EXPECT_TRUE(SameCache(before)) << "captions neither restamp nor load";
}

// A record without "BQM" keeps the corners its slot held before.
TEST_F(TileCacheTest, NonBqmTileInAReusedSlotShowsTheOldCorners) {
    SetTick(1);
    ASSERT_NE(GetTileBitmap(0, 0, false), 0u);  // slot 70: 8.5 / 47.6097
    // Starts at tile 10 so that (2, 0), which is tile 2, stays uncached. The 70 tiles 10 to 79
    // fill the remaining slots at tick 2.
    Load(10, MapServer::kTileCacheSlots - 1, 2, true);
    // At tick 3 slot 70, stamped 1, is the oldest, so the next miss lands on the slot that holds
    // the corners of (0, 0).
    SetTick(3);
    ASSERT_NE(GetTileBitmap(2, 0, false), 0u);
    ASSERT_EQ(SlotOf(2, 0), kTopSlot);
    std::string text;
    GetTileCaption(2, 0, text);
    EXPECT_EQ(text, "E 8\xB0 30' 00\" / N 47\xB0 36' 34\"");
}

// The slots a paint range asks for: the 71 while they hold it, else room for the range and for
// the drag step after it. A grown cache still fills from its highest free slot down.
TEST_F(TileCacheTest, PaintRangeSetsTheSlotCount) {
    // Up to 71 tiles the count stays, as for 10 * 7 = 70. Above that it is (cols + 1) * (rows +
    // 1): 12 x 6 makes 72 tiles and so 13 * 7 = 91 slots. In the last row 100001 * 100001 is more
    // than 32 bits hold, so the cap must not be compared with a wrapped product.
    struct Case {
        const char* name;
        std::int32_t cols, rows;
        std::size_t slots;
    };
    const Case cases[] = {
        {"full HD's 10 x 7 fits the 71 slots", 10, 7, 71},
        {"71 tiles exactly", 71, 1, 71},
        {"72 tiles: the range and a step", 12, 6, 13 * 7},
        {"4K's 17 x 11", 17, 11, 18 * 12},
        {"8K's 31 x 18", 31, 18, 32 * 19},
        {"no area changes nothing", 0, 11, 71},
        {"a range beyond any screen is capped", 100000, 100000, MapServer::kMaxTileCacheSlots},
    };
    for (const Case& c : cases) {
        SetUp();
        MapServer::FitTileCache(c.cols, c.rows);
        EXPECT_EQ(TileCache.size(), c.slots) << c.name;
        ASSERT_NE(GetTileBitmap(4, 4, false), 0u) << c.name;
        // Indexed by the expected size, so a grown cache that still began filling at slot 70 would
        // fail here.
        const TileSlot& top = TileCache[c.slots - 1];
        EXPECT_TRUE(top.Bitmap != 0 && top.Col == 4 && top.Row == 4) << c.name << ": not in the highest slot";
        TearDown();
        // TearDown has closed the map, which brings the count back to 71; the next row starts from
        // that size.
        EXPECT_EQ(TileCache.size(), std::size_t(MapServer::kTileCacheSlots)) << c.name << ": closing keeps the slots";
    }
}

}  // namespace
