// What encode and pyramid make of the input's values, read back from the files they write: a
// pixel is without data only when every colour band says so, and values wider than a byte
// are scaled into bytes from their range (or --scale), one range for all colour bands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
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

// The input: 512 x 256 square EPSG:3857 pixels over 10-20 E from 50 N, so that encode's
// level lies on the input's own grid; the west half (255, 0, 0), the east half (0, 160, 200).
constexpr double kWest = 10, kEast = 20, kTop = 50;
constexpr std::uint32_t kRed = 0xF80000, kTeal = 0x00A0C8;  // as the 16-bit colours keep them

fs::path HalvesGeoTiff(const fs::path& folder, std::optional<double> nodata, const encoder_test::Stored& stored = {}) {
    const double metre = kEarthRadius * std::numbers::pi / 180;
    const double pixel = (kEast - kWest) * metre / 512;
    const fs::path path = folder / "halves.tif";
    encoder_test::WriteRaster(path,
                              {512,
                               256,
                               Bands::Rgb,
                               "EPSG:3857",
                               {kWest * metre, pixel, 0, kEarthRadius * MercatorY(kTop), 0, -pixel},
                               nodata,
                               [](int x, int) -> std::array<std::uint8_t, 4> {
                                   if (x < 256) return {255, 0, 0, 255};
                                   return {0, 160, 200, 255};
                               },
                               {}},
                              "GTiff", stored);
    return path;
}

// The decoded pixel of a level file at a longitude and latitude; nullopt when its tile has no
// picture.
std::optional<std::uint32_t> PixelAt(const fs::path& file, double lon, double lat) {
    mapformat::MapLevelFile map;
    EXPECT_EQ(map.Open(file.string()), mapformat::MapOutcome::Ok) << file;
    const mapformat::MapLevelHeader& header = map.Header();
    const double x = (lon - header.Left) / (header.Right - header.Left) * header.TileCols * 256;
    const double y = (MercatorY(header.Top) - MercatorY(lat)) / (MercatorY(header.Top) - MercatorY(header.Bottom)) *
                     header.TileRows * 256;
    const std::int64_t index = std::int64_t(y / 256) * header.TileCols + std::int64_t(x / 256);
    if (!map.HasPicture(index)) return std::nullopt;
    std::vector<std::uint32_t> pixels(mapformat::kTilePixels);
    EXPECT_EQ(map.DecodeTile(index, mapformat::TilePixels(pixels.data(), pixels.size())), mapformat::MapOutcome::Ok);
    return pixels[std::size_t(int(y) % 256 * 256 + int(x) % 256)];
}

std::string Hex(std::uint32_t pixel) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", pixel);
    return text;
}

// Each component within `slack` of the expected one: resampling and the quantiser may move a
// colour a little, a lost or unscaled band moves it far.
testing::AssertionResult Near(std::optional<std::uint32_t> pixel, std::uint32_t expected, int slack = 8) {
    if (!pixel) return testing::AssertionFailure() << "the tile has no picture";
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(int(*pixel >> shift & 0xFF) - int(expected >> shift & 0xFF)) > slack)
            return testing::AssertionFailure() << "pixel " << Hex(*pixel) << ", expected " << Hex(expected);
    return testing::AssertionSuccess();
}

// The files a command writes from `input` into `folder`: encode's one level, pyramid's two.
struct Command {
    const char* name;
    std::vector<fs::path> (*run)(const fs::path& input, const fs::path& folder, const std::vector<std::string>& extra,
                                 std::string& out);
};

fixture::ProgramRun Cli(std::vector<std::string> args, const std::vector<std::string>& extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    return fixture::RunProgram(TESSELLOR_CLI, args);
}

const Command kCommands[] = {
    {"encode",
     [](const fs::path& input, const fs::path& folder, const std::vector<std::string>& extra,
        std::string& out) -> std::vector<fs::path> {
         const fs::path file = folder / "map03.dat";
         const auto run = Cli({"encode", input.string(), "--level", "3", "-o", file.string()}, extra);
         EXPECT_EQ(run.status, 0) << run.err;
         out = run.out;
         return {file};
     }},
    {"pyramid",
     [](const fs::path& input, const fs::path& folder, const std::vector<std::string>& extra,
        std::string& out) -> std::vector<fs::path> {
         const std::string base = (folder / "map").string();
         const auto run = Cli({"pyramid", input.string(), "--levels", "1-2", "-o", base}, extra);
         EXPECT_EQ(run.status, 0) << run.err;
         out = run.out;
         return {mapformat::LevelFileName(base, 1), mapformat::LevelFileName(base, 2)};
     }},
};

