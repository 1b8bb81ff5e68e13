// Whole map level files read back through the reader: header values, every tile's pixels
// and edges, the checks on the header, and that a failed write leaves nothing behind.
#include "mapwriter/map_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <random>

#include "geo/projection.h"
#include "mapserver/map_server.h"
#include "platform/gdi_objects.h"
#include "tests/support/encoder_support.h"
#include "tests/support/map_fixture.h"

namespace {

namespace fs = std::filesystem;

// A level of 4 x 4 tiles over 60-40 N, 10-30 E, and a source that gives none of them a picture.
const mapwriter::MapLevelHeader kFourByFour{4, 4, 60000000, 40000000, 10000000, 30000000, 3, ""};
// The span stays untouched and the answer alone says what the tile is. At 26 bytes a record, the
// 16 tiles take 416 bytes, which leaves room for the header and the tile table under the 1000-byte
// limit tried further down.
const mapwriter::CoveredTileSource kNoPictures = [](std::int32_t, std::int32_t, std::span<std::uint32_t>) {
    return mapwriter::TileContent::NoPicture;
};
using encoder_test::Pixels;

// The pixels are a copy that outlives the bitmap. The handle in the slot has already been deleted
// when a test gets this, so a test may read the slot's edges but must not use its Bitmap.
struct LoadedTile {
    Pixels pixels;
    MapServer::TileSlot slot;
};

// Reads one tile through the reader's static state, so a map file must have been opened first. The
// reader takes the column and row from the slot and fills in the edges and the bitmap.
LoadedTile Load(std::int32_t col, std::int32_t row) {
    LoadedTile tile;
    tile.slot.Col = col;
    tile.slot.Row = row;
    MapServer::LoadTile(tile.slot);
    // The copy has to come before DeleteObject. When no bitmap is found the pixels keep their
    // initial value, and a comparison with the expected tile fails instead of reading through a
    // null result.
    if (const auto bitmap = platform::LookupBitmap(tile.slot.Bitmap)) tile.pixels = bitmap->pixels;
    DeleteObject(tile.slot.Bitmap);
    return tile;
}

// The reader keeps the open file and the map's values in static members, so tests share them.
// Setting up and closing around each test keeps one test's file from showing in the next.
class MapWriterTest : public ::testing::Test {
protected:
    void SetUp() override { MapServer::Initialize(); }
    // This runs even when a failed ASSERT leaves the test early, so a file opened before the
    // failure is still closed.
    void TearDown() override { MapServer::CloseMapFile(); }
};

TEST_F(MapWriterTest, WritesAFileTheReaderShowsExactly) {
    const fs::path path = fixture::FreshTempFolder("exact") / "map07.dat";
    // Bounds are in micro-degrees, so 60000000 reads back as 60.0. Level 255 is the highest that
    // passes, as 256 is refused further down. The title holds the single byte FC, which must come
    // back unchanged; the escape ends there because r is no hex digit.
    mapwriter::MapLevelHeader header{3, 2, 60000000, 40000000, 10000000, 30000000, 255, "Z\xFCrich"};
    // The colours depend on column and row, so a tile stored in another's place is noticed: tile
    // (2, 1) starts with 0x3001 and passes 21 as its second argument. The same function later
    // supplies the expected pixels.
    const auto tileOf = [](std::int32_t col, std::int32_t row) {
        return encoder_test::TileOfColours({std::uint16_t(0x1000 * (col + 1) + row), 0xFFFF, 0x001F, 0x07E0},
                                           std::uint32_t(col * 10 + row));
    };
    const auto result = mapwriter::WriteMapLevelFile(
        path, header, [&](std::int32_t col, std::int32_t row, std::span<std::uint32_t> out) {
            const Pixels tile = tileOf(col, row);
            std::copy(tile.begin(), tile.end(), out.begin());
        });
    // The rest of the test reads the file, so a failed write ends it here.
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.fileBytes, fs::file_size(path));
    EXPECT_EQ(fixture::FolderListing(path.parent_path()), std::vector<std::string>{"map07.dat"})
        << "a temporary file was left";

