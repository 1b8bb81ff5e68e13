// The writer's GDAL input: every kind of bands comes out in its colours, pixels without data
// make tiles without picture, the extent comes from the georeferencing, a picture without one
// needs a placement, and features land where the map's PixelToGeo puts their coordinates.
#include "mapwriter/raster_input.h"

#include <gdal_utils.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mapwriter/raster_bands.h"
#include "tests/support/gdal_rasters.h"
#include "tests/support/map_fixture.h"

namespace {

namespace fs = std::filesystem;
using encoder_test::Bands;
using encoder_test::RasterDescription;
using mapformat::kTileSide;
using mapwriter::RasterInput;
using mapwriter::Resampling;
using mapwriter::TileCoverage;

// 0.1 degree pixels from 10 E, 60 N: 200 x 200 pixels reach 30 E, 40 N.
constexpr std::array<double, 6> kTenthDegrees{10, 0.1, 0, 60, 0, -0.1};

// The same place in Mercator metres, `size` pixels a side: 10-30 E, 60-40 N.
std::array<double, 6> MercatorMetres(int size) {
    // MercatorY turns a latitude in degrees into a plain number, so it needs just the radius to
    // become metres, while longitudes need the degree factor as well. The six values are GDAL's
    // geotransform: west edge, pixel width, 0, north edge, 0, and a pixel height that is negative
    // because rows run south. The pixels are not square: the 20 degrees across make 0.349 radii,
    // the rows from 60 to 40 N make 0.554, and both are divided by `size`.
    const double r = kEarthRadius, degree = std::numbers::pi / 180;
    return {
        10 * degree * r, 20 * degree * r / size, 0, r * MercatorY(60), 0, -r * (MercatorY(60) - MercatorY(40)) / size};
}

// A failed open is reported here with its error text but does not stop the test, since a gtest
// ASSERT cannot be used in a function that returns a value. The caller gets the null pointer and
// must assert on it before using it.
std::unique_ptr<RasterInput> OpenInput(const fs::path& path, const RasterInput::Options& options = {}) {
    mapwriter::WriteError error;
    auto input = RasterInput::Open(path.string(), options, error);
    EXPECT_TRUE(input) << path << ": " << error.text;
    return input;
}

// Renders one tile with the area filter into a buffer of its own and hands back the pixels, packed
// as 0xRRGGBB. The coverage that Render returns is passed on when the caller gives a place for it.
std::vector<std::uint32_t> RenderTile(const RasterInput& input, const TMapGeometry& map, int col, int row,
                                      TileCoverage* coverage = nullptr) {
    std::vector<std::uint32_t> pixels(mapformat::kTilePixels, 0);
    const TileCoverage got = input.Render(map, col, row, Resampling::Average, pixels);
    if (coverage) *coverage = got;
    return pixels;
}

// Each raster holds one colour throughout, so the filter cannot change it and the packed result
// can be compared exactly: 200, 100, 50 must come out as 0xC86432. The palette case stores index
// 1, whose entry 10, 200, 30 gives 0x0AC81E; showing the index itself would give a nearly black
// pixel instead.
TEST(RasterInput, RendersEveryKindOfBandsInItsColours) {
    const fs::path folder = fixture::FreshTempFolder("raster-bands");
    struct Case {
        const char* name;
        Bands bands;
        std::array<std::uint8_t, 4> stored;
        std::uint32_t expected;
    } cases[] = {
        {"RGB keeps its three bands apart", Bands::Rgb, {200, 100, 50, 255}, 0xC86432},
        {"RGBA opaque reads like RGB", Bands::Rgba, {200, 100, 50, 255}, 0xC86432},
        {"grey goes to all three components", Bands::Grey, {90, 0, 0, 255}, 0x5A5A5A},
        {"grey with alpha keeps grey", Bands::GreyAlpha, {90, 0, 0, 255}, 0x5A5A5A},
        {"a palette index becomes its colour", Bands::Palette, {1, 0, 0, 255}, 0x0AC81E},
    };
    // The map lies inside the input, so every tile is covered.
    const TMapGeometry map{55, 45, 15, 25, 2, 2};
    for (const Case& c : cases) {
        RasterDescription raster{200,
                                 200,
                                 c.bands,
                                 "EPSG:4326",
                                 kTenthDegrees,
                                 std::nullopt,
                                 [&](int, int) { return c.stored; },
                                 {{0, 0, 0, 255}, {10, 200, 30, 255}}};
        // The first eight characters of the names differ between the cases ("grey goe" and "grey
        // wit"), which keeps their files apart. A new case should differ there too.
        const fs::path path = folder / (std::string(c.name).substr(0, 8) + ".tif");
        encoder_test::WriteRaster(path, raster);
        const auto input = OpenInput(path);
        ASSERT_TRUE(input) << c.name;
        // Tile numbers 0 to 3 run row by row through the 2 x 2 map: 0 is (0, 0), 1 is (1, 0), 2 is
        // (0, 1) and 3 is (1, 1).
        for (int tile = 0; tile < 4; ++tile) {
            TileCoverage coverage;
            const auto pixels = RenderTile(*input, map, tile % 2, tile / 2, &coverage);
            EXPECT_EQ(coverage, TileCoverage::Full) << c.name;
            // A sample of the pixels is enough for a flat colour. The step of 997 is three lines
            // of 256 and 229 more, so successive samples fall in different columns rather than
            // down a single one.
            for (std::size_t i = 0; i < pixels.size(); i += 997)
                ASSERT_EQ(pixels[i], c.expected) << c.name << ", tile " << tile << ", pixel " << i;
        }
    }
}

TEST(RasterInput, TilesWithoutDataComeOutEmptyAndPartlyCoveredOnesGrey) {
    // The input's west half (10-20 E) has no data; the map's four tiles across 10-30 E are
    // no data, no data, data, data. A second map reaches past the input's east edge.
    const fs::path folder = fixture::FreshTempFolder("raster-nodata");
    // Makes the pixel function for a raster whose columns 0-99 hold `empty` in all four values.
    // The data pixels hold 30, 160 and 220, none of them 0, so a nodata value of 0 cannot take
    // away a component of theirs.
    const auto westHalfEmpty = [](std::uint8_t empty) {
        // The inner function must copy `empty`, because it is called after the outer one has
        // returned and its parameter is gone.
        return [empty](int x, int) -> std::array<std::uint8_t, 4> {
            if (x < 100) return {empty, empty, empty, empty};
            return {30, 160, 220, 255};
        };
    };
    struct Case {
        const char* name;
        Bands bands;
        std::optional<double> nodata;
    } cases[] = {
        {"a nodata value", Bands::Rgb, 0.0},
        {"an alpha band", Bands::Rgba, std::nullopt},
        {"grey with alpha", Bands::GreyAlpha, std::nullopt},
    };
    for (const Case& c : cases) {
        const fs::path path = folder / (std::string(c.name).substr(0, 6) + ".tif");
        encoder_test::WriteRaster(path,
                                  {200, 200, c.bands, "EPSG:4326", kTenthDegrees, c.nodata, westHalfEmpty(0), {}});
        const auto input = OpenInput(path);
        ASSERT_TRUE(input) << c.name;
        // The order is top, bottom, left, right, columns, rows. Four tiles over 20 degrees are 5
        // degrees each, so the edge of the data at 20 E falls exactly between tiles 1 and 2 and no
        // tile here is partly covered.
        const TMapGeometry map{55, 45, 10, 30, 4, 1};
        const TileCoverage expected[] = {TileCoverage::Empty, TileCoverage::Empty, TileCoverage::Full,
                                         TileCoverage::Full};
        for (int col = 0; col < 4; ++col) {
            TileCoverage coverage;
            RenderTile(*input, map, col, 0, &coverage);
            EXPECT_EQ(coverage, expected[col]) << c.name << ", tile " << col;
        }
        // Half of this tile lies east of the input: grey there, the input's colour west.
        const TMapGeometry beyond{55, 45, 25, 35, 1, 1};
        TileCoverage coverage;
        const auto pixels = RenderTile(*input, beyond, 0, 0, &coverage);
        EXPECT_EQ(coverage, TileCoverage::Partial) << c.name;
        // The tile spans 25-35 E in 256 pixels and the input ends at 30 E, which is column 128.
        // Column 10 lies near 25.4 E, inside the input, and column 250 near 34.8 E, well past it;
        // both are far enough from the edge for the filter not to mix the two sides. The grey band
        // holds 30, hence 0x1E1E1E.
        EXPECT_EQ(pixels[128 * 256 + 10], c.bands == Bands::GreyAlpha ? 0x1E1E1Eu : 0x1EA0DCu) << c.name;
        EXPECT_EQ(pixels[128 * 256 + 250], mapwriter::kNoDataFill) << c.name;
    }
}

TEST(RasterInput, RendersABlockOfTilesInOnePieceAsTileByTile) {
    // Colours that change from pixel to pixel, a corner without data, and maps that reduce,
    // keep and enlarge the input, in degrees and in Mercator metres, as bytes, grey or 16-bit
    // values, warped or (on the input's own grid) copied.
    const fs::path folder = fixture::FreshTempFolder("raster-block");
    // The arithmetic is meant to wrap around at 256 when narrowed to a byte, which gives the bands
    // steep steps as well as slopes. The corner of 30 x 40 zeros is without data because the
    // rasters below are written with a nodata value of 0.
    const auto pixel = [](int x, int y) -> std::array<std::uint8_t, 4> {
        if (x < 30 && y < 40) return {0, 0, 0, 255};
        return {std::uint8_t(x * 7 + y), std::uint8_t(x * y / 3), std::uint8_t(200 - y), 255};
    };
    struct Case {
        const char* name;
        std::string srs;
        int size;  // pixels a side
        std::array<double, 6> transform;
        Bands bands;
        encoder_test::Stored stored;
        TMapGeometry map;
        Resampling resampling;
    } cases[] = {
        {"degrees reduced, average",
         "EPSG:4326",
         200,
         kTenthDegrees,
         Bands::Rgb,
         {},
         {58, 42, 11, 29, 3, 2},
         Resampling::Average},
        {"degrees enlarged, bilinear",
         "EPSG:4326",
         200,
         kTenthDegrees,
         Bands::Rgb,
         {},
         {55, 45, 12, 22, 3, 2},
         Resampling::Bilinear},
        {"grey enlarged, cubic",
         "EPSG:4326",
         200,
         kTenthDegrees,
         Bands::Grey,
         {},
         {55, 45, 12, 22, 3, 2},
         Resampling::Cubic},
        {"16-bit values scaled, bilinear",
         "EPSG:4326",
         200,
         kTenthDegrees,
         Bands::Rgb,
         {GDT_UInt16, 100, 7},
         {55, 45, 12, 22, 3, 2},
         Resampling::Bilinear},
        {"Mercator metres, lanczos",
         "EPSG:3857",
         200,
         MercatorMetres(200),
         Bands::Rgb,
         {},
         {59, 41, 11, 29, 3, 2},
         Resampling::Lanczos},
        {"Mercator on the map's own grid",
         "EPSG:3857",
         512,
         MercatorMetres(512),
         Bands::Rgb,
         {},
         {60, 40, 10, 30, 2, 2},
         Resampling::Average},
    };
    for (const Case& c : cases) {
        // Seven characters do not tell all the cases apart: two share "degrees" and two share
        // "Mercato", so the later one overwrites the earlier file. That works because a case
        // writes its file before opening it, and `input` goes out of scope before the next case
        // starts.
        const fs::path path = folder / (std::string(c.name).substr(0, 7) + ".tif");
        encoder_test::WriteRaster(path, {c.size, c.size, c.bands, c.srs, c.transform, 0.0, pixel, {}}, "GTiff",
                                  c.stored);
        const auto input = OpenInput(path);
        ASSERT_TRUE(input) << c.name;
        // The block starts at tile (0, 0) and takes in the whole map, so a block's column and row
        // numbers are also the map's, and the loop below can pass the same pair to
        // ComposeBlockTile and to Render.
        const mapwriter::TileBlock block{0, 0, c.map.TileCols, c.map.TileRows};
        // Lines wider than the block, as in a level's row.
        const std::size_t stride = std::size_t(block.Width()) + 100;
        // The fill value marks memory that RenderBlock must not touch. With three tiles across, a
        // line has 768 pixels of picture and 100 of margin, and the margin must still hold the
        // marker afterwards.
        std::vector<std::uint32_t> rgba(stride * std::size_t(block.rows) * kTileSide, 0xDEADBEEF);
        input->RenderBlock(c.map, block, c.resampling, rgba, stride);
        std::vector<std::uint32_t> lines;
        // Copies the picture part of the lines into a buffer without margins, since
        // ComposeBlockTile is told the block's width and not the stride. On the way it checks the
        // first margin pixel of each line, where a write that runs too far would show first.
        for (std::size_t y = 0; y < std::size_t(block.rows) * kTileSide; ++y) {
            lines.insert(lines.end(), &rgba[y * stride], &rgba[y * stride] + block.Width());
            EXPECT_EQ(rgba[y * stride + std::size_t(block.Width())], 0xDEADBEEFu)
                << c.name << ": nothing past the block's width";
        }
        int largest = 0;
        for (std::int32_t row = 0; row < block.rows; ++row)
            for (std::int32_t col = 0; col < block.cols; ++col) {
                std::vector<std::uint32_t> fromBlock(mapformat::kTilePixels), alone(mapformat::kTilePixels);
                // This comparison also does the rendering: its first argument fills `fromBlock`,
                // its second fills `alone`, and what is compared is the coverage the two calls
                // return. The pixel loop after it depends on both having run.
                EXPECT_EQ(mapwriter::ComposeBlockTile(lines, block.Width(), col, row, fromBlock),
                          input->Render(c.map, col, row, c.resampling, alone))
                    << c.name << ", tile " << col << ", " << row;
                // Shifts 0, 8 and 16 pick blue, green and red. The components are compared as
                // signed integers, since the difference of two unsigned bytes could wrap to a huge
                // number, and the largest difference over all tiles is judged once after the
                // loops.
                for (std::size_t i = 0; i < alone.size(); ++i)
                    for (int shift = 0; shift <= 16; shift += 8)
                        largest = std::max(
                            largest, std::abs(int((fromBlock[i] >> shift) & 0xFF) - int((alone[i] >> shift) & 0xFF)));
            }
        // Up to the warper's own rounding.
        EXPECT_LE(largest, 1) << c.name;
        // Keeps the measured difference in the test report, so that a change from 0 to 1 can be
        // seen there although the test still passes.
        RecordProperty(c.name, largest);
    }
}

// Each case writes a 200 x 200 raster, so the far edges are the origin plus 200 pixel sizes: {170,
// 0.1, ...} reaches 190 E, and {190, 0.05, ...} runs from 190 to 200 E, which is -170 to -160. The
// two 0-360 cases must give the whole world instead of a shifted range.
TEST(RasterInput, TakesItsExtentFromTheGeoreferencing) {
    const fs::path folder = fixture::FreshTempFolder("raster-extent");
    const double r = kEarthRadius;
    // About 20037508.34 m in EPSG:3857. The cases that use 20037508.36 therefore lie some two
    // centimetres beyond it, where a plain conversion to degrees would wrap to the other side of
    // the world.
    const double worldEdge = r * std::numbers::pi;  // 180 degrees east of the prime meridian
    struct Case {
        const char* name;
        std::string srs;
        std::array<double, 6> transform;
        // Top, bottom, left, right in degrees. Right may exceed 180, as in 170 to 190, so that
        // left stays below right. In the small input the west edge is 0.00003 degrees short of
        // 180, less than the half pixel of 0.00005, so it counts as -180, while the east edge is
        // 179.99997 + 0.02 - 360 = -179.98003.
        mapwriter::MapBounds expected;
    } cases[] = {
        {"degrees", "EPSG:4326", kTenthDegrees, {60, 40, 10, 30}},
        {"Mercator metres", "EPSG:3857", MercatorMetres(200), {60, 40, 10, 30}},
        {"poles clipped to the Mercator rows",
         "EPSG:4326",
         {-180, 1.8, 0, 90, 0, -0.9},
         {mapwriter::kMaxLatitude, -mapwriter::kMaxLatitude, -180, 180}},
        // Edges a few centimetres past the antimeridian come back wrapped to its far side.
        {"a Mercator world whose east edge lies a hair past 180",
         "EPSG:3857",
         {-worldEdge, (worldEdge + 20037508.36) / 200, 0, r * MercatorY(60), 0,
          -r * (MercatorY(60) - MercatorY(40)) / 200},
         {60, 40, -180, 180}},
        {"a Mercator world whose west edge lies a hair past -180",
         "EPSG:3857",
         {-20037508.36, (worldEdge + 20037508.36) / 200, 0, r * MercatorY(60), 0,
          -r * (MercatorY(60) - MercatorY(40)) / 200},
         {60, 40, -180, 180}},
        {"the western hemisphere from a hair past -180",
         "EPSG:3857",
         {-20037508.36, 20037508.36 / 200, 0, r * MercatorY(60), 0, -r * (MercatorY(60) - MercatorY(40)) / 200},
         {60, 40, -180, 0}},
        // Degrees from 0 to 360, as climate and ocean data come: the world, split at the
        // antimeridian, not a map from -180 that runs on to 360 or past it.
        {"0-360 degrees: the world",
         "EPSG:4326",
         {0, 1.8, 0, 90, 0, -0.9},
         {mapwriter::kMaxLatitude, -mapwriter::kMaxLatitude, -180, 180}},
        {"0-360 degrees by pixel centres: the world",
         "EPSG:4326",
         {-0.9, 1.8, 0, 90, 0, -0.9},
         {mapwriter::kMaxLatitude, -mapwriter::kMaxLatitude, -180, 180}},
        {"wholly east of 180: shifted by -360", "EPSG:4326", {180, 0.9, 0, 60, 0, -0.1}, {60, 40, -180, 0}},
        {"east of 180, away from it: shifted by -360", "EPSG:4326", {190, 0.05, 0, 60, 0, -0.1}, {60, 40, -170, -160}},
        // A west edge within half a pixel of 180 is the antimeridian itself, here from the east.
        {"a small input from a hair west of 180: a small map",
         "EPSG:4326",
         {179.99997, 0.0001, 0, 60, 0, -0.1},
         {60, 40, -180, -179.98003}},
        {"across the antimeridian: past 180 on the east", "EPSG:4326", {170, 0.1, 0, 60, 0, -0.1}, {60, 40, 170, 190}},
    };
    for (const Case& c : cases) {
        // `c` is a reference into `cases`, so the difference of the addresses is the case's index.
        // Taking `c` by value in the loop would break this.
        const fs::path path = folder / (std::to_string(&c - cases) + ".tif");
        // The pixels are all zero because just the georeferencing matters here. No nodata value is
        // set, so zero still counts as data.
        encoder_test::WriteRaster(path, {200,
                                         200,
                                         Bands::Rgb,
                                         c.srs,
                                         c.transform,
                                         std::nullopt,
                                         [](int, int) { return std::array<std::uint8_t, 4>{}; },
                                         {}});
        const auto input = OpenInput(path);
        ASSERT_TRUE(input) << c.name;
        std::string error;
        const auto extent = input->Extent(error);
        ASSERT_TRUE(extent) << c.name << ": " << error;
        // The tolerance is strict on purpose: two centimetres at the equator are about 0.00000015
        // degrees, so an edge left a hair past 180 instead of being set to it fails the check.
        EXPECT_NEAR(extent->top, c.expected.top, 1e-9) << c.name;
        EXPECT_NEAR(extent->bottom, c.expected.bottom, 1e-9) << c.name;
        EXPECT_NEAR(extent->left, c.expected.left, 1e-9) << c.name;
        EXPECT_NEAR(extent->right, c.expected.right, 1e-9) << c.name;
    }
}

// The same PNG is opened twice. Without a placement Open must return null and say why; with one,
// the bounds given in the options take the place of the missing georeferencing and the picture
// renders like any other input.
TEST(RasterInput, NeedsAPlacementForAPictureWithoutGeoreferencing) {
    const fs::path folder = fixture::FreshTempFolder("raster-plain");
    const fs::path path = folder / "plain.png";
    encoder_test::WritePlainPng(path, 64, 32, {5, 6, 7, 255});
    mapwriter::WriteError error;
    EXPECT_FALSE(RasterInput::Open(path.string(), {}, error));
    EXPECT_NE(error.text.find("no georeferencing"), std::string::npos) << error.text;

    const mapwriter::PicturePlacement placement{{60, 40, 10, 30}, mapwriter::SourceProjection::PlateCarree};
    const auto input = OpenInput(path, {placement, std::nullopt, std::nullopt});
    ASSERT_TRUE(input);
    const auto extent = input->Extent(error.text);
    ASSERT_TRUE(extent) << error.text;
    EXPECT_NEAR(extent->top, 60, 1e-9);
    EXPECT_NEAR(extent->right, 30, 1e-9);
    // The placement spreads 64 pixels over 10-30 E, which makes 0.3125 degrees a pixel across.
    EXPECT_NEAR(input->DegreesPerPixel(), 20.0 / 64, 1e-9);
    // The map of 45-55 N, 15-25 E lies wholly inside the placement, so a single pixel is enough
    // for a picture of one colour; 5, 6, 7 packs to 0x050607.
    EXPECT_EQ(RenderTile(*input, {55, 45, 15, 25, 1, 1}, 0, 0)[1000], 0x050607u);
}

// A 0-360 input becomes the world split at the antimeridian: what lies east of 180 is drawn
// west of the prime meridian, where the map's longitudes put it.
TEST(RasterInput, DrawsZeroTo360InputsWhereTheirLongitudesLie) {
    const fs::path path = fixture::FreshTempFolder("raster-0-360") / "world.tif";
    // Red from 0 to 180, green from 180 to 360.
    encoder_test::WriteRaster(
        path,
        {200,
         100,
         Bands::Rgb,
         "EPSG:4326",
         {0, 1.8, 0, 90, 0, -1.8},
         std::nullopt,
         [](int x, int) {
             return x < 100 ? std::array<std::uint8_t, 4>{200, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 200, 0, 255};
         },
         {}});
    const auto input = OpenInput(path);
    ASSERT_TRUE(input);
    std::string error;
    const auto extent = input->Extent(error);
    ASSERT_TRUE(extent) << error;
    // Two tiles a side make the map 512 pixels across. It is built from the input's own extent, so
    // a wrong extent shows up in the checks on x below.
    const TMapGeometry map{extent->top, extent->bottom, extent->left, extent->right, 2, 2};
    struct Case {
        const char* name;
        double lon;
        std::uint32_t colour;
    } const cases[] = {
        {"east of the prime meridian, as it is", 90, 0xC80000},
        {"east of 180, drawn west of the prime meridian", -90, 0x00C800},
    };
    for (const Case& c : cases) {
        // With the map from -180 to 180, longitude 90 gives 270 / 360 * 512 = 384, which is tile
        // 1, column 128, and -90 gives 128, which is tile 0, column 128. Both points are a quarter
        // of the world away from the seams at 0 and 180.
        const double x = (c.lon - map.MapLeft) / (map.MapRight - map.MapLeft) * 512;
        // Stops before a position off the map is used as an index. Had the map run from 0 to 360,
        // longitude -90 would give x = -128.
        ASSERT_GE(x, 0) << c.name << ": the map runs from " << map.MapLeft;
        ASSERT_LT(x, 512) << c.name << ": the map runs to " << map.MapRight;
        const auto tile = RenderTile(*input, map, int(x) / 256, 0);
        EXPECT_EQ(tile[std::size_t(250 * 256 + int(x) % 256)], c.colour) << c.name;
    }
}

// The range wide values are scaled from: only finite values are data for it. A band with an
// infinite value (a fill some producers write) keeps its finite range, rather than dropping
// out of the range or leaving the input without one.
TEST(RasterInput, TakesTheRangeOfWideValuesFromFiniteValuesOnly) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::array<double, 3> odd;  // a column of each band (so that any sample meets it); NaN: none
        mapwriter::ValueRange expected;
    } const cases[] = {
        {"+inf in the widest band", {inf, NAN, NAN}, {0, 10200}},
        {"-inf in the widest band", {-inf, NAN, NAN}, {0, 10200}},
        {"an infinite value in every band", {inf, -inf, inf}, {0, 10200}},
        {"NaN only", {NAN, NAN, NAN}, {0, 10200}},
    };
    // This test asks GDAL for a driver itself, and GDALGetDriverByName finds none until the
    // drivers are registered.
    GDALAllRegister();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A GeoTIFF, whose approximate statistics (unlike those of one in memory) see every pixel.
        GDALDatasetH dataset =
            GDALCreate(GDALGetDriverByName("GTiff"), "/vsimem/finite.tif", 64, 64, 3, GDT_Float32, nullptr);
        // The band handles belong to `dataset` and end with it, so the range has to be taken
        // before GDALClose.
        std::vector<GDALRasterBandH> bands;
        for (int b = 0; b < 3; ++b) {
            // The first band spans 0 to 10200, the others 0 to 100.
            std::vector<float> plane(64 * 64);
            // A ramp across the columns, the same in all 64 rows: column 0 holds 0 and column 63
            // holds the band's top value, since 63 * 10200 / 63 = 10200.
            for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = float(i % 64) * (b == 0 ? 10200.0f : 100.0f) / 63;
            // Column 40 is neither the first nor the last, so overwriting it leaves the band's
            // finite minimum and maximum in place. A case with three NaN entries overwrites
            // nothing and checks the plain ramps.
            if (!std::isnan(c.odd[std::size_t(b)]))
                for (std::size_t row = 0; row < 64; ++row) plane[row * 64 + 40] = float(c.odd[std::size_t(b)]);
            bands.push_back(GDALGetRasterBand(dataset, b + 1));
            ASSERT_EQ(GDALRasterIO(bands.back(), GF_Write, 0, 0, 64, 64, plane.data(), 64, 64, GDT_Float32, 0, 0),
                      CE_None);
        }
        GDALFlushCache(dataset);
        std::string error;
        const auto range = mapwriter::RangeOfBands(bands, error);
        ASSERT_TRUE(range) << error;
        // One range serves the three bands together: it reaches 10200 although two of them end at
        // 100.
        EXPECT_NEAR(range->low, c.expected.low, 1e-3);
        EXPECT_NEAR(range->high, c.expected.high, 1e-3);
        GDALClose(dataset);
        // The cases use the same in-memory name, so the file is removed before the next case
        // creates its own.
        VSIUnlink("/vsimem/finite.tif");
    }
}

