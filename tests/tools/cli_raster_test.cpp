// encode and pyramid on georeferenced rasters: the map covers the input's extent without
// --bounds, a picture without georeferencing needs --bounds, a level too large for a file is
// refused before any file is written, nodata becomes tiles without picture, and the thread
// count does not change a byte of the output.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mapformat/tile_encoder.h"
#include "tests/support/gdal_rasters.h"
#include "tests/support/map_fixture.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using encoder_test::Bands;

fixture::ProgramRun Cli(const std::vector<std::string>& args) {
    return fixture::RunProgram(TESSELLOR_CLI, args);
}

QJsonObject Info(const fs::path& file) {
    const auto run = Cli({"info", file.string(), "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
}

std::vector<std::uint8_t> Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The length of each tile's record, from the offset table.
std::vector<std::int64_t> RecordLengths(const std::vector<std::uint8_t>& bytes) {
    const auto int32At = [&](std::size_t at) {
        return std::int32_t(std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                            std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24);
    };
    const std::int64_t tiles = std::int64_t(int32At(4)) * int32At(8);
    std::vector<std::int64_t> lengths;
    for (std::int64_t i = 0; i < tiles; ++i) {
        const std::int64_t next = i + 1 < tiles ? int32At(128 + std::size_t(i + 1) * 4) : std::int64_t(bytes.size());
        lengths.push_back(next - int32At(128 + std::size_t(i) * 4));
    }
    return lengths;
}

// 0.05 degree pixels over 10-30 E, 40-50 N (400 x 200), colours varying across; the west
// quarter has the nodata value 0.
fs::path NodataWestGeoTiff(const fs::path& folder) {
    const fs::path path = folder / "west-nodata.tif";
    encoder_test::WriteRaster(path, {400,
                                     200,
                                     Bands::Rgb,
                                     "EPSG:4326",
                                     {10, 0.05, 0, 50, 0, -0.05},
                                     0.0,
                                     [](int x, int y) -> std::array<std::uint8_t, 4> {
                                         if (x < 100) return {0, 0, 0, 255};
                                         return {std::uint8_t(40 + x / 2), std::uint8_t(30 + y), 90, 255};
                                     },
                                     {}});
    return path;
}

TEST(CliRaster, PyramidWithoutBoundsCoversTheInputsExtent) {
    const fs::path folder = fixture::FreshTempFolder("raster-extent-cli");
    const fs::path input = NodataWestGeoTiff(folder);
    const auto run = Cli({"pyramid", input.string(), "--levels", "1-3", "-o", (folder / "west").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "") << "progress only on a terminal";
    for (const char* name : {"west01.dat", "west02.dat", "west03.dat"}) {
        const QJsonObject info = Info(folder / name);
        EXPECT_EQ(info["map_top"].toDouble(), 50.0) << name;
        EXPECT_EQ(info["map_bottom"].toDouble(), 40.0) << name;
        EXPECT_EQ(info["map_left"].toDouble(), 10.0) << name;
        EXPECT_EQ(info["map_right"].toDouble(), 30.0) << name;
        const auto validate = Cli({"validate", (folder / name).string()});
        EXPECT_EQ(validate.status, 0) << name << ": " << validate.out;
    }
    // Level 3 has four columns of tiles; the first lies wholly over the nodata quarter and
    // has no picture: a header-only record.
    const auto lengths = RecordLengths(Bytes(folder / "west03.dat"));
    const int cols = Info(folder / "west03.dat")["tile_cols"].toInt();
    ASSERT_EQ(cols, 4);
    EXPECT_EQ(lengths[0], mapformat::kNoPictureRecordBytes) << "the west tile has no data";
    EXPECT_GT(lengths[std::size_t(cols - 1)], mapformat::kNoPictureRecordBytes) << "the east tile has a picture";
}

TEST(CliRaster, GivesTheSameBytesOnOneThreadAsOnSeveral) {
    const fs::path folder = fixture::FreshTempFolder("raster-jobs");
    const fs::path input = NodataWestGeoTiff(folder);
    for (const char* jobs : {"1", "3"}) {
        const auto run = Cli({"pyramid", input.string(), "--levels", "2-3", "--jobs", jobs, "-o",
                              (folder / (std::string("jobs") + jobs + "_")).string()});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    for (const char* level : {"02", "03"})
        EXPECT_EQ(Bytes(folder / (std::string("jobs1_") + level + ".dat")),
                  Bytes(folder / (std::string("jobs3_") + level + ".dat")))
            << "level " << level;
}

TEST(CliRaster, RefusesWhatCannotBeWrittenBeforeWritingAnything) {
    const fs::path inputs = fixture::FreshTempFolder("raster-refusals-in");
    const fs::path plain = inputs / "plain.png";
    encoder_test::WritePlainPng(plain, 32, 32, {1, 2, 3, 255});
    // A VRT of 393,216 x 236,000 pixels without sources near the equator: its level 10
    // needs 1536 x 1024 tiles, more than 2 GiB even at the smallest records.
    const fs::path huge = inputs / "huge.vrt";
    {
        GDALAllRegister();
        GDALDatasetH dataset =
            GDALCreate(GDALGetDriverByName("VRT"), huge.string().c_str(), 393216, 236000, 3, GDT_Byte, nullptr);
        ASSERT_TRUE(dataset);
        double transform[6] = {0, 1e-5, 0, 2.36, 0, -1e-5};
        GDALSetGeoTransform(dataset, transform);
        encoder_test::SetSrs(dataset, "EPSG:4326");
        GDALClose(dataset);
    }
    // 2,147,483,600 pixels across, without georeferencing: its tile count across passes the
    // int32 range when rounded up carelessly.
    const fs::path wide = inputs / "wide.vrt";
    {
        GDALDatasetH dataset =
            GDALCreate(GDALGetDriverByName("VRT"), wide.string().c_str(), 2147483600, 1, 3, GDT_Byte, nullptr);
        ASSERT_TRUE(dataset);
        GDALClose(dataset);
    }
    // As wide and 100 rows high, in pixels of 0.00000005 degrees: some 107 degrees across.
    const fs::path wideDegrees = inputs / "wide-degrees.vrt";
    {
        GDALDatasetH dataset =
            GDALCreate(GDALGetDriverByName("VRT"), wideDegrees.string().c_str(), 2147483600, 100, 3, GDT_Byte, nullptr);
        ASSERT_TRUE(dataset);
        double transform[6] = {0, 5e-8, 0, 10, 0, -5e-8};
        GDALSetGeoTransform(dataset, transform);
        GDALSetProjection(dataset, SRS_WKT_WGS84_LAT_LONG);
        GDALClose(dataset);
    }
    const fs::path folder = fixture::FreshTempFolder("raster-refusals-out");
    const std::string base = (folder / "out").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;  // a part of stderr
    } cases[] = {
        {"a picture without georeferencing and without --bounds",
         {"pyramid", plain.string(), "--levels", "1-2", "-o", base},
         "no georeferencing"},
        {"encode of a picture without georeferencing and without --bounds",
         {"encode", plain.string(), "--level", "1", "-o", base + ".dat"},
         "--bounds"},
        {"a level that cannot fit in 2 GiB",
         {"pyramid", huge.string(), "--levels", "1-10", "-o", base},
         "level 10 cannot fit"},
        {"an input whose grid needs a tile table too large for a reader",
         {"encode", wide.string(), "--level", "1", "--bounds", "10,0,0,10", "-o", base + ".dat"},
         "needs a table of"},
        {"a georeferenced input whose resolution needs a tile table too large for a reader",
         {"encode", wideDegrees.string(), "--level", "1", "-o", base + ".dat"},
         "tile table would pass"},
        {"encode of a level that cannot fit in 2 GiB",
         {"encode", huge.string(), "--level", "10", "-o", base + ".dat"},
         "level 10 cannot fit"},
        {"an unknown resampling",
         {"pyramid", plain.string(), "--levels", "1-2", "--bounds", "10,0,0,10", "--resampling", "nearest", "-o", base},
         "--resampling"},
        {"no jobs", {"pyramid", plain.string(), "--levels", "1-2", "--jobs", "0", "-o", base}, "--jobs"},
    };
    for (const Case& c : cases) {
        const auto run = Cli(c.args);
        EXPECT_EQ(run.status, 2) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(run.err.find("stopped after"), std::string::npos) << c.name << ": no tile was begun: " << run.err;
        EXPECT_EQ(fixture::FolderListing(folder), std::vector<std::string>{}) << c.name;
    }
}

// An output marked immutable cannot be replaced once every tile is written: the message says
// so instead of counting no tile, and the old file stays as it was.
TEST(CliRaster, SaysThatEveryTileWasWrittenWhenTheFileCannotTakeItsPlace) {
    const fs::path folder = fixture::FreshTempFolder("raster-immutable");
    const fs::path input = NodataWestGeoTiff(folder);
    const fs::path out = folder / "kept.dat";
    std::ofstream(out) << "old";
    if (std::system(("chattr +i '" + out.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system cannot mark a file immutable";
    const auto run = Cli({"encode", input.string(), "--level", "3", "-o", out.string()});
    EXPECT_EQ(std::system(("chattr -i '" + out.string() + "'").c_str()), 0);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("tiles were written, but the file could not take its place"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("stopped after"), std::string::npos) << run.err;
    EXPECT_EQ(Bytes(out), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(fixture::FolderListing(folder), (std::vector<std::string>{"kept.dat", "west-nodata.tif"}));
}

}  // namespace