    ASSERT_TRUE(MapServer::OpenMapFile(path.string()));
    EXPECT_EQ(MapServer::TileCols, 3);
    EXPECT_EQ(MapServer::TileRows, 2);
    EXPECT_EQ(MapServer::MapTop, 60.0);
    EXPECT_EQ(MapServer::MapBottom, 40.0);
    EXPECT_EQ(MapServer::MapLeft, 10.0);
    EXPECT_EQ(MapServer::MapRight, 30.0);
    EXPECT_EQ(MapServer::MapLevel, 255);
    EXPECT_EQ(MapServer::MapTitle, "Z\xFCrich");
    for (std::int32_t row = 0; row < 2; ++row)
        for (std::int32_t col = 0; col < 3; ++col) {
            const LoadedTile tile = Load(col, row);
            EXPECT_EQ(tile.pixels, tileOf(col, row)) << "tile " << col << "," << row;
        }
}

TEST_F(MapWriterTest, GivesEachTileTheEdgesTheProjectionPlacesIt) {
    // 8 x 10 tiles from 60 to 40 degrees north: the row edges follow the Mercator ordinate,
    // so the edge between rows 4 and 5 (map pixel row 1280) lies at 51.06523, not at 50.
    const fs::path path = fixture::FreshTempFolder("edges") / "edges.dat";
    const mapwriter::MapLevelHeader header{8, 10, 60000000, 40000000, 10000000, 30000000, 1, ""};
    const auto result =
        mapwriter::WriteMapLevelFile(path, header, [](std::int32_t, std::int32_t, std::span<std::uint32_t>) {});
    ASSERT_EQ(result.error, "");
    ASSERT_TRUE(MapServer::OpenMapFile(path.string()));

    // The Mercator ordinates of 60 and 40 degrees are about 1.31696 and 0.76291. Their mean,
    // 1.03993, belongs to latitude 51.0652. The edge is read from the tile above it and the tile
    // below it, in different columns, and the tolerance matches the five decimals given.
    EXPECT_NEAR(Load(0, 4).slot.TileBottom, 51.06523, 0.000005);
    EXPECT_NEAR(Load(3, 5).slot.TileTop, 51.06523, 0.000005);
    // Longitude is linear across the map: 10 + 20 * 4 / 8 = 20.
    EXPECT_EQ(Load(4, 0).slot.TileLeft, 20.0);
    // The expected edges are computed from the header rather than from the file, so an error in
    // the stored edges cannot cancel itself out.
    const TMapGeometry map = mapwriter::GeometryOf(header);
    for (std::int32_t row = 0; row < 10; ++row)
        for (std::int32_t col = 0; col < 8; ++col) {
            const auto slot = Load(col, row).slot;
            const TGeoPoint topLeft = PixelToGeo(map, {256 * col, 256 * row});
            const TGeoPoint bottomRight = PixelToGeo(map, {256 * col + 256, 256 * row + 256});
            // Half a micro-degree is the most that rounding to the nearest micro-degree can move
            // an edge, so a truncated edge could fall outside this tolerance.
            EXPECT_NEAR(slot.TileTop, topLeft.Lat, 0.5e-6) << col << "," << row;
            EXPECT_NEAR(slot.TileBottom, bottomRight.Lat, 0.5e-6) << col << "," << row;
            EXPECT_NEAR(slot.TileLeft, topLeft.Lon, 0.5e-6) << col << "," << row;
            EXPECT_NEAR(slot.TileRight, bottomRight.Lon, 0.5e-6) << col << "," << row;
            // The map's outer edges are its bounds exactly.
            if (row == 0) {
                EXPECT_EQ(slot.TileTop, 60.0);
            }
            if (row == 9) {
                EXPECT_EQ(slot.TileBottom, 40.0);
            }
            if (col == 7) {
                EXPECT_EQ(slot.TileRight, 30.0);
            }
        }
}