// Values wider than a byte need a range, and one without any value with data has none: it is
// refused with the reason rather than scaled from nothing.
TEST(RasterInput, RefusesWideBandsWithoutAnyValueWithData) {
    const fs::path path = fixture::FreshTempFolder("raster-wide-empty") / "empty.tif";
    encoder_test::WriteRaster(path,
                              {64,
                               64,
                               Bands::Rgb,
                               "EPSG:4326",
                               kTenthDegrees,
                               7.0,
                               [](int, int) {
                                   // Every colour value equals the nodata value 7.0 passed above,
                                   // which leaves no pixel to take a range from.
                                   return std::array<std::uint8_t, 4>{7, 7, 7, 255};
                               },
                               {}},
                              "GTiff", {GDT_UInt16, 1, 0});
    mapwriter::WriteError error;
    EXPECT_FALSE(RasterInput::Open(path.string(), {}, error));
    EXPECT_NE(error.text.find("no value with data"), std::string::npos) << error.text;
}

// The map row whose span holds latitude `lat`, by the map's own pixel-to-geo conversion.
int RowOfLatitude(const TMapGeometry& map, double lat) {
    // Steps down while the lower edge of row y, which is the upper edge of row y + 1, is still
    // north of `lat`. A latitude above the map gives row 0. The loop has no limit of its own, so
    // `lat` must not lie below the map's bottom edge. Rows count through the whole map, not within
    // a tile.
    int y = 0;
    while (PixelToGeo(map, {0, y + 1}).Lat > lat) ++y;
    return y;
}

