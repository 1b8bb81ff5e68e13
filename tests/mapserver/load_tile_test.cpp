// LoadTile end to end: the slot's fields, the bitmap's pixels, the grid test and its beep,
// records that cannot be read, and a refused bitmap.
#include <gtest/gtest.h>

#include "mapserver/map_file.h"
#include "platform/gdi_objects.h"
#include "platform/seams.h"
#include "platform/system.h"
#include "tests/support/map_fixture.h"

namespace {

using namespace MapServer;

// Pixels are compared as whole 32-bit values, so the top byte of a grey pixel has to be 0x7F as
// well.
constexpr std::uint32_t kGrey = 0x7F7F7F7F;

// Gives an empty vector for a handle that is no longer live, so a comparison with 65536 pixels
// fails instead of reading through a null object. A wrong size is reported without stopping the
// test.
std::vector<std::uint32_t> PixelsOf(HBITMAP bitmap) {
    const auto object = platform::LookupBitmap(bitmap);
    if (!object) return {};
    EXPECT_EQ(object->width, 256);
    EXPECT_EQ(object->height, 256);
    return object->pixels;
}

// A slot with marks in every field LoadTile must leave alone.
TileSlot MarkedSlot(std::int32_t col, std::int32_t row) {
    TileSlot slot;
    slot.Col = col;
    slot.Row = row;
    // The maps below store corners of at most 5004 micro-degrees, about 0.005 degrees, so a 1.5
    // read back means that LoadTile did not write the field.
    slot.TileTop = 1.5;
    slot.TileBottom = 2.5;
    slot.TileLeft = 3.5;
    slot.TileRight = 4.5;
    slot.Stamp = 1234;
    return slot;
}

// Tests call LoadTile directly on slots they keep themselves, so the cache's choice of slot plays
// no part. TearDown frees those bitmaps, closes the map and compares the live bitmap count with
// the one taken in SetUp.
class LoadTileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Initialize();
        platform::seams::ResetBeeps();
        // Taken after Initialize, so whatever that call makes or frees is not counted as the
        // test's doing.
        liveBefore_ = platform::LiveBitmapCount();
    }
    void TearDown() override {
        // The refusal is a process-wide switch; left on, it would make the loads of later tests
        // fail.
        platform::seams::FailBitmapCreation(false);
        for (TileSlot* slot : slots_)
            if (slot->Bitmap != 0) DeleteObject(slot->Bitmap);
        // Has to come before the count, since closing the map frees the bitmaps in TileCache too.
        CloseMapFile();
        EXPECT_EQ(platform::LiveBitmapCount(), liveBefore_) << "a bitmap leaked";
    }
    // Slots outside TileCache that the test loads into; freed at the end.
    TileSlot& Keep(TileSlot slot) {
        // Each slot sits in its own allocation, so references from earlier calls stay valid when
        // the vectors grow. The argument is copied; a bitmap loaded later belongs to the kept
        // copy.
        owned_.push_back(std::make_unique<TileSlot>(slot));
        slots_.push_back(owned_.back().get());
        return *owned_.back();
    }
    // A 3 x 2 map: tile i is uniform palette colour 0x0800 * (i + 1), with its corners
    // at micro-degrees 1000 * i + 1..4.
    static fixture::MapFile ThreeByTwo() {
        fixture::MapFile map;
        map.cols = 3;
        map.rows = 2;
        for (int i = 0; i < 6; ++i) {
            fixture::TileRecord tile;
            tile.top = 1000 * i + 1;
            tile.bottom = 1000 * i + 2;
            tile.left = 1000 * i + 3;
            // The right edge is negative so that the sign is covered: tile 5 stores -5004.
            tile.right = -(1000 * i + 4);
            // The largest value, 0x0800 * 6 = 0x3000, fits 16 bits, and the six colours differ, so
            // a pixel tells which tile was loaded.
            tile.palette = {std::uint16_t(0x0800 * (i + 1))};
            tile.codes = fixture::UniformTileCodes(0);
            map.records.push_back(fixture::MakeRecord(tile));
        }
        return map;
    }
    std::size_t liveBefore_ = 0;
    std::vector<std::unique_ptr<TileSlot>> owned_;
    std::vector<TileSlot*> slots_;
};