TEST_F(MapWriterTest, RefusesHeadersAReaderCannotUseAndWritesNothing) {
    const mapwriter::MapLevelHeader good{1, 1, 60000000, 40000000, 10000000, 30000000, 3, "ok"};
    struct Case {
        const char* name;
        mapwriter::MapLevelHeader header;
        std::string error;  // a part of it
    } cases[] = {
        {"2,097,152 tiles need an 8 MiB table", {2048, 1024, 60000000, 40000000, 10000000, 30000000, 3, ""}, "table"},
        {"a grid without tiles", {0, 4, 60000000, 40000000, 10000000, 30000000, 3, ""}, "at least one tile"},
        {"a bound at the pole", {1, 1, 90000000, 40000000, 10000000, 30000000, 3, ""}, "90"},
        {"top equal to bottom", {1, 1, 40000000, 40000000, 10000000, 30000000, 3, ""}, "north of"},
        {"left east of right", {1, 1, 60000000, 40000000, 30000000, 10000000, 3, ""}, "west of"},
        {"level 256", {1, 1, 60000000, 40000000, 10000000, 30000000, 256, ""}, "level"},
        {"level -1", {1, 1, 60000000, 40000000, 10000000, 30000000, -1, ""}, "level"},
        {"a title of 99 bytes", {1, 1, 60000000, 40000000, 10000000, 30000000, 3, std::string(99, 'x')}, "98"},
        {"a title with a NUL", {1, 1, 60000000, 40000000, 10000000, 30000000, 3, std::string("a\0b", 3)}, "NUL"},
    };
    const fs::path folder = fixture::FreshTempFolder("refused");
    // The unnamed stream closes at the end of the statement, so the three bytes are on disk before
    // the first case. Their count later shows that a refused write did not replace the file.
    std::ofstream(folder / "old.dat") << "old";
    for (const Case& c : cases) {
        bool called = false;
        const auto result = mapwriter::WriteMapLevelFile(
            folder / "old.dat", c.header, [&](std::int32_t, std::int32_t, std::span<std::uint32_t>) { called = true; });
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
        EXPECT_EQ(result.outcome, mapwriter::WriteOutcome::BadHeader) << c.name;
        EXPECT_FALSE(called) << c.name << ": tiles encoded before the header was checked";
        EXPECT_EQ(fixture::FolderListing(folder), std::vector<std::string>{"old.dat"}) << c.name;
        EXPECT_EQ(fs::file_size(folder / "old.dat"), 3u) << c.name;
    }
    EXPECT_EQ(mapwriter::CheckHeader(good), "");
    mapwriter::MapLevelHeader largest = good;
    // With one row this makes 2,097,151 tiles. At four bytes each the table takes 8,388,604 bytes,
    // one entry less than the 8 MiB table refused above.
    largest.cols = 2097151;
    EXPECT_EQ(mapwriter::CheckHeader(largest), "") << "the largest table a reader accepts";
}

TEST_F(MapWriterTest, LeavesAnExistingFileWhenATileFails) {
    const fs::path folder = fixture::FreshTempFolder("failing");
    std::ofstream(folder / "map.dat") << "before";
    const auto result = mapwriter::WriteMapLevelFile(folder / "map.dat", kFourByFour,
                                                     [](std::int32_t col, std::int32_t row, std::span<std::uint32_t>) {
                                                         // The failing tile lies in the last row, so other
                                                         // tiles can be finished before it throws. The
                                                         // exception must not leave the writer: it comes back
                                                         // as the outcome, with its text in the error.
                                                         if (col == 2 && row == 3)
                                                             throw std::runtime_error("no pixels");
                                                     });
    EXPECT_EQ(result.outcome, mapwriter::WriteOutcome::TileFailed);
    EXPECT_NE(result.error.find("no pixels"), std::string::npos) << result.error;
    EXPECT_EQ(fixture::FolderListing(folder), std::vector<std::string>{"map.dat"});
    EXPECT_EQ(fs::file_size(folder / "map.dat"), 6u);

    // The parent folders do not exist and the writer is not expected to make them, so creating the
    // output file fails.
    const auto missing = mapwriter::WriteMapLevelFile(folder / "no" / "such" / "map.dat", kFourByFour,
                                                      [](std::int32_t, std::int32_t, std::span<std::uint32_t>) {});
    EXPECT_EQ(missing.outcome, mapwriter::WriteOutcome::CannotCreate);
    EXPECT_NE(missing.error.find("cannot create"), std::string::npos) << missing.error;
}