// The same search across. Longitude grows with x, so the comparison is turned round, and `lon`
// must not lie beyond the map's right edge.
int ColumnOfLongitude(const TMapGeometry& map, double lon) {
    int x = 0;
    while (PixelToGeo(map, {x + 1, 0}).Lon < lon) ++x;
    return x;
}

// The expected place comes from PixelToGeo and the actual one from the rendered pixels, so the two
// must agree independently. One input is in degrees and the other in a projected system whose grid
// is at an angle to the map's, and both are drawn at three sizes of the same area.
TEST(RasterInput, PlacesFeaturesWherePixelToGeoSaysAtEveryLevel) {
    const fs::path folder = fixture::FreshTempFolder("raster-places");
    // Degrees: 0.01 degree pixels over 0-20 E, 30-60 N, a red line one pixel high whose
    // middle lies at 45.005 N.
    const fs::path line = folder / "line.tif";
    encoder_test::WriteRaster(line, {2000,
                                     3000,
                                     Bands::Rgb,
                                     "EPSG:4326",
                                     {0, 0.01, 0, 60, 0, -0.01},
                                     std::nullopt,
                                     [](int, int y) -> std::array<std::uint8_t, 4> {
                                         // Row 1499 runs from 60 - 14.99 = 45.01 N down to 45.00
                                         // N.
                                         if (y == 1499) return {255, 0, 0, 255};
                                         return {0, 0, 0, 255};
                                     },
                                     {}});
    // UTM zone 32 N: 100 m pixels, a 5 x 5 pixel red mark centred on easting 500,000 m,
    // northing 5,000,000 m (9 E, 45.1423 N).
    const fs::path utm = folder / "utm.tif";
    encoder_test::WriteRaster(utm, {400,
                                    400,
                                    Bands::Rgb,
                                    "EPSG:32632",
                                    {480000, 100, 0, 5020000, 0, -100},
                                    std::nullopt,
                                    [](int x, int y) -> std::array<std::uint8_t, 4> {
                                        // Pixels 198 to 202 each way. Pixel 200 starts at 480000 +
                                        // 200 * 100 = 500000 m east and 5000000 m north, so its
                                        // middle is 50 m further east and 50 m further south.
                                        if (std::abs(x - 200) <= 2 && std::abs(y - 200) <= 2) return {255, 0, 0, 255};
                                        return {0, 0, 0, 255};
                                    },
                                    {}});
    // The middle of pixel (200, 200).
    const TGeoPoint mark = encoder_test::LonLatOf("EPSG:32632", 500000 + 50, 5000000 - 50);
    // LonLatOf returns a value and so cannot end the test itself. If it reported a failure, the
    // position is of no use and the checks below would mislead.
    ASSERT_FALSE(HasFailure());
    const double markLon = mark.Lon, markLat = mark.Lat;

    const auto lineInput = OpenInput(line);
    const auto utmInput = OpenInput(utm);
    ASSERT_TRUE(lineInput && utmInput);
    for (int level = 0; level < 3; ++level) {
        // One, two and four tiles a side over the same area, so the map is 256, 512 and 1024
        // pixels across.
        const int tiles = 1 << level;
        // The line: the reddest row of the first tile column.
        const TMapGeometry lineMap{50, 40, 0, 20, tiles, tiles};
        // One sum of red for each map row, counted through all tiles. A sum is at most 256 * 255 =
        // 65280. The line is 0.01 degrees high while a row at level 0 covers about 0.04, so it
        // comes out as a weak red there, and the test looks for the strongest row instead of a
        // full red.
        std::vector<std::uint32_t> redness(std::size_t(tiles) * 256, 0);
        for (int row = 0; row < tiles; ++row) {
            const auto pixels = RenderTile(*lineInput, lineMap, 0, row);
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x)
                    redness[std::size_t(row * 256 + y)] += pixels[std::size_t(y * 256 + x)] >> 16;
        }
        const auto reddest = int(std::max_element(redness.begin(), redness.end()) - redness.begin());
        EXPECT_NEAR(reddest, RowOfLatitude(lineMap, 45.005), 1) << "level " << level;

        // The mark: the middle of the red pixels of the map around it.
        const TMapGeometry markMap{markLat + 0.2, markLat - 0.2, markLon - 0.3, markLon + 0.3, tiles, tiles};
        double weight = 0, sumX = 0, sumY = 0;
        for (int row = 0; row < tiles; ++row)
            for (int col = 0; col < tiles; ++col) {
                const auto pixels = RenderTile(*utmInput, markMap, col, row);
                for (int i = 0; i < mapformat::kTilePixels; ++i) {
                    // Red over green: the grey beyond the input counts nothing.
                    const std::uint32_t p = pixels[std::size_t(i)];
                    // A grey pixel has equal red and green and weighs 0, a black one as well, and
                    // the pure red of the mark weighs 255. Differences below zero are cut off, so
                    // no pixel can pull the middle the other way.
                    const double red = std::max(0.0, double(p >> 16) - double((p >> 8) & 0xFF));
                    // Adds the pixel's middle in map pixels, weighted by its redness: in tile
                    // column 1, pixel 44 of a line counts as x = 256 + 44 + 0.5 = 300.5. Dividing
                    // the sums by the weight gives the centre of the mark to a fraction of a
                    // pixel.
                    weight += red, sumX += red * (col * 256 + i % 256 + 0.5), sumY += red * (row * 256 + i / 256 + 0.5);
                }
            }
        // With no red found the divisions below would be 0 / 0.
        ASSERT_GT(weight, 0) << "level " << level;
        // The map is centred on the mark's longitude, so the true place is a boundary between two
        // columns (x = 128 at level 0). Rounding may choose either column, and its middle is then
        // half a pixel off, which the tolerance of one pixel allows for.
        EXPECT_NEAR(sumX / weight, ColumnOfLongitude(markMap, markLon) + 0.5, 1.0) << "level " << level;
        EXPECT_NEAR(sumY / weight, RowOfLatitude(markMap, markLat) + 0.5, 1.0) << "level " << level;
    }
}

