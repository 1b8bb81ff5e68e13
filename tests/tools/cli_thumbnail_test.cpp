// tessellor-cli thumbnail: which level it is made from, its size and transparency, the
// bounded work on huge maps, and hostile files that must leave no output behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "mapformat/tile_decoder.h"
#include "tests/support/map_fixture.h"
#include "tests/support/run_program.h"
#include "tools/thumbnail.h"

namespace {

namespace fs = std::filesystem;

constexpr long kMemoryLimitKilobytes = 64 * 1024;

// Under AddressSanitizer a run's peak is mostly shadow memory and quarantine, so the limit is
// checked in the other builds only.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

fixture::ProgramRun Cli(const std::vector<std::string>& args) {
    return fixture::RunProgram(TESSELLOR_CLI, args);
}

QImage ReadPng(const fs::path& path) {
    return QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_ARGB32);
}

// Opaque ARGB of a fixture colour as the decoder turns it into a pixel.
QRgb Opaque(std::uint16_t colour) {
    return 0xFF000000u | mapformat::PixelFromColour(colour);
}

fixture::Bytes UniformRecord(std::uint16_t colour) {
    fixture::TileRecord tile;
    tile.palette = {colour};
    tile.codes = fixture::UniformTileCodes(0);
    return fixture::MakeRecord(tile);
}

// A map of cols x rows tiles over fixed bounds, every tile the same record of one colour
// (all table entries point at it, so even two million tiles take a small file).
fixture::Bytes SharedRecordMap(std::int32_t cols, std::int32_t rows, std::uint16_t colour,
                               std::int32_t top = 60000000) {
    fixture::MapFile map;
    map.cols = cols;
    map.rows = rows;
    map.top = top;
    map.bottom = -60000000;
    map.left = -30000000;
    map.right = 30000000;
    map.records = {UniformRecord(colour)};
    map.offsets = std::vector<std::int32_t>(std::size_t(cols) * std::size_t(rows),
                                            std::int32_t(128 + 4 * std::int64_t(cols) * rows));
    return fixture::MakeMapFile(map);
}

void WriteFile(const fs::path& path, const fixture::Bytes& bytes) {
    const fs::path written = fixture::WriteTempFile(bytes, path.filename().string());
    fs::rename(written, path);
}

constexpr std::uint16_t kRed = 0x001F, kGreen = 0x07E0, kBlue = 0xF800, kWhite = 0xFFFF;

// Levels 1 to 3 of one map, each a different colour, and a level 4 of other bounds that is
// therefore not a level of the same map.
fs::path MakePyramid() {
    const fs::path folder = fixture::FreshTempFolder("pyramid");
    WriteFile(folder / "m01.dat", SharedRecordMap(1, 1, kRed));
    WriteFile(folder / "m02.dat", SharedRecordMap(2, 2, kGreen));
    WriteFile(folder / "m03.dat", SharedRecordMap(4, 4, kBlue));
    WriteFile(folder / "m04.dat", SharedRecordMap(8, 8, kWhite, 70000000));
    return folder;
}