TEST_F(MapWriterTest, StopsAtTheSizeLimitBeforeOrDuringTheWriteAndLeavesNothing) {
    // Noise tiles make records of some 49 KB; tiles without picture 26 bytes.
    const fs::path folder = fixture::FreshTempFolder("limit");
    // The generator is local and seeded from the tile's place, so two jobs share no state and a
    // tile gets the same noise whichever thread makes it.
    const mapwriter::CoveredTileSource noise = [](std::int32_t col, std::int32_t row, std::span<std::uint32_t> pixels) {
        std::mt19937 random(std::uint32_t(col * 7 + row));
        for (auto& p : pixels) p = random() & 0xFFFFFF;
        return mapwriter::TileContent::Picture;
    };
    struct Case {
        const char* name;
        const mapwriter::CoveredTileSource* source;
        // Without a value the writer is not told how many tiles have pictures, and 40000 bytes are
        // refused at once. With 0 it accepts a limit of 1000 for the same grid.
        std::optional<std::int64_t> pictureTiles;
        std::int64_t limit;
        mapwriter::WriteOutcome outcome;
        std::int64_t tilesWritten;
        // The case that succeeds expects false too, so true stands for a file that was begun but
        // did not reach its final name.
        bool fileBegun;  // a refusal before the first tile begins no file
        const char* message;
    } cases[] = {
        {"too small even at the smallest records: refused first", &noise, std::nullopt, 40000,
         mapwriter::WriteOutcome::TooLarge, 0, false, "level 3 cannot fit"},
        {"the second record passes the limit", &noise, std::nullopt, 60000, mapwriter::WriteOutcome::TooLarge, 1, true,
         "at tile 2 of 16"},
        {"tiles without picture fit where pictures would not", &kNoPictures, 0, 1000, mapwriter::WriteOutcome::Ok, 16,
         false, ""},
    };
    for (const Case& c : cases) {
        mapwriter::WriteOptions options;
        options.pictureTiles = c.pictureTiles;
        options.maxFileBytes = c.limit;
        options.jobs = 2;
        const auto result = mapwriter::WriteMapLevel(folder / "map.dat", kFourByFour, *c.source, options);
        EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << result.error;
        // One noise record of some 49 KB fits under 60000 bytes and two, some 98 KB, do not, so
        // the second case counts one tile.
        EXPECT_EQ(result.tilesWritten, c.tilesWritten) << c.name;
        EXPECT_EQ(result.fileBegun, c.fileBegun) << c.name;
        EXPECT_NE(result.error.find(c.message), std::string::npos) << c.name << ": " << result.error;
        EXPECT_EQ(fs::exists(folder / "map.dat"), c.outcome == mapwriter::WriteOutcome::Ok) << c.name;
        // Each case must start without the file, or the existence check would see the previous
        // case's result. Removing a file that is not there is no error.
        fs::remove(folder / "map.dat");
    }
}

TEST_F(MapWriterTest, StopsWhenProgressSaysSoAndLeavesNothing) {
    // Four threads make tiles ahead of the writer, so a small map is all made by the time the
    // first answer comes; the answer must still stop the write, even after the last tile.
    const fs::path folder = fixture::FreshTempFolder("cancel");
    // The first tile, one in the middle and the last of the 16.
    for (const std::int64_t stopAt : {1, 7, 16}) {
        std::int64_t calls = 0;
        mapwriter::WriteOptions options;
        options.jobs = 4;
        // The counter is a plain integer without a lock, so this relies on progress calls not
        // overlapping, although four jobs make the tiles.
        options.progress = [&](std::int64_t done, std::int64_t) {
            ++calls;
            return done < stopAt;
        };
        const auto result = mapwriter::WriteMapLevel(folder / "map.dat", kFourByFour, kNoPictures, options);
        EXPECT_EQ(result.outcome, mapwriter::WriteOutcome::Cancelled) << "stop at " << stopAt;
        // With a stop at 7, six calls answer true and the seventh false. Equality thus shows one
        // call for each tile written and none after the refusal.
        EXPECT_EQ(calls, stopAt) << "progress goes on after the answer to stop";
        EXPECT_TRUE(fixture::FolderListing(folder).empty()) << "stop at " << stopAt;
    }
}

