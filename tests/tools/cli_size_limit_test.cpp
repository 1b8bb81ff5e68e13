// pyramid when a level passes the file size limit while it is written: the run ends with a
// usage status and one line naming that level's file and how many of its tiles were written,
// and no file is left. The levels are written in one pass from the top level down, and the top
// level, with four times the tiles of the next, is the one that passes the limit first.
// The command runs in this process through its own entry, with the limit lowered to a size
// the test derives from a complete run, since the real limit would mean writing 2 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mapformat/level_name.h"
#include "mapformat/map_level_file.h"
#include "mapwriter/pyramid_plan.h"
#include "tests/support/gdal_rasters.h"
#include "tests/support/map_fixture.h"
#include "tools/cli_common.h"
#include "tools/cli_encode.h"
#include "tools/cli_registry.h"

namespace {

namespace fs = std::filesystem;
using encoder_test::Bands;

struct CommandRun {
    int status = -1;
    std::string out, err;
};

std::string Text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs pyramid in this process with the file size limit given, its stdout and stderr caught
// in files.
CommandRun Pyramid(const std::vector<std::string>& args, std::int64_t maxFileBytes) {
    QStringList list;
    for (const std::string& arg : args) list << ArgumentText(arg);
    const fs::path outPath = fixture::TempDir() / "pyramid-out.txt", errPath = fixture::TempDir() / "pyramid-err.txt";
    std::fflush(stdout);
    std::fflush(stderr);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int keptOut = dup(1), keptErr = dup(2);
    EXPECT_TRUE(out >= 0 && err >= 0 && keptOut >= 0 && keptErr >= 0);
    dup2(out, 1);
    dup2(err, 2);
    CommandRun run;
    run.status = RunPyramid(list, maxFileBytes);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(keptOut, 1);
    dup2(keptErr, 2);
    for (int fd : {out, err, keptOut, keptErr}) close(fd);
    run.out = Text(outPath);
    run.err = Text(errPath);
    return run;
}

// Colours that change from pixel to pixel, so that every tile needs a large record.
fs::path NoisyGeoTiff(const fs::path& folder) {
    const fs::path path = folder / "noise.tif";
    encoder_test::WriteRaster(
        path, {1000,
               1000,
               Bands::Rgb,
               "EPSG:4326",
               {0, 0.03, 0, 30, 0, -0.03},
               std::nullopt,
               [](int x, int y) -> std::array<std::uint8_t, 4> {
                   const std::uint32_t h = (std::uint32_t(x) * 2654435761u) ^ (std::uint32_t(y) * 2246822519u);
                   const std::uint32_t mixed = (h ^ (h >> 15)) * 2246822519u;
                   return {std::uint8_t(mixed >> 24), std::uint8_t(mixed >> 16), std::uint8_t(mixed >> 8), 255};
               },
               {}});
    return path;
}

TEST(CliSizeLimit, ALevelPassingTheLimitMidWriteStopsAndLeavesNoFile) {
    const fs::path inputs = fixture::FreshTempFolder("size-limit-in");
    const fs::path input = NoisyGeoTiff(inputs);
    struct Case {
        const char* name;
        int firstLevel, lastLevel;
        int recordsThatFit;  // of the top level's records, in tile order
    } cases[] = {
        {"the top of three levels stops part way", 1, 3, 5},
        {"the top of three levels stops after its first record", 1, 3, 1},
        {"the top of two levels stops at its last record", 2, 3, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string levels = std::to_string(c.firstLevel) + "-" + std::to_string(c.lastLevel);
        // A complete run gives the levels' record sizes and the files the stopped run must
        // leave unchanged.
        const fs::path whole = fixture::FreshTempFolder("size-limit-whole");
        const auto complete =
            Pyramid({input.string(), "--levels", levels, "-o", (whole / "map").string()}, mapformat::kMaxFileBytes);
        ASSERT_EQ(complete.status, kExitOk) << complete.err;

        // The limit lies half way through the record after the last one that fits.
        mapformat::MapLevelFile failing;
        ASSERT_EQ(failing.Open(mapformat::LevelFileName((whole / "map").string(), c.lastLevel)),
                  mapformat::MapOutcome::Ok);
        const std::int64_t tiles = std::int64_t(failing.Offsets().size());
        ASSERT_LT(c.recordsThatFit, tiles);
        const mapformat::RecordLocation next = failing.Locate(c.recordsThatFit);
        const std::int64_t limit = next.offset + next.length / 2;
        for (int level = c.firstLevel; level <= c.lastLevel; ++level) {
            mapformat::MapLevelFile file;
            ASSERT_EQ(file.Open(mapformat::LevelFileName((whole / "map").string(), level)), mapformat::MapOutcome::Ok);
            const auto& header = file.Header();
            const std::int64_t count = std::int64_t(header.TileCols) * header.TileRows;
            ASSERT_LE(mapwriter::SmallestFileBytes(header.TileCols, header.TileRows, count), limit)
                << "level " << level << " would be refused before the first tile";
        }

        const fs::path folder = fixture::FreshTempFolder("size-limit-stopped");
        const std::string base = (folder / "map").string();
        const auto run = Pyramid({input.string(), "--levels", levels, "-o", base}, limit);
        EXPECT_EQ(run.status, kExitUsage);

        const std::string failingFile = mapformat::LevelFileName(base, c.lastLevel);
        const std::string stopped = "stopped after " + std::to_string(c.recordsThatFit) + " of " +
                                    std::to_string(tiles) + " tiles and removed the partial file";
        EXPECT_EQ(run.err.rfind("tessellor-cli: " + failingFile + ": ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(stopped), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_EQ(run.err.find("already finished"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "no level is finished";
        EXPECT_EQ(fixture::FolderListing(folder), std::vector<std::string>{})
            << "neither a level file nor a temporary one is left";
    }
}

}  // namespace