TEST(Thumbnail, TakesTheSmallestLevelOfTheSameMapThatIsLargeEnough) {
    const fs::path folder = MakePyramid();
    struct Case {
        const char* name;
        const char* file;
        int size;
        const char* level;  // the level it must be made from
        QRgb colour;
        int side;  // the thumbnail's width and height
    } const cases[] = {
        {"a lower level suffices", "m03.dat", 128, "m01.dat", Opaque(kRed), 128},
        {"exactly large enough", "m03.dat", 256, "m01.dat", Opaque(kRed), 256},
        {"one pixel more needs the next level", "m01.dat", 257, "m02.dat", Opaque(kGreen), 257},
        {"a higher level when the file is too small", "m01.dat", 600, "m03.dat", Opaque(kBlue), 600},
        {"other bounds are another map", "m01.dat", 1024, "m03.dat", Opaque(kBlue), 1024},
        {"the largest of the map, never scaled up", "m02.dat", 1024, "m03.dat", Opaque(kBlue), 1024},
        {"a file of other bounds stands alone", "m04.dat", 128, "m04.dat", Opaque(kWhite), 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const thumbnail::LevelChoice choice = thumbnail::ChooseLevel((folder / c.file).string(), c.size, error);
        EXPECT_EQ(fs::path(choice.path).filename(), c.level);

        const fs::path out = folder / "thumb.png";
        const fixture::ProgramRun run =
            Cli({"thumbnail", (folder / c.file).string(), out.string(), "--size", std::to_string(c.size)});
        ASSERT_EQ(run.status, 0) << run.err;
        const QImage image = ReadPng(out);
        EXPECT_EQ(image.size(), QSize(c.side, c.side));
        EXPECT_EQ(image.pixel(0, 0), c.colour);
        EXPECT_EQ(image.pixel(c.side - 1, c.side - 1), c.colour);
        fs::remove(out);
    }
}

TEST(Thumbnail, KeepsTheAspectAndMakesTilesWithoutPictureTransparent) {
    const fs::path folder = fixture::FreshTempFolder("gaps");
    // 4 x 2 tiles: red, missing, missing, green / missing, blue, blue, missing. A missing tile
    // is one whose table entry points at the file header, so its record has no tile magic.
    fixture::MapFile map;
    map.cols = 4;
    map.rows = 2;
    map.records = {UniformRecord(kRed), UniformRecord(kGreen), UniformRecord(kBlue)};
    const std::vector<std::int32_t> at = fixture::RecordOffsets(map);
    map.offsets = std::vector<std::int32_t>{at[0], 0, 0, at[1], 0, at[2], at[2], 0};
    WriteFile(folder / "gaps05.dat", fixture::MakeMapFile(map));

    struct Case {
        const char* name;
        int size;
        QSize expected;
    } const cases[] = {
        {"scaled down", 128, {128, 64}},
        {"odd size rounds the short side", 101, {101, 51}},
        {"never scaled up", 4096 / 4, {1024, 512}},
        {"one pixel", 1, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = folder / "thumb.png";
        const fixture::ProgramRun run =
            Cli({"thumbnail", (folder / "gaps05.dat").string(), out.string(), "--size", std::to_string(c.size)});
        ASSERT_EQ(run.status, 0) << run.err;
        const QImage image = ReadPng(out);
        ASSERT_EQ(image.size(), c.expected);
        if (c.size >= 8) {
            // The middle of each tile's cell.
            const auto cell = [&](int col, int row) {
                return image.pixel(image.width() * (2 * col + 1) / 8, image.height() * (2 * row + 1) / 4);
            };
            EXPECT_EQ(cell(0, 0), Opaque(kRed));
            EXPECT_EQ(qAlpha(cell(1, 0)), 0);
            EXPECT_EQ(qAlpha(cell(2, 0)), 0);
            EXPECT_EQ(cell(3, 0), Opaque(kGreen));
            EXPECT_EQ(qAlpha(cell(0, 1)), 0);
            EXPECT_EQ(cell(1, 1), Opaque(kBlue));
            EXPECT_EQ(cell(2, 1), Opaque(kBlue));
            EXPECT_EQ(qAlpha(cell(3, 1)), 0);
        } else {
            // Four of the eight tiles have pictures, so the one pixel is half opaque.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 128);
        }
        fs::remove(out);
    }
}

TEST(Thumbnail, DecodesFewTilesOfAHugeLevelWithoutItsLowerLevels) {
    const fs::path folder = fixture::FreshTempFolder("huge");
    struct Case {
        const char* name;
        std::int32_t cols, rows;
        std::int64_t tiles;  // decoded for --size 256
        QSize expected;      // for --size 1024
    } const cases[] = {
        {"one tile", 1, 1, 1, {256, 256}},
        {"all tiles fit the budget", 16, 16, 256, {1024, 1024}},
        {"a wide strip", 2000, 1, 256, {1024, 1}},
        {"the largest grid a file may hold", 1448, 1448, 256, {1024, 1024}},
        {"higher than wide", 1024, 2000, 256, {524, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "big12.dat";
        WriteFile(file, SharedRecordMap(c.cols, c.rows, kGreen));
        std::string error;
        const thumbnail::Picture picture = thumbnail::MakeThumbnail(file.string(), 256, error);
        EXPECT_EQ(picture.decodedTiles, c.tiles) << error;
        EXPECT_LE(picture.decodedTiles, thumbnail::kMaxDecodedTiles);

        const fs::path out = folder / "thumb.png";
        const fixture::ProgramRun run = Cli({"thumbnail", file.string(), out.string(), "--size", "1024"});
        ASSERT_EQ(run.status, 0) << run.err;
        if (kMemoryMeasured) {
            EXPECT_LT(run.peakKilobytes, kMemoryLimitKilobytes);
        }
        const QImage image = ReadPng(out);
        EXPECT_EQ(image.size(), c.expected);
        EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2), Opaque(kGreen));
        fs::remove(out);
    }
}

// Every sibling level is opened to compare its bounds and size, and each open level holds its
// whole offset table (up to 8 MiB): only the chosen one may stay open, whatever the number of
// siblings, or the thumbnailer passes its memory limit.
TEST(Thumbnail, KeepsOnlyTheChosenLevelOpen) {
    const fs::path folder = fixture::FreshTempFolder("siblings");
    constexpr std::int32_t kSide = 1448;  // the largest table a file may hold
    const fixture::Bytes largest = SharedRecordMap(kSide, kSide, kGreen);
    for (int level = 1; level <= 8; ++level) WriteFile(folder / ("wide0" + std::to_string(level) + ".dat"), largest);
    struct Case {
        const char* name;
        const char* file;
        const char* chosen;
    } const cases[] = {
        {"all levels alike: the file itself", "wide05.dat", "wide05.dat"},
        {"the first of the siblings alike", "wide01.dat", "wide01.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_EQ(fs::path(thumbnail::ChooseLevel((folder / c.file).string(), 256, error).path).filename(), c.chosen);
        const fs::path out = folder / "thumb.png";
        const fixture::ProgramRun run = Cli({"thumbnail", (folder / c.file).string(), out.string(), "--size", "256"});
        ASSERT_EQ(run.status, 0) << run.err;
        if (kMemoryMeasured) {
            EXPECT_LT(run.peakKilobytes, kMemoryLimitKilobytes);
        }
        EXPECT_EQ(ReadPng(out).pixel(128, 128), Opaque(kGreen));
        fs::remove(out);
    }
}

TEST(Thumbnail, RefusesFilesItCannotShowAndWritesNothing) {
    const fs::path folder = fixture::FreshTempFolder("hostile");
    std::vector<fs::path> files;
    for (const char* subsystem : {"mapserver", "mapcanvas", "gdal"})
        if (const fs::path regressions = fs::path(TESSELLOR_TESTS_DIR) / subsystem / "fuzz_regressions";
            fs::is_directory(regressions))
            for (const auto& entry : fs::directory_iterator(regressions)) files.push_back(entry.path());
    ASSERT_FALSE(files.empty());

    fixture::MapFile noPicture;  // every entry outside the file
    noPicture.cols = 3;
    noPicture.rows = 3;
    noPicture.offsets = std::vector<std::int32_t>(9, 1 << 30);
    fixture::MapFile empty;
    empty.cols = 0;
    empty.rows = 0;
    fixture::MapFile tooLarge;  // a table of exactly 8 MiB
    tooLarge.cols = 2048;
    tooLarge.rows = 1024;
    tooLarge.offsets = std::vector<std::int32_t>{};
    struct Case {
        const char* name;
        fixture::Bytes bytes;
    } const cases[] = {
        {"no tile has a picture", fixture::MakeMapFile(noPicture)},
        {"no tiles at all", fixture::MakeMapFile(empty)},
        {"grid beyond the table limit", fixture::MakeMapFile(tooLarge)},
        {"header cut short", fixture::Bytes{'Q', 'M', 'F', 'T', 1, 0, 0, 0}},
        {"no magic", fixture::Bytes(200, 0)},
        {"empty file", fixture::Bytes{}},
    };
    for (const Case& c : cases) {
        files.push_back(folder / (std::string(c.name) + ".dat"));
        WriteFile(files.back(), c.bytes);
    }
    files.push_back(folder / "missing.dat");
    files.push_back(folder);  // a folder, not a file

    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const fs::path out = folder / "thumb.png";
        const fixture::ProgramRun run = Cli({"thumbnail", file.string(), out.string(), "--size", "256"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.rfind("tessellor-cli: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
        if (kMemoryMeasured) {
            EXPECT_LT(run.peakKilobytes, kMemoryLimitKilobytes);
        }
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Thumbnail, DemoLevels) {
    const fs::path demo = TESSELLOR_DEMO_DIR;
    if (!fs::exists(demo / "world01.dat")) GTEST_SKIP() << "no demo map (Debian's xplanet-images is missing)";
    const fs::path folder = fixture::FreshTempFolder("demo");
    // Level 1 is one tile: a thumbnail of that size is the tile itself, whichever level is asked.
    const fs::path tile = folder / "tile.png";
    ASSERT_EQ(Cli({"tile", (demo / "world01.dat").string(), "0", "0", "-o", tile.string()}).status, 0);
    const QImage levelOne = ReadPng(tile);
    struct Case {
        const char* file;
        int size;
        int side;
    } const cases[] = {
        {"world01.dat", 256, 256}, {"world02.dat", 256, 256},   {"world03.dat", 256, 256},   {"world04.dat", 256, 256},
        {"world04.dat", 128, 128}, {"world01.dat", 1024, 1024}, {"world04.dat", 1024, 1024}, {"world03.dat", 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.size));
        const fs::path out = folder / "thumb.png";
        const fixture::ProgramRun run =
            Cli({"thumbnail", (demo / c.file).string(), out.string(), "--size", std::to_string(c.size)});
        ASSERT_EQ(run.status, 0) << run.err;
        if (kMemoryMeasured) {
            EXPECT_LT(run.peakKilobytes, kMemoryLimitKilobytes);
        }
        const QImage image = ReadPng(out);
        EXPECT_EQ(image.size(), QSize(c.side, c.side));
        if (c.size == 256) {
            EXPECT_EQ(image, levelOne);
        }
        fs::remove(out);
    }
}

// The thumbnail names its original as a file manager's cache expects: URI, time and size.
TEST(Thumbnail, NamesTheFileItShows) {
    const fs::path folder = fixture::FreshTempFolder("names");
    struct Case {
        const char* name;
        std::string file;
        std::string uriEnd;  // percent-encoded bytes
    } const cases[] = {
        {"plain name", "map01.dat", "/names/map01.dat"},
        {"space, percent and a byte that is not UTF-8", "a b%\xE9.dat", "/names/a%20b%25%E9.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / c.file;
        WriteFile(file, SharedRecordMap(1, 1, kRed));
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        const fs::path out = folder / "thumb.png";
        ASSERT_EQ(Cli({"thumbnail", file.string(), out.string()}).status, 0);
        const QImage image = ReadPng(out);
        const std::string uri = image.text("Thumb::URI").toStdString();
        EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
        EXPECT_TRUE(uri.ends_with(c.uriEnd)) << uri;
        EXPECT_EQ(image.text("Thumb::MTime").toLongLong(), info.st_mtime);
        EXPECT_EQ(image.text("Thumb::Size").toLongLong(), info.st_size);
        fs::remove(out);
    }
}

TEST(Thumbnail, RefusesBadArguments) {
    const fs::path folder = MakePyramid();
    const std::string map = (folder / "m01.dat").string(), out = (folder / "thumb.png").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } const cases[] = {
        {"size 0", {"thumbnail", map, out, "--size", "0"}},
        {"size above the largest", {"thumbnail", map, out, "--size", "1025"}},
        {"size not a number", {"thumbnail", map, out, "--size", "big"}},
        {"no output", {"thumbnail", map}},
        {"output is the input", {"thumbnail", map, map}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixture::ProgramRun run = Cli(c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(fs::file_size(map), SharedRecordMap(1, 1, kRed).size());
}

}  // namespace
