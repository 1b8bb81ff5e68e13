// Opening and closing map level files: header fields, refusals, the offset table, record
// location.
#include "mapserver/map_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/gdi_objects.h"
#include "tests/support/map_fixture.h"

namespace {

using namespace MapServer;

// Its one tile decodes to a plain colour, so tests can load it into cache slots and see whether
// the bitmaps are freed later.
fixture::Bytes OneTileMap() {
    fixture::TileRecord tile;
    tile.palette = {0xFFFF};
    tile.codes = fixture::UniformTileCodes(0);
    fixture::MapFile map;
    map.records.push_back(fixture::MakeRecord(tile));
    return fixture::MakeMapFile(map);
}

// The state of an open map lives in MapServer's globals, so a refused open and a close are both
// judged by these. The name labels the table row that failed.
void ExpectNoMapOpen(const std::string& name) {
    EXPECT_FALSE(MapFile.IsOpen()) << name;
    EXPECT_EQ(TileCols, 0) << name;
    EXPECT_EQ(TileRows, 0) << name;
    EXPECT_EQ(MapLevel, 0) << name;
    EXPECT_EQ(MapTop, 0.0) << name;
    EXPECT_EQ(MapRight, 0.0) << name;
    EXPECT_TRUE(MapTitle.empty()) << name;
    EXPECT_EQ(MapFileSize, 0) << name;
    EXPECT_TRUE(TileOffsets.empty()) << name;
    for (const TileSlot& slot : TileCache) EXPECT_EQ(slot.Bitmap, 0u) << name;
}

// The globals outlive a test, so each one starts from Initialize and has its map closed at the
// end, even after a failed assertion.
class MapFileTest : public ::testing::Test {
protected:
    void SetUp() override { Initialize(); }
    void TearDown() override { CloseMapFile(); }
};

// Stored angles become degrees through an extended-precision product rounded once. The
// expected values were worked out in exact rational arithmetic.
TEST(MicroDegrees, ExtendedProductRoundedOnce) {
    // The hexadecimal literals state the expected double bit for bit, with no decimal rounding in
    // between.
    struct Case {
        const char* name;
        std::int32_t micro;
        double degrees;
    } cases[] = {
        {"south pole is exactly -90", -90000000, -90.0},
        {"date line", 180000000, 180.0},
        {"one micro-degree", 1, 0x1.0c6f7a0b5ed8dp-20},
        {"plain double product is one unit low", -107863746, -0x1.af7479d4d8341p+6},
        {"plain double product is one unit low (2)", 61318676, 0x1.ea8ca600b0293p+5},
        {"differs from the correctly rounded quotient", 155786918, 0x1.3792e6ea85448p+7},
        {"differs from the correctly rounded quotient (2)", -12599329, -0x1.932db402d16bap+3},
    };
    // EXPECT_EQ compares exactly; EXPECT_DOUBLE_EQ would accept four units in the last place and
    // hide the one-unit errors the table is about.
    for (const Case& c : cases) EXPECT_EQ(MicroDegreesToDegrees(c.micro), c.degrees) << c.name;
}

TEST_F(MapFileTest, HeaderFields) {
    fixture::MapFile map;
    map.cols = 3;
    map.rows = 2;
    map.top = 85000000;
    map.bottom = -90000000;
    map.left = -180000000;
    // One of the angles whose plain double product comes out a unit low, so the header's angles
    // must go through the extended-precision conversion too.
    map.right = 61318676;
    // Read as a signed byte, 255 would come out as -1.
    map.level = 255;
    // Both escapes are bytes above 0x7F. The first one ends at the r, which is not a hexadecimal
    // digit.
    map.title = "K\xE4rte \x80";
    const fixture::Bytes bytes = fixture::MakeMapFile(map);
    ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(bytes, "fields.dat")));
    EXPECT_EQ(TileCols, 3);
    EXPECT_EQ(TileRows, 2);
    EXPECT_EQ(MapTop, 85.0);
    EXPECT_EQ(MapBottom, -90.0);
    EXPECT_EQ(MapLeft, -180.0);
    EXPECT_EQ(MapRight, 0x1.ea8ca600b0293p+5);
    EXPECT_EQ(MapLevel, 255) << "the level byte is unsigned";
    EXPECT_EQ(MapTitle, "K\xE4rte \x80") << "title bytes are kept as they are";
    EXPECT_EQ(MapFileSize, std::int64_t(bytes.size()));
    // With no records given, the table of the 3 x 2 grid holds six zeros, and opening takes the
    // entries as they stand.
    EXPECT_EQ(TileOffsets, std::vector<std::int32_t>(6, 0));
}