namespace by_axes {

// The block as GDAL's warper makes it, with the arguments the input's general path gives it.
std::vector<std::uint32_t> WarpedByGdal(const fs::path& path, const TMapGeometry& map,
                                        const mapwriter::TileBlock& block, const char* method, int colourBands) {
    // Builds the map's grid in Mercator metres and moves its origin by the block's first tile, so
    // that GDAL's pixels fall exactly on those of RenderBlock and can be compared one by one.
    const double r = kEarthRadius, degree = std::numbers::pi / 180;
    const double width = r * (map.MapRight - map.MapLeft) * degree / (map.TileCols * kTileSide);
    const double height = r * (MercatorY(map.MapTop) - MercatorY(map.MapBottom)) / (map.TileRows * kTileSide);
    double transform[6] = {r * map.MapLeft * degree + width * block.firstCol * kTileSide,   width, 0,
                           r * MercatorY(map.MapTop) - height * block.firstRow * kTileSide, 0,     -height};
    const int w = block.Width(), h = block.rows * kTileSide;
    // One band more than the colours, for alpha. It is marked as alpha below so that the warper
    // writes coverage into it.
    GDALDatasetH target = GDALCreate(GDALGetDriverByName("MEM"), "", w, h, colourBands + 1, GDT_Byte, nullptr);
    GDALSetGeoTransform(target, transform);
    encoder_test::SetSrs(target, "EPSG:3857");
    GDALSetRasterColorInterpretation(GDALGetRasterBand(target, colourBands + 1), GCI_AlphaBand);
    // GDAL reads the list up to the null pointer, which therefore has to stay last.
    const char* args[] = {"-r", method, "-dstalpha", "-wo", "NUM_THREADS=1", nullptr};
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
    GDALDatasetH source = GDALOpen(path.string().c_str(), GA_ReadOnly);
    // The target is an existing dataset and no output path is given, so GDAL warps onto the grid
    // set above instead of choosing an extent and a resolution itself.
    EXPECT_TRUE(GDALWarp(nullptr, target, 1, &source, options, nullptr));
    GDALWarpAppOptionsFree(options);
    GDALClose(source);
    // The bands lie one after another, alpha last. The zero spacings in the read below ask GDAL
    // for this layout, and PackPlanes then joins the planes into pixels with alpha in the top
    // byte.
    std::vector<std::uint8_t> planes(std::size_t(w) * std::size_t(h) * std::size_t(colourBands + 1));
    EXPECT_EQ(GDALDatasetRasterIO(target, GF_Read, 0, 0, w, h, planes.data(), w, h, GDT_Byte, colourBands + 1, nullptr,
                                  0, 0, 0),
              CE_None);
    GDALClose(target);
    std::vector<std::uint32_t> rgba(std::size_t(w) * std::size_t(h));
    mapwriter::PackPlanes(planes, colourBands, w, h, rgba, std::size_t(w));
    return rgba;
}

}  // namespace by_axes

