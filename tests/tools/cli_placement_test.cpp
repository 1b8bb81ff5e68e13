// pyramid puts what it reads where the map's own geometry says: red features drawn into
// GeoTIFFs in several CRSs are found in the decoded tiles of every level file it writes, at
// the rows and columns PixelToGeo of that file's header gives their latitude and longitude.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "geo/projection.h"
#include "mapformat/level_name.h"
#include "mapformat/map_level_file.h"
#include "mapwriter/pyramid_plan.h"
#include "tests/support/gdal_rasters.h"
#include "tests/support/map_fixture.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using encoder_test::Bands;
using encoder_test::LonLatOf;

// A parallel runs across the whole input and is checked for its row in every tile column;
// a mark is a small square checked for its row and column.
enum class Feature { Parallel, Mark };

// The continuous pixel row (0 at the top edge) of latitude `lat`: the row whose edges by
// PixelToGeo hold it, plus how far down between those edges it lies.
double RowOf(const TMapGeometry& map, double lat) {
    const int rows = map.TileRows * 256;
    for (int y = 0; y < rows; ++y) {
        const double above = PixelToGeo(map, {0, y}).Lat, below = PixelToGeo(map, {0, y + 1}).Lat;
        if (lat <= above && lat > below) return y + (above - lat) / (above - below);
    }
    ADD_FAILURE() << "latitude " << lat << " is not on the map";
    return -1;
}

double ColumnOf(const TMapGeometry& map, double lon) {
    const int cols = map.TileCols * 256;
    for (int x = 0; x < cols; ++x) {
        const double left = PixelToGeo(map, {x, 0}).Lon, right = PixelToGeo(map, {x + 1, 0}).Lon;
        if (lon >= left && lon < right) return x + (lon - left) / (right - left);
    }
    ADD_FAILURE() << "longitude " << lon << " is not on the map";
    return -1;
}

// How red a decoded pixel is. Black, the grey fill beyond the input and the tints the
// quantiser gives them count nothing; a map pixel part covered by red counts by its part.
double Redness(std::uint32_t pixel) {
    const int red = int(pixel >> 16 & 0xFF), green = int(pixel >> 8 & 0xFF), blue = int(pixel & 0xFF);
    const int excess = red - std::max(green, blue);
    return excess > 24 ? excess : 0;
}

// Sums of redness and of redness times the pixel centre's column and row.
struct RedCentre {
    double weight = 0, x = 0, y = 0;
    void Add(double red, int column, int row) { weight += red, x += red * (column + 0.5), y += red * (row + 0.5); }
};