TEST_F(LoadTileTest, TileInsideTheGrid) {
    ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(fixture::MakeMapFile(ThreeByTwo()), "grid.dat")));
    TileSlot& slot = Keep(MarkedSlot(2, 1));  // entry 5, the last: its record runs to the end
    LoadTile(slot);
    ASSERT_NE(slot.Bitmap, 0u);
    EXPECT_EQ(slot.Col, 2);
    EXPECT_EQ(slot.Row, 1);
    EXPECT_EQ(slot.Stamp, 1234u) << "the stamp is the cache's";
    EXPECT_EQ(slot.TileTop, MicroDegreesToDegrees(5001));
    EXPECT_EQ(slot.TileBottom, MicroDegreesToDegrees(5002));
    EXPECT_EQ(slot.TileLeft, MicroDegreesToDegrees(5003));
    EXPECT_EQ(slot.TileRight, MicroDegreesToDegrees(-5004));
    EXPECT_EQ(std::string(slot.Header.begin(), slot.Header.begin() + 3), "BQM");
    EXPECT_EQ(slot.Header[24], 1) << "the colour count is in the copied header";
    EXPECT_EQ(PixelsOf(slot.Bitmap), std::vector<std::uint32_t>(65536, PixelFromColour(0x0800 * 6)));
    EXPECT_EQ(platform::seams::BeepCountAll(), 0);

    // Loading into a slot that holds a bitmap replaces it and frees the old one.
    const HBITMAP old = slot.Bitmap;
    // Counted while the first bitmap is still live: an equal count after the second load means
    // that one was made and one freed.
    const std::size_t live = platform::LiveBitmapCount();
    // Column 0 of row 1 is entry 1 * 3 + 0 = 3, whose colour is 0x0800 * 4.
    slot.Col = 0;
    slot.Row = 1;
    LoadTile(slot);
    EXPECT_EQ(platform::LookupBitmap(old), nullptr);
    EXPECT_EQ(platform::LiveBitmapCount(), live);
    EXPECT_EQ(PixelsOf(slot.Bitmap), std::vector<std::uint32_t>(65536, PixelFromColour(0x0800 * 4)));
}

TEST_F(LoadTileTest, GridIndex) {
    // The index is row * cols + col, tested against the table's six entries and not per axis: (3,
    // 0) gives 3 and loads, (3, 1) gives 6 and does not. Row 0x55555556 times 3 is 0x100000002,
    // which cut to 32 bits would be tile 2, so the product needs 64 bits.
    struct Case {
        const char* name;
        std::int32_t col, row;
        int tile;  // entry loaded, or -1 for outside the grid
    } cases[] = {
        {"first tile", 0, 0, 0},
        {"last tile", 2, 1, 5},
        {"row below the grid", 0, 2, -1},
        {"index one past the table", 3, 1, -1},
        {"negative column", -1, 0, -1},
        {"a column past the edge is the next row's tile", 3, 0, 3},
        {"huge row does not wrap into the grid", 0, 0x55555556, -1},
        {"largest column and row", 0x7FFFFFFF, 0x7FFFFFFF, -1},
    };
    ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(fixture::MakeMapFile(ThreeByTwo()), "index.dat")));
    for (const Case& c : cases) {
        platform::seams::ResetBeeps();
        TileSlot& slot = Keep(MarkedSlot(c.col, c.row));
        LoadTile(slot);
        // Outside the grid the slot's Col and Row go to 0, which tells this case from a refused
        // bitmap, where they are kept. The corners and the stamp stay as marked.
        if (c.tile < 0) {
            EXPECT_EQ(slot.Bitmap, 0u) << c.name;
            EXPECT_EQ(slot.Col, 0) << c.name;
            EXPECT_EQ(slot.Row, 0) << c.name;
            EXPECT_EQ(slot.TileTop, 1.5) << c.name;
            EXPECT_EQ(slot.Stamp, 1234u) << c.name;
            EXPECT_EQ(platform::seams::BeepCount(MB_ICONWARNING), 1) << c.name;
            EXPECT_EQ(platform::seams::BeepCountAll(), 1) << c.name;
        } else {
            EXPECT_EQ(slot.TileTop, MicroDegreesToDegrees(1000 * c.tile + 1)) << c.name;
            EXPECT_EQ(PixelsOf(slot.Bitmap)[0], PixelFromColour(std::uint16_t(0x0800 * (c.tile + 1)))) << c.name;
            EXPECT_EQ(platform::seams::BeepCountAll(), 0) << c.name;
        }
    }
}