TEST_F(MapFileTest, TitleField) {
    struct Case {
        const char* name;
        // 29 + 99 = 128, so the field ends with the header. A title of 98 characters leaves one
        // padding NUL; with 99 there is none, and the field's length has to stop the read. The row
        // with an embedded NUL passes its length, 5, since a plain literal would end at the NUL.
        std::string field;  // the 99 bytes at offset 29, padded with NULs
        std::string title;
    } cases[] = {
        {"NUL at offset 29 gives an empty title", "", ""},
        {"98 characters ended by the last byte", std::string(98, 'a'), std::string(98, 'a')},
        {"no NUL in the field: all 99 bytes", std::string(99, 'b'), std::string(99, 'b')},
        {"stops at the first NUL", std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        fixture::MapFile map;
        map.cols = 0;
        fixture::Bytes bytes = fixture::MakeMapFile(map);
        // Written over the finished bytes and not through map.title, so the test controls the
        // field itself, including one without a NUL.
        std::copy(c.field.begin(), c.field.end(), bytes.begin() + 29);
        ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(bytes, "title.dat"))) << c.name;
        EXPECT_EQ(MapTitle, c.title) << c.name;
    }
}

TEST_F(MapFileTest, RefusedFiles) {
    // No columns means no table, so the file is just the 128-byte header and the magic is the one
    // thing wrong with it.
    auto withMagic = [](std::string magic) {
        fixture::MapFile map;
        map.magic = std::move(magic);
        map.cols = 0;
        return fixture::MakeMapFile(map);
    };
    auto withGrid = [](std::int32_t cols, std::int32_t rows) {
        fixture::MapFile map;
        map.cols = cols;
        map.rows = rows;
        // The product is taken in 64 bits, so 65536 x 65536 counts as 4294967296 and not as 0.
        // Grids above 1000 tiles and negative ones get a file without a table; the reasons
        // expected for them show that the grid is judged before the table is looked for.
        const bool small = cols >= 0 && rows >= 0 && std::int64_t(cols) * rows <= 1000;
        map.offsets = std::vector<std::int32_t>(small ? std::size_t(cols) * std::size_t(rows) : 0, 0);
        return fixture::MakeMapFile(map);
    };
    auto cut = [](fixture::Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // A table entry takes 4 bytes: 2097152 * 4 is 8388608, the first size refused. 65536 * 65536
    // tiles, and 2^30 tiles of 4 bytes, both come to 2^32, which 32-bit arithmetic would turn into
    // 0 and let through. A 3 x 2 table needs 24 bytes after the header, so 128 + 23 is one short.
    struct Case {
        const char* name;
        fixture::Bytes bytes;
        MapOutcome reason;
    } cases[] = {
        {"last magic byte NUL", withMagic(std::string("QMF\0", 4)), MapOutcome::NoFileMagic},
        {"first magic byte differs", withMagic("XMFT"), MapOutcome::NoFileMagic},
        {"lower-case magic", withMagic("qmft"), MapOutcome::NoFileMagic},
        {"empty file", {}, MapOutcome::HeaderTooShort},
        {"header one byte short", cut(withMagic("QMFT"), 127), MapOutcome::HeaderTooShort},
        {"negative column count", withGrid(-1, 5), MapOutcome::NegativeGrid},
        {"negative row count", withGrid(5, -1), MapOutcome::NegativeGrid},
        {"two negatives make a positive product", withGrid(-2, -2), MapOutcome::NegativeGrid},
        {"2,097,152 tiles: exactly 8 MiB of table", withGrid(2097152, 1), MapOutcome::TableTooLarge},
        {"grid whose tile count wraps 32 bits to 0", withGrid(65536, 65536), MapOutcome::TableTooLarge},
        {"grid whose table size wraps 32 bits to 0", withGrid(1 << 30, 1), MapOutcome::TableTooLarge},
        {"table runs past the end", cut(withGrid(3, 2), 128), MapOutcome::TableBeyondFile},
        {"table one byte short", cut(withGrid(3, 2), 128 + 23), MapOutcome::TableBeyondFile},
    };
    for (const Case& c : cases) {
        // A map open before the refused one must be gone afterwards, bitmaps and all.
        const std::size_t liveBefore = platform::LiveBitmapCount();
        ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(OneTileMap(), "good.dat")));
        TileCache[5].Col = 0;
        // Loaded straight into slot 5, so a bitmap is live when the refused file is opened.
        LoadTile(TileCache[5]);
        ASSERT_NE(TileCache[5].Bitmap, 0u);

        // No row expects Ok, so a refusal that left the reason unset would fail.
        MapOutcome reason = MapOutcome::Ok;
        EXPECT_FALSE(OpenMapFileWithReason(fixture::WriteTempFile(c.bytes, "refused.dat"), reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        ExpectNoMapOpen(c.name);
        // ExpectNoMapOpen sees cleared handles; the count also catches a bitmap whose handle was
        // cleared without the bitmap being freed.
        EXPECT_EQ(platform::LiveBitmapCount(), liveBefore) << c.name;
    }
}

TEST_F(MapFileTest, UnreadablePaths) {
    // POSIX systems let a directory be opened for reading, so a successful open alone does not
    // prove that there is a file to read.
    const auto dir = fixture::TempDir() / "a-directory.dat";
    std::filesystem::create_directories(dir);
    for (const std::string& path : {(fixture::TempDir() / "missing.dat").string(), dir.string(), std::string()}) {
        MapOutcome reason = MapOutcome::Ok;
        EXPECT_FALSE(OpenMapFileWithReason(path, reason)) << path;
        EXPECT_EQ(reason, MapOutcome::CannotOpen) << path;
        ExpectNoMapOpen(path);
    }
}

TEST_F(MapFileTest, AcceptedGrids) {
    // 2097151 * 4 is 8388604 bytes, one entry under the 8 MiB that RefusedFiles sees refused, and
    // 7 * 299593 is the same count. A zero on either side gives an empty table and still opens.
    struct Case {
        const char* name;
        std::int32_t cols, rows;
    } cases[] = {
        {"largest table, 2,097,151 tiles", 2097151, 1},
        {"largest table as a grid", 7, 299593},
        {"no columns: an empty map", 0, 7},
        {"no rows: an empty map", 7, 0},
    };
    for (const Case& c : cases) {
        fixture::MapFile map;
        map.cols = c.cols;
        map.rows = c.rows;
        ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(fixture::MakeMapFile(map), "grid.dat"))) << c.name;
        EXPECT_EQ(TileOffsets.size(), std::size_t(c.cols) * std::size_t(c.rows)) << c.name;
    }
}

