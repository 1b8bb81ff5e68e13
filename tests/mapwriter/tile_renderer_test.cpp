// Resampling for the pyramid: plate carree pictures land on Mercator rows where the
// projection reads them, scaling down averages areas, and the level grids double.
#include "mapwriter/tile_renderer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geo/projection.h"
#include "mapformat/level_name.h"
#include "mapwriter/pyramid_plan.h"
#include "tests/support/encoder_support.h"

namespace {

using encoder_test::Pixels;
using mapwriter::MapBounds;
using mapwriter::Picture;
using mapwriter::PicturePlacement;
using mapwriter::SourceProjection;

Pixels RenderMap(const mapwriter::TileRenderer& renderer, std::int32_t cols, std::int32_t rows) {
    Pixels map(std::size_t(cols * rows) * 65536);
    Pixels tile(65536);
    for (std::int32_t row = 0; row < rows; ++row)
        for (std::int32_t col = 0; col < cols; ++col) {
            renderer.Render(col, row, tile);
            for (int y = 0; y < 256; ++y)
                std::copy_n(tile.begin() + y * 256, 256,
                            map.begin() + (std::ptrdiff_t(row * 256 + y) * cols + col) * 256);
        }
    return map;
}

TEST(TileRenderer, PutsPlateCarreeLatitudesOnTheMercatorRowsThatShowThem) {
    // One picture column from 90 N to 90 S, 10 rows a degree, in bands of 5 degrees whose
    // colour is the band's number. A map row must show the band of the latitudes that the
    // projection gives its top and bottom edges; a reprojection linear in latitude would
    // misplace most of them by many rows.
    Picture picture{1, 1800, {}};
    for (int y = 0; y < 1800; ++y) picture.pixels.push_back(std::uint32_t(y / 50) * 0x070707);
    const TMapGeometry map{80.0, -80.0, 0.0, 10.0, 1, 4};
    const mapwriter::TileRenderer renderer(picture, {{90, -90, 0, 10}, SourceProjection::PlateCarree}, map);
    const Pixels pixels = RenderMap(renderer, 1, 4);

    const auto band = [](double lat) { return int(std::floor((90.0 - lat) / 5.0)); };
    int checked = 0;
    for (std::int32_t y = 0; y < 1024; ++y) {
        // A margin of one picture row covers the bilinear taps where the map is finer.
        const int top = band(PixelToGeo(map, {0, y}).Lat + 0.1), bottom = band(PixelToGeo(map, {0, y + 1}).Lat - 0.1);
        if (top != bottom) continue;
        ++checked;
        ASSERT_EQ(pixels[std::size_t(y) * 256 + 100], std::uint32_t(top) * 0x070707) << "map row " << y;
    }
    EXPECT_GT(checked, 900);
}

TEST(TileRenderer, CopiesAMercatorPictureOfTheMapsOwnSize) {
    std::mt19937 random(3);
    Picture picture{512, 256, {}};
    for (int i = 0; i < 512 * 256; ++i) picture.pixels.push_back(random() & 0xFFFFFF);
    const TMapGeometry map{60.0, 40.0, 10.0, 30.0, 2, 1};
    const mapwriter::TileRenderer renderer(picture, {{60, 40, 10, 30}, SourceProjection::Mercator}, map);
    EXPECT_EQ(RenderMap(renderer, 2, 1), picture.pixels);
}

TEST(TileRenderer, AveragesAreasWhenScalingDown) {
    // A one-pixel checkerboard at half size: every map pixel averages two black and two
    // white picture pixels; point sampling would give black or white.
    Picture picture{512, 512, {}};
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) picture.pixels.push_back((x + y) % 2 ? 0xFFFFFF : 0x000000);
    const TMapGeometry map{60.0, 40.0, 10.0, 30.0, 1, 1};
    const mapwriter::TileRenderer renderer(picture, {{60, 40, 10, 30}, SourceProjection::Mercator}, map);
    // 127.5 before rounding: either neighbour, the same in every component.
    for (std::uint32_t pixel : RenderMap(renderer, 1, 1))
        ASSERT_TRUE(pixel == 0x7F7F7Fu || pixel == 0x808080u) << std::hex << pixel;
}