TEST_F(LoadTileTest, OutsideTheGridFreesTheOldBitmap) {
    ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(fixture::MakeMapFile(ThreeByTwo()), "free.dat")));
    TileSlot& slot = Keep(MarkedSlot(1, 1));
    LoadTile(slot);
    const HBITMAP old = slot.Bitmap;
    // Column 7 in row 1 gives index 10, past the six entries; the bitmap of entry 4 must still be
    // freed.
    slot.Col = 7;
    LoadTile(slot);
    EXPECT_EQ(slot.Bitmap, 0u);
    EXPECT_EQ(platform::LookupBitmap(old), nullptr);
}

// Records that cannot be decoded give the uniform grey bitmap and keep the coordinates.
TEST_F(LoadTileTest, GreyTiles) {
    fixture::TileRecord tile;
    // A corner read from this record would turn TileTop from the marked 1.5 into 0.000007.
    tile.top = 7;
    tile.palette = {0xFFFF};
    tile.codes = {0};
    const fixture::Bytes good = fixture::MakeRecord(tile);
    fixture::Bytes noMagic = good;
    noMagic[2] = 'X';
    struct Case {
        const char* name;
        std::vector<fixture::Bytes> records;
        std::optional<std::vector<std::int32_t>> offsets;
        // The 128 header bytes and one 4-byte table entry put the record at 132, so a file of 132
        // + 25 bytes leaves it 25 bytes, too few to decode.
        std::size_t cut;  // file size, 0 for as built
    } cases[] = {
        {"third magic byte X", {noMagic}, std::nullopt, 0},
        {"offset past the end of the file", {good}, std::vector<std::int32_t>{100000}, 0},
        {"negative offset", {good}, std::vector<std::int32_t>{-1}, 0},
        {"offset at the end of the file", {good}, std::vector<std::int32_t>{132 + std::int32_t(good.size())}, 0},
        {"record of 25 bytes", {good}, std::nullopt, 132 + 25},
    };
    for (const Case& c : cases) {
        fixture::MapFile map;
        map.records = c.records;
        map.offsets = c.offsets;
        fixture::Bytes bytes = fixture::MakeMapFile(map);
        if (c.cut != 0) bytes.resize(c.cut);
        ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(bytes, "grey.dat"))) << c.name;
        // Kept slots are not in TileCache, so opening the next row's map leaves their bitmaps for
        // TearDown to free.
        TileSlot& slot = Keep(MarkedSlot(0, 0));
        LoadTile(slot);
        EXPECT_EQ(PixelsOf(slot.Bitmap), std::vector<std::uint32_t>(65536, kGrey)) << c.name;
        EXPECT_EQ(slot.TileTop, 1.5) << c.name;
        EXPECT_EQ(slot.TileRight, 4.5) << c.name;
        EXPECT_EQ(platform::seams::BeepCountAll(), 0) << c.name;
    }
}

TEST_F(LoadTileTest, RefusedBitmapLeavesTheSlotFree) {
    ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(fixture::MakeMapFile(ThreeByTwo()), "refuse.dat")));
    TileSlot& slot = Keep(MarkedSlot(1, 0));
    LoadTile(slot);
    ASSERT_NE(slot.Bitmap, 0u);
    // The slot holds a live bitmap at this point. The failed reload leaves the handle at 0, so
    // TearDown cannot free the old bitmap itself, and its count shows a leak if LoadTile did not.
    platform::seams::FailBitmapCreation(true);
    LoadTile(slot);
    EXPECT_EQ(slot.Bitmap, 0u);
    EXPECT_EQ(slot.Col, 1) << "a refused bitmap is not a tile outside the grid";
    EXPECT_EQ(slot.TileTop, MicroDegreesToDegrees(1001));
    EXPECT_EQ(platform::seams::BeepCountAll(), 0);
}

}  // namespace