// The middle latitude of the input, in Mercator, where both halves are far from every edge.
double MiddleLatitude() {
    const double pixel = (kEast - kWest) * std::numbers::pi / 180 / 512;
    const double y = MercatorY(kTop) - 128 * pixel;
    return std::atan(std::sinh(y)) * 180 / std::numbers::pi;
}

TEST(CliValues, APixelIsWithoutDataOnlyWhenEveryColourBandSaysSo) {
    // With nodata 0, red has 0 in green and blue, and teal 0 in red: judged by any one band,
    // one half would vanish.
    const fs::path inputs = fixture::FreshTempFolder("values-nodata-in");
    const fs::path input = HalvesGeoTiff(inputs, 0.0);
    const double lat = MiddleLatitude();
    for (const Command& command : kCommands) {
        SCOPED_TRACE(command.name);
        const fs::path folder = fixture::FreshTempFolder("values-nodata");
        std::string out;
        for (const fs::path& file : command.run(input, folder, {}, out)) {
            SCOPED_TRACE(file.filename().string());
            EXPECT_TRUE(Near(PixelAt(file, 12.5, lat), kRed));
            EXPECT_TRUE(Near(PixelAt(file, 17.5, lat), kTeal));
        }
    }
}

TEST(CliValues, ScalesValuesWiderThanAByteFromOneRangeOverTheColourBands) {
    const fs::path inputs = fixture::FreshTempFolder("values-wide-in");
    struct Case {
        const char* name;
        encoder_test::Stored stored;
        std::vector<std::string> extra;
        std::uint32_t west, east;
        const char* summary;  // a part of each level's line on stdout
    } cases[] = {
        {"UInt16 from its range, not from 0-65535",
         {GDT_UInt16, 20, 1000},
         {},
         kRed,
         kTeal,
         "values 1000 to 6100 scaled to 0-255"},
        {"Int16 with negative values", {GDT_Int16, 20, -3000}, {}, kRed, kTeal, "values -3000 to 2100 scaled to 0-255"},
        {"Float32 from 0 to 1", {GDT_Float32, 1 / 255.0, 0}, {}, kRed, kTeal, "values 0 to 1 scaled to 0-255"},
        // Red 4080 stays 255; green 2560 and blue 3200 land at 65 and 145, the red band's 0
        // below the range stays 0.
        // Float32 keeps 24 bits: both ends would be 1e8, and every pixel black.
        {"UInt32 whose ends differ in the ninth digit",
         {GDT_UInt32, 3 / 255.0, 1e8},
         {},
         kRed,
         0x00A8A8,
         "values 100000000 to 100000003 scaled to 0-255"},
        // Float32 ends at 3.4e38: every value would be infinite, and every pixel white.
        {"Float64 beyond Float32's range", {GDT_Float64, 1e298, 1e300}, {}, kRed, kTeal, "values 1e+300 to 3.55e+300"},
        {"--scale by hand, values outside it clamped",
         {GDT_UInt16, 16, 0},
         {"--scale", "2040,4080"},
         kRed,
         0x004090,
         "values 2040 to 4080 scaled to 0-255"},
    };
    const double lat = MiddleLatitude();
    for (const Case& c : cases) {
        const fs::path input = HalvesGeoTiff(inputs, std::nullopt, c.stored);
        for (const Command& command : kCommands) {
            SCOPED_TRACE(std::string(c.name) + ", " + command.name);
            const fs::path folder = fixture::FreshTempFolder("values-wide");
            std::string out;
            const std::vector<fs::path> files = command.run(input, folder, c.extra, out);
            for (const fs::path& file : files) {
                SCOPED_TRACE(file.filename().string());
                EXPECT_TRUE(Near(PixelAt(file, 12.5, lat), c.west));
                EXPECT_TRUE(Near(PixelAt(file, 17.5, lat), c.east));
            }
            std::size_t lines = 0;
            for (std::size_t at = out.find(c.summary); at != std::string::npos; at = out.find(c.summary, at + 1))
                ++lines;
            EXPECT_EQ(lines, files.size()) << out;
        }
    }
}

}  // namespace