TEST(TileRenderer, InterpolatesWhenScalingUp) {
    // Two picture pixels, black and white, spread over a 256-pixel row: a ramp whose middle
    // is mid-grey and whose ends keep the picture's colours.
    Picture picture{2, 1, {0x000000, 0xFFFFFF}};
    const TMapGeometry map{1.0, 0.0, 0.0, 1.0, 1, 1};
    const mapwriter::TileRenderer renderer(picture, {{1, 0, 0, 1}, SourceProjection::Mercator}, map);
    const Pixels pixels = RenderMap(renderer, 1, 1);
    EXPECT_EQ(pixels[0], 0x000000u);
    EXPECT_EQ(pixels[255], 0xFFFFFFu);
    for (int x = 1; x < 256; ++x) ASSERT_GE(pixels[std::size_t(x)] & 0xFF, pixels[std::size_t(x - 1)] & 0xFF);
    EXPECT_NEAR(double(pixels[128] & 0xFF), 128.0, 3.0);
}

TEST(PlanPyramid, DoublesEachLevelFromAFewTiles) {
    const PicturePlacement world{{90, -90, -180, 180}, SourceProjection::PlateCarree};
    const PicturePlacement strip{{10, -10, 0, 180}, SourceProjection::Mercator};
    struct Case {
        const char* name;
        std::int32_t width;
        PicturePlacement placement;
        MapBounds map;
        int first, last;
        std::vector<mapwriter::PyramidLevel> levels;
    } cases[] = {
        {"the demo world: the top level at the picture's 2048 columns",
         2048,
         world,
         {85.0511, -85.0511, -180, 180},
         1,
         4,
         {{1, 1, 1}, {2, 2, 2}, {3, 4, 4}, {4, 8, 8}}},
        {"a wide strip keeps its shape", 4096, strip, {10, -10, 0, 180}, 3, 5, {{3, 4, 1}, {4, 8, 2}, {5, 16, 4}}},
        {"a small picture still gets one tile",
         100,
         world,
         {85.0511, -85.0511, -180, 180},
         2,
         3,
         {{2, 1, 1}, {3, 2, 2}}},
        {"a map on part of the picture counts only its columns", 2048, world, {60, 0, 0, 90}, 1, 1, {{1, 2, 2}}},
    };
    for (const Case& c : cases) {
        const auto plan = mapwriter::PlanPyramid(c.width, c.placement, c.map, c.first, c.last);
        EXPECT_EQ(plan.error, "") << c.name;
        ASSERT_EQ(plan.levels.size(), c.levels.size()) << c.name;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            EXPECT_EQ(plan.levels[i].level, c.levels[i].level) << c.name;
            EXPECT_EQ(plan.levels[i].cols, c.levels[i].cols) << c.name << ", level " << c.levels[i].level;
            EXPECT_EQ(plan.levels[i].rows, c.levels[i].rows) << c.name << ", level " << c.levels[i].level;
        }
    }
    const auto tooLarge = mapwriter::PlanPyramid(2048, world, {85.0511, -85.0511, -180, 180}, 1, 19);
    EXPECT_NE(tooLarge.error.find("level 12"), std::string::npos) << tooLarge.error;
    EXPECT_TRUE(tooLarge.levels.empty());
    EXPECT_NE(mapwriter::PlanPyramid(2048, world, {85, -85, -180, 180}, 0, 3).error, "");
    EXPECT_EQ(mapformat::LevelFileName("maps/world", 2), "maps/world02.dat");
    EXPECT_EQ(mapformat::LevelFileName("w", 19), "w19.dat");
}

TEST(CheckFitsInFile, RefusesOnlyLevelsThatCannotFitEvenAtTheSmallestRecords) {
    struct Case {
        const char* name;
        std::int32_t cols, rows;
        std::int64_t pictureTiles;
        bool fits;
    } cases[] = {
        {"692,000 tiles with a picture pass 2 GiB", 1000, 692, 692000, false},
        {"600,000 tiles with a picture fit", 1000, 600, 600000, true},
        {"tiles without picture take only their header", 1000, 692, 346000, true},
    };
    for (const Case& c : cases) {
        const std::string problem = mapwriter::CheckFitsInFile(9, c.cols, c.rows, c.pictureTiles);
        EXPECT_EQ(problem.empty(), c.fits) << c.name << ": " << problem;
        if (!c.fits) {
            EXPECT_NE(problem.find("level 9"), std::string::npos) << problem;
        }
    }
}

TEST(TilesMeeting, CountsTheTilesThatMayGetAPicture) {
    const TMapGeometry world{85.0511, -85.0511, -180, 180, 4, 4};
    struct Case {
        const char* name;
        MapBounds extent;
        std::int64_t tiles;
    } cases[] = {
        {"the whole map", {85.0511, -85.0511, -180, 180}, 16},
        {"the north-west quarter", {85, 0.001, -179, -0.001}, 4},
        {"a point inside one tile", {10, 9, 10, 11}, 1},
        {"east of the map", {10, 9, 190, 200}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(mapwriter::TilesMeeting(world, c.extent), c.tiles) << c.name;
}

}  // namespace