TEST_F(MapWriterTest, AFileThatCannotTakeItsPlaceCountsEveryTileAndLeavesNothing) {
    // After the last tile a folder with an entry takes the output's name, so the finished
    // file cannot be renamed over it.
    const fs::path folder = fixture::FreshTempFolder("commit");
    mapwriter::WriteOptions options;
    options.progress = [&](std::int64_t done, std::int64_t total) {
        // This depends on progress being called after the last tile but before the rename.
        if (done == total) fs::create_directories(folder / "map.dat" / "entry");
        return true;
    };
    const auto result = mapwriter::WriteMapLevel(folder / "map.dat", kFourByFour, kNoPictures, options);
    EXPECT_EQ(result.outcome, mapwriter::WriteOutcome::CannotWrite) << result.error;
    // All records were written and just the last step failed, so the count is the full 4 x 4.
    EXPECT_EQ(result.tilesWritten, 16);
    EXPECT_TRUE(result.fileBegun);
    EXPECT_EQ(fixture::FolderListing(folder), std::vector<std::string>{"map.dat"}) << "no temporary file is left";
    EXPECT_TRUE(fs::is_directory(folder / "map.dat"));
}

// Bounds are judged after rounding to micro-degrees: 85.0511294 becomes 85051129 and passes, while
// 10.0000001 and 10.0000004 both become 10000000 and leave no height. A longitude of 3000 would
// need 3,000,000,000, beyond the int32 maximum of 2,147,483,647.
TEST(CheckUserBounds, AcceptsTheMercatorWorldAndRefusesTheRest) {
    struct Case {
        const char* name;
        mapwriter::MapBounds bounds;
        std::string error;  // a part of it; empty when accepted
    } cases[] = {
        {"the square Mercator world", {85.0511, -85.0511, -180, 180}, ""},
        {"the Web Mercator world to a micro-degree", {85.051129, -85.051129, -180, 180}, ""},
        {"just inside after rounding to micro-degrees", {85.0511294, -85.0511294, -180, 180}, ""},
        {"a micro-degree too far north", {85.05113, 0, 0, 1}, "85.051129"},
        {"a micro-degree too far south", {10, -85.05113, 0, 1}, "85.051129"},
        {"top below bottom", {10, 20, 0, 1}, "north of"},
        {"top and bottom the same micro-degree", {10.0000001, 10.0000004, 0, 1}, "north of"},
        {"left equal to right", {10, 0, 5, 5}, "west of"},
        {"a longitude beyond the int32 range", {10, 0, 0, 3000}, "longitude"},
    };
    for (const Case& c : cases) {
        const std::string error = mapwriter::CheckUserBounds(c.bounds);
        // Accepted bounds need their own branch, because searching for an empty string succeeds in
        // any error text.
        if (c.error.empty())
            EXPECT_EQ(error, "") << c.name;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

// Truncation would fail here: 1.0000006 degrees are 1000000.6 micro-degrees and must give 1000001,
// with the negative value mirrored. The last row is exactly the int32 maximum.
TEST(MicroDegrees, RoundsToTheNearest) {
    struct Case {
        double degrees;
        std::int32_t micro;
    } cases[] = {{85.0511, 85051100}, {-85.0511, -85051100},  {1.0000006, 1000001},     {-1.0000006, -1000001},
                 {-0.0000004, 0},     {12.3456784, 12345678}, {2147.483647, 2147483647}};
    for (const Case& c : cases) EXPECT_EQ(mapwriter::MicroDegrees(c.degrees), c.micro) << c.degrees;
    // This would be 2147483700, past the int32 maximum, so there is no value rather than a wrapped
    // one.
    EXPECT_EQ(mapwriter::MicroDegrees(2147.4837), std::nullopt);
    // NaN compares false with both ends of a range, and converting it to an integer is undefined
    // in C++, so it must be turned away before the conversion.
    EXPECT_EQ(mapwriter::MicroDegrees(NAN), std::nullopt);
}

}  // namespace