TEST(RasterInput, WarpsLatitudeLongitudeGridsByAxesAsGdalsWarperDoes) {
    // A plain grid of degrees is resampled one axis at a time. Bilinear must give the warper's
    // pixels up to its rounding; the area filter follows its average closely. Alpha (which map
    // pixels the input covers) must be the warper's exactly, also past the input's edges.
    const fs::path folder = fixture::FreshTempFolder("raster-by-axes");
    const auto pixel = [](int x, int y) -> std::array<std::uint8_t, 4> {
        const auto wave = [](double v) { return std::uint8_t(127.5 + 127.5 * std::sin(v)); };
        return {wave(x * 0.37 + y * 0.11), wave(x * 0.05 - y * 0.29), std::uint8_t((x * 31 + y * 17) % 256), 255};
    };
    struct Case {
        const char* name;
        RasterDescription raster;
        TMapGeometry map;
        mapwriter::TileBlock block;
        Resampling resampling;
        int tolerance;  // largest difference allowed in a colour component
    } cases[] = {
        {"world enlarged, bilinear",
         {720, 360, Bands::Rgb, "EPSG:4326", {-180, 0.5, 0, 90, 0, -0.5}, {}, pixel, {}},
         {85.0511287798066, -85.0511287798066, -180, 180, 4, 4},
         {1, 0, 2, 2},
         Resampling::Bilinear,
         1},
        {"one to one across, grey, bilinear",
         {512, 400, Bands::Grey, "EPSG:4326", {-90, 180.0 / 512, 0, 80, 0, -0.4}, {}, pixel, {}},
         {70, -70, -90, 90, 2, 2},
         {0, 0, 2, 2},
         Resampling::Bilinear,
         1},
        {"reaching past the input, bilinear",
         {200, 200, Bands::Rgb, "EPSG:4326", kTenthDegrees, {}, pixel, {}},
         {62, 38, 8, 32, 4, 3},
         {0, 0, 4, 3},
         Resampling::Bilinear,
         1},
        {"reduced and past the input, area",
         {200, 200, Bands::Rgb, "EPSG:4326", kTenthDegrees, {}, pixel, {}},
         {62, 38, 8, 32, 1, 1},
         {0, 0, 1, 1},
         Resampling::Average,
         1},
        {"world enlarged, area",
         {720, 360, Bands::Rgb, "EPSG:4326", {-180, 0.5, 0, 90, 0, -0.5}, {}, pixel, {}},
         {85.0511287798066, -85.0511287798066, -180, 180, 4, 4},
         {0, 1, 4, 1},
         Resampling::Average,
         1},
        // Over two grid pixels to a map pixel each way near the equator: up to four taps a pixel.
        {"reduced to the most, area",
         {600, 500, Bands::Rgb, "EPSG:4326", {8, 0.1, 0, 50, 0, -0.1}, {}, pixel, {}},
         {50, 0, 8, 64, 1, 1},
         {0, 0, 1, 1},
         Resampling::Average,
         1},
        // Two whole grid columns to a map column, read straight from the bytes.
        {"two columns to one, area",
         {1024, 512, Bands::Rgb, "EPSG:4326", {-180, 360.0 / 1024, 0, 90, 0, -180.0 / 512}, {}, pixel, {}},
         {85.0511287798066, -85.0511287798066, -180, 180, 2, 2},
         {0, 0, 2, 2},
         Resampling::Average,
         1},
    };
    for (const Case& c : cases) {
        const fs::path path = folder / (std::string(c.name).substr(0, 9) + ".tif");
        encoder_test::WriteRaster(path, c.raster);
        const auto input = OpenInput(path);
        ASSERT_TRUE(input) << c.name;
        ASSERT_TRUE(input->WarpsByAxes(c.map, c.resampling)) << c.name;
        const std::size_t width = std::size_t(c.block.Width());
        std::vector<std::uint32_t> ours(width * std::size_t(c.block.rows) * kTileSide);
        input->RenderBlock(c.map, c.block, c.resampling, ours, width);
        const int colourBands = c.raster.bands == Bands::Grey ? 1 : 3;
        const std::vector<std::uint32_t> gdal = by_axes::WarpedByGdal(
            path, c.map, c.block, c.resampling == Resampling::Bilinear ? "bilinear" : "average", colourBands);
        // Where the two differ in coverage: bilinear nowhere; GDAL's average also covers map
        // pixels just past the input's edge (it clamps their footprint onto the edge pixel),
        // so there it may only add pixels next to ones both cover.
        const auto covered = [&](const std::vector<std::uint32_t>& rgba, std::size_t x, std::size_t y) {
            return (rgba[y * width + x] >> 24) != 0;
        };
        const std::size_t height = ours.size() / width;
        int largest = 0;
        std::size_t alphaDiffers = 0;
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                const std::size_t i = y * width + x;
                if ((ours[i] >> 24) != (gdal[i] >> 24)) {
                    bool nextToCovered = false;
                    for (std::size_t ny = y ? y - 1 : 0; ny <= std::min(height - 1, y + 1); ++ny)
                        for (std::size_t nx = x ? x - 1 : 0; nx <= std::min(width - 1, x + 1); ++nx)
                            nextToCovered = nextToCovered || covered(ours, nx, ny);
                    const bool gdalAddsAtEdge =
                        c.resampling == Resampling::Average && !covered(ours, x, y) && nextToCovered;
                    if (!gdalAddsAtEdge) ++alphaDiffers;
                    continue;
                }
                if ((ours[i] >> 24) == 0) continue;
                for (int shift = 0; shift <= 16; shift += 8)
                    largest =
                        std::max(largest, std::abs(int((ours[i] >> shift) & 0xFF) - int((gdal[i] >> shift) & 0xFF)));
            }
        EXPECT_EQ(alphaDiffers, 0u) << c.name;
        EXPECT_LE(largest, c.tolerance) << c.name;
        RecordProperty(c.name, largest);
    }
}