TEST(CliPlacement, PyramidPutsFeaturesWherePixelToGeoSaysAtEveryLevel) {
    // Tolerance in map pixels. The red is a whole number of input pixels centred on the
    // feature's coordinates and the resampling kernels are symmetric, so the centre of the
    // red keeps its place up to the quantiser's colours at its edges and the threshold in
    // Redness: seen within 0.15 pixel. A grid shifted by half a pixel, or rows spread
    // linearly in latitude instead of in Mercator (0.5 pixel off for the mark at level 2,
    // 11 pixels for the line at level 1), miss by more.
    constexpr double kTolerance = 0.3;
    struct Pixels {
        int x0, y0, x1, y1;  // x0 <= x < x1, y0 <= y < y1
    };
    struct Case {
        const char* name;
        const char* srs;
        std::array<int, 2> size;
        std::array<double, 6> geoTransform;
        Feature feature;
        Pixels red;
        std::array<int, 2> levels;  // first, last
    } cases[] = {
        // 0.04 degree pixels over 0-20 E, 35-55 N; rows 249 and 250 lie either side of 45 N.
        {"a line along 45 N in EPSG:4326 lands on its Mercator row, not half way down",
         "EPSG:4326",
         {500, 500},
         {0, 0.04, 0, 55, 0, -0.04},
         Feature::Parallel,
         {0, 249, 500, 251},
         {1, 3}},
        // UTM zone 33 N, 100 m pixels, some 200 km west of the zone's middle (about 12.4 E,
        // 45 N): the grid there turns against the meridians.
        {"a mark in UTM zone 33 N lands at its longitude and latitude",
         "EPSG:32633",
         {400, 400},
         {300000, 100, 0, 5000000, 0, -100},
         Feature::Mark,
         {96, 136, 102, 142},
         {1, 3}},
        // Web Mercator, 500 m pixels, 512 x 512.
        {"a mark in EPSG:3857 lands at its longitude and latitude",
         "EPSG:3857",
         {512, 512},
         {1000000, 500, 0, 6000000, 0, -500},
         Feature::Mark,
         {150, 300, 156, 306},
         {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fixture::FreshTempFolder("placement");
        const fs::path input = folder / "input.tif";
        encoder_test::WriteRaster(input, {c.size[0],
                                          c.size[1],
                                          Bands::Rgb,
                                          c.srs,
                                          c.geoTransform,
                                          std::nullopt,
                                          [&](int x, int y) -> std::array<std::uint8_t, 4> {
                                              if (x >= c.red.x0 && x < c.red.x1 && y >= c.red.y0 && y < c.red.y1)
                                                  return {255, 0, 0, 255};
                                              return {0, 0, 0, 255};
                                          },
                                          {}});
        const double middleX = (c.red.x0 + c.red.x1) / 2.0, middleY = (c.red.y0 + c.red.y1) / 2.0;
        const TGeoPoint feature = LonLatOf(c.srs, c.geoTransform[0] + middleX * c.geoTransform[1],
                                           c.geoTransform[3] + middleY * c.geoTransform[5]);

        const std::string base = (folder / "map").string();
        const std::string levels = std::to_string(c.levels[0]) + "-" + std::to_string(c.levels[1]);
        const auto run =
            fixture::RunProgram(TESSELLOR_CLI, {"pyramid", input.string(), "--levels", levels, "-o", base});
        ASSERT_EQ(run.status, 0) << run.err;

        for (int level = c.levels[0]; level <= c.levels[1]; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            mapformat::MapLevelFile file;
            ASSERT_EQ(file.Open(mapformat::LevelFileName(base, level)), mapformat::MapOutcome::Ok);
            const mapformat::MapLevelHeader& header = file.Header();
            const TMapGeometry map{header.Top,   header.Bottom,   header.Left,
                                   header.Right, header.TileCols, header.TileRows};
            RedCentre all;
            std::vector<RedCentre> perColumn(std::size_t(map.TileCols));
            std::vector<std::uint32_t> pixels(mapformat::kTilePixels);
            for (std::int32_t row = 0; row < map.TileRows; ++row)
                for (std::int32_t col = 0; col < map.TileCols; ++col) {
                    const std::int64_t index = std::int64_t(row) * map.TileCols + col;
                    if (!file.HasPicture(index)) continue;
                    ASSERT_EQ(file.DecodeTile(index, mapformat::TilePixels(pixels.data(), pixels.size())),
                              mapformat::MapOutcome::Ok)
                        << "tile " << col << ", " << row;
                    for (int i = 0; i < mapformat::kTilePixels; ++i)
                        if (const double red = Redness(pixels[std::size_t(i)]); red > 0) {
                            const int x = col * 256 + i % 256, y = row * 256 + i / 256;
                            all.Add(red, x, y);
                            perColumn[std::size_t(col)].Add(red, x, y);
                        }
                }
            ASSERT_GT(all.weight, 0) << "no red at all";
            const double row = RowOf(map, feature.Lat);
            if (c.feature == Feature::Mark) {
                EXPECT_NEAR(all.x / all.weight, ColumnOf(map, feature.Lon), kTolerance);
                EXPECT_NEAR(all.y / all.weight, row, kTolerance);
            } else {
                for (std::size_t col = 0; col < perColumn.size(); ++col) {
                    ASSERT_GT(perColumn[col].weight, 0) << "the line misses tile column " << col;
                    EXPECT_NEAR(perColumn[col].y / perColumn[col].weight, row, kTolerance) << "tile column " << col;
                }
            }
        }
    }
}

}  // namespace