TEST_F(MapFileTest, ReadOnlyFileOpens) {
    const auto path = fixture::WriteTempFile(OneTileMap(), "read-only.dat");
    // By default permissions() replaces the whole mode, so the write bits go; an open that also
    // asked for write access would fail for an ordinary user.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    EXPECT_TRUE(OpenMapFile(path));
}

TEST_F(MapFileTest, RecordLocation) {
    // A 3 x 2 map: the table spans 128..151, so the file's own bytes start at 152.
    constexpr std::int32_t kSize = 1000;
    // The file has 1000 bytes, so a record that runs to the end has 1000 minus its offset: 700
    // from 300. With 400 as the next entry, entry 1 has 400 - 300 = 100 bytes. With 250 the
    // difference is -50 and no use as a length. A gap of 25 is passed over as well, while 26 is
    // taken. With 5000 the difference of 4700 would overrun the file and is cut to 700.
    struct Case {
        const char* name;
        std::vector<std::int32_t> offsets;
        std::int64_t index;
        // In a refused row the offset stays as the table stores it and the length is 0.
        RecordLocation expected;
    } cases[] = {
        {"length is the next entry minus this one", {200, 300, 400, 500, 600, 700}, 1, {MapOutcome::Ok, 300, 100}},
        {"the last entry runs to the end of the file", {200, 300, 400, 500, 600, 700}, 5, {MapOutcome::Ok, 700, 300}},
        {"a smaller next entry: to the end", {200, 300, 250, 500, 600, 700}, 1, {MapOutcome::Ok, 300, 700}},
        {"next entry 25 bytes on: to the end", {200, 225, 400, 500, 600, 700}, 0, {MapOutcome::Ok, 200, 800}},
        {"next entry 26 bytes on: 26 bytes", {200, 226, 400, 500, 600, 700}, 0, {MapOutcome::Ok, 200, 26}},
        {"next entry past the end: cut at the end", {200, 300, 5000, 500, 600, 700}, 1, {MapOutcome::Ok, 300, 700}},
        {"entry at the end of the file",
         {200, 300, 400, 500, 600, kSize},
         5,
         {MapOutcome::RecordOutsideFile, kSize, 0}},
        {"entry past the end of the file",
         {200, 300, 400, 500, 600, 1 << 30},
         5,
         {MapOutcome::RecordOutsideFile, 1 << 30, 0}},
        {"negative entry", {200, -4, 400, 500, 600, 700}, 1, {MapOutcome::RecordOutsideFile, -4, 0}},
    };
    for (const Case& c : cases) {
        fixture::MapFile map;
        map.cols = 3;
        map.rows = 2;
        map.offsets = c.offsets;
        fixture::Bytes bytes = fixture::MakeMapFile(map);
        // Fixes the file size whatever the builder wrote. What the records contain does not
        // matter, since the test looks at their place and length.
        bytes.resize(kSize);
        ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(bytes, "locate.dat"))) << c.name;
        const RecordLocation where = LocateRecord(c.index);
        EXPECT_EQ(where.outcome, c.expected.outcome) << c.name;
        EXPECT_EQ(where.offset, c.expected.offset) << c.name;
        EXPECT_EQ(where.length, c.expected.length) << c.name;
        // Holds for the refused rows too: their length is 0, so ReadRecord has to return nothing.
        EXPECT_EQ(ReadRecord(where).size(), std::size_t(c.expected.length)) << c.name;
    }
}

TEST_F(MapFileTest, CloseReleasesEverything) {
    CloseMapFile();  // with nothing open: stays empty
    ExpectNoMapOpen("close without a map");

    const std::size_t liveBefore = platform::LiveBitmapCount();
    ASSERT_TRUE(OpenMapFile(fixture::WriteTempFile(OneTileMap(), "close.dat")));
    // Both ends and the middle of the 71 slots, so a release loop that stops early or starts late
    // is noticed.
    for (int i : {0, 40, 70}) {
        // LoadTile leaves the stamp alone, so the 99 is still there for CloseMapFile to clear.
        TileCache[std::size_t(i)].Stamp = 99;
        LoadTile(TileCache[std::size_t(i)]);
    }
    // Set before the close so that a reset would show; the Initialize call further down is what
    // turns it back.
    DecimalCaptions = true;
    CloseMapFile();
    ExpectNoMapOpen("after close");
    for (const TileSlot& slot : TileCache) EXPECT_EQ(slot.Stamp, 0u);
    EXPECT_EQ(platform::LiveBitmapCount(), liveBefore);
    EXPECT_TRUE(DecimalCaptions) << "closing a map keeps the caption form";

    Initialize();
    EXPECT_FALSE(DecimalCaptions);
}

}  // namespace