TEST(RasterInput, LeavesToTheWarperWhatTheAxesCannotDo) {
    // Pixels without data, other coordinate systems, wider values, other filters and reductions
    // beyond a filter's span go through GDAL's warper.
    const fs::path folder = fixture::FreshTempFolder("raster-not-by-axes");
    // One flat colour will do, because no pixel is rendered here; the test asks WarpsByAxes for
    // its decision.
    const auto grey = [](int, int) -> std::array<std::uint8_t, 4> { return {90, 90, 90, 255}; };
    // The first map draws 100 input pixels over 512, about five times enlarged. The second puts 10
    // degrees on 256 pixels, so inputs of 360, 700 and 512 pixels over those degrees are reduced
    // 1.4, 2.7 and 2 times across. Area averaging must still go by axes at 2, but not at 2.7.
    const TMapGeometry enlarged{55, 45, 15, 25, 2, 2}, reduced{50, 45, 15, 25, 1, 1};
    struct Case {
        const char* name;
        RasterDescription raster;
        encoder_test::Stored stored;
        TMapGeometry map;
        Resampling resampling;
        bool byAxes;
    } cases[] = {
        {"plain degrees",
         {200, 200, Bands::Rgb, "EPSG:4326", kTenthDegrees, {}, grey, {}},
         {},
         enlarged,
         Resampling::Bilinear,
         true},
        {"a nodata value",
         {200, 200, Bands::Rgb, "EPSG:4326", kTenthDegrees, 0.0, grey, {}},
         {},
         enlarged,
         Resampling::Bilinear,
         false},
        {"an alpha band",
         {200, 200, Bands::Rgba, "EPSG:4326", kTenthDegrees, {}, grey, {}},
         {},
         enlarged,
         Resampling::Bilinear,
         false},
        {"16-bit values",
         {200, 200, Bands::Rgb, "EPSG:4326", kTenthDegrees, {}, grey, {}},
         {GDT_UInt16, 100, 7},
         enlarged,
         Resampling::Bilinear,
         false},
        {"Mercator metres",
         {200, 200, Bands::Rgb, "EPSG:3857", MercatorMetres(200), {}, grey, {}},
         {},
         enlarged,
         Resampling::Bilinear,
         false},
        {"another datum",
         {200, 200, Bands::Rgb, "EPSG:4230", kTenthDegrees, {}, grey, {}},
         {},
         enlarged,
         Resampling::Bilinear,
         false},
        {"cubic",
         {200, 200, Bands::Rgb, "EPSG:4326", kTenthDegrees, {}, grey, {}},
         {},
         enlarged,
         Resampling::Cubic,
         false},
        {"bilinear reducing 1.4 times",
         {360, 360, Bands::Rgb, "EPSG:4326", {15, 10.0 / 360, 0, 55, 0, -10.0 / 360}, {}, grey, {}},
         {},
         reduced,
         Resampling::Bilinear,
         false},
        {"area reducing 2.7 times",
         {700, 700, Bands::Rgb, "EPSG:4326", {15, 10.0 / 700, 0, 55, 0, -10.0 / 700}, {}, grey, {}},
         {},
         reduced,
         Resampling::Average,
         false},
        {"area reducing 2 times",
         {512, 512, Bands::Rgb, "EPSG:4326", {15, 10.0 / 512, 0, 55, 0, -10.0 / 512}, {}, grey, {}},
         {},
         reduced,
         Resampling::Average,
         true},
    };
    for (const Case& c : cases) {
        // The two area cases share the characters "area redu", so the second overwrites the first
        // one's file. Each case writes its raster before opening it, so it reads its own.
        const fs::path path = folder / (std::string(c.name).substr(0, 9) + ".tif");
        encoder_test::WriteRaster(path, c.raster, "GTiff", c.stored);
        const auto input = OpenInput(path);
        ASSERT_TRUE(input) << c.name;
        EXPECT_EQ(input->WarpsByAxes(c.map, c.resampling), c.byAxes) << c.name;
    }
}

}  // namespace
