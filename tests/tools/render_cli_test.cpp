// The render command end to end: arguments, exit statuses and the pixels it writes.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>

#include "tests/support/map_fixture.h"

namespace {

// Starts the command-line program as a child process and judges it by its exit code, its stderr
// and the file it writes. Render adds the subcommand and returns a CliRun; RawPixel or QImage then
// turns the output back into 0xRRGGBB values to compare. Output names are fixed, so the tests that
// write raw files delete the old one before each run. A crash is reported as exit code -1, which
// no case expects.
struct CliRun {
    int exitCode = -1;
    QByteArray stderrText;
};

CliRun Render(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(TESSELLOR_CLI), QStringList{QStringLiteral("render")} + args);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardError()};
}

QString Temp(const char* name) {
    return QString::fromStdString((fixture::TempDir() / name).string());
}

// A 1 x 1 map whose only tile is pure red.
QString RedMap() {
    // The map below copies its bounds from this tile, so that the tile covers the whole map.
    fixture::TileRecord tile;
    tile.top = 50'000'000;
    tile.bottom = 40'000'000;
    tile.left = 10'000'000;
    tile.right = 20'000'000;
    tile.palette = {0x001F};  // red 31 of 31
    tile.codes = fixture::UniformTileCodes(0);
    fixture::MapFile map;
    map.top = tile.top;
    map.bottom = tile.bottom;
    map.left = tile.left;
    map.right = tile.right;
    map.level = 3;
    map.records = {fixture::MakeRecord(tile)};
    return QString::fromStdString(fixture::WriteTempFile(fixture::MakeMapFile(map), "red03.dat").string());
}

// The pixel at (x, y) of a --raw file: blue, green, red bytes, then one unused byte.
std::uint32_t RawPixel(const QByteArray& raw, int width, int x, int y) {
    // Reading through unsigned char keeps a byte such as 0xF8 from being sign-extended. Rows
    // follow one another without padding: at width 3, pixel (2, 1) starts at (1 * 3 + 2) * 4 = 20,
    // the last pixel of a 3 x 2 file. The bounds are the caller's duty, so check the file's size
    // first.
    const auto* p = reinterpret_cast<const unsigned char*>(raw.constData()) +
                    (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
}

TEST(RenderCommand, WritesWhatThePaintPutsOnTheScreen) {
    const QString map = RedMap();
    struct Pixel {
        int x, y;
        std::uint32_t colour;
    };
    struct Case {
        const char* name;
        QStringList args;
        int width, height;
        std::vector<Pixel> pixels;
    };
    // The origin is the map pixel shown at client (0, 0), and tiles are 256 pixels wide. Origin
    // 255 with width 3 therefore shows the last column of one tile and two columns of the next,
    // and in the 300-wide picture of the one-tile map x 256 is the first column outside it. The
    // tile's red reads back as 0xF8, not 0xFF, because the 5-bit 31 becomes 31 * 8 = 248.
    const Case cases[] = {
        {"idle binding: placeholder everywhere, copy from (255, 0)",
         {"--idle", "--origin", "255,0", "--size", "3,2"},
         3,
         2,
         {{0, 0, 0xC0DCC0}, {2, 1, 0xC0DCC0}}},
        {"idle with overlay: black frame lines at the tile edges",
         {"--idle", "--origin", "0,0", "--size", "2,2", "--overlay"},
         2,
         2,
         {{0, 0, 0x000000}, {1, 1, 0xC0DCC0}}},
        {"negative origin clamps to the map corner",
         {"--idle", "--origin", "-9,-9", "--size", "2,2", "--overlay"},
         2,
         2,
         {{1, 0, 0x000000}}},
        {"map file: the tile, then a grey cell with a white left line right of the grid",
         {map, "--origin", "0,0", "--size", "300,20", "--overlay"},
         300,
         20,
         {{100, 10, 0xF80000}, {100, 0, 0x000000}, {256, 5, 0xFFFFFF}, {257, 5, 0xC0C0C0}}},
        {"map file painted three times: the last paint, from the kept cache, shows the same",
         {map, "--origin", "0,0", "--size", "300,20", "--overlay", "--repeat", "3"},
         300,
         20,
         {{100, 10, 0xF80000}, {100, 0, 0x000000}, {256, 5, 0xFFFFFF}, {257, 5, 0xC0C0C0}}},
    };
    for (const Case& c : cases) {
        const QString out = Temp("render.raw");
        // Without this, a run that wrote nothing could pass on the pixels of the case before it.
        QFile::remove(out);
        const CliRun run = Render(c.args + QStringList{"--raw", out});
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.stderrText.constData();
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        const QByteArray raw = file.readAll();
        // Four bytes per pixel, so 300 x 20 gives 24000. This must stop the test on a mismatch,
        // because RawPixel would read past the end of a short file.
        ASSERT_EQ(raw.size(), qsizetype(c.width) * c.height * 4) << c.name;
        for (const Pixel& p : c.pixels)
            EXPECT_EQ(RawPixel(raw, c.width, p.x, p.y), p.colour) << c.name << " at " << p.x << "," << p.y;
    }
}

TEST(RenderCommand, PngHoldsTheSamePicture) {
    const QString out = Temp("render.png");
    const CliRun run = Render({"--idle", "--origin", "250,0", "--size", "20,10", "--overlay", "-o", out});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText.constData();
    const QImage image(out);
    // A file that cannot be read gives a null image of size 0 x 0, so this also catches a missing
    // or broken PNG.
    ASSERT_EQ(image.size(), QSize(20, 10));
    // Tile 1 starts at map x 256, which is client x 256 - 250 = 6. The mask drops the alpha byte
    // that pixel() returns above the colour.
    EXPECT_EQ(image.pixel(6, 5) & 0xFFFFFF, 0x000000u) << "tile 1's left line at client x 6";
    EXPECT_EQ(image.pixel(5, 5) & 0xFFFFFF, 0xC0DCC0u);
}

TEST(RenderCommand, RefusesBadInputWithoutWriting) {
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
    };
    // Exit status 1 stands for a map file that cannot be used, 2 for arguments that make no sense.
    // With both a file and --idle the status must be 2, whatever x.dat is. The program's own
    // binary serves as a file that exists but is no map.
    const Case cases[] = {
        {"map file that does not exist", {"/nonexistent/map07.dat", "--origin", "0,0", "--size", "4,4"}, 1},
        {"not a map file", {QStringLiteral(TESSELLOR_CLI), "--origin", "0,0", "--size", "4,4"}, 1},
        {"both a file and --idle", {"x.dat", "--idle", "--origin", "0,0", "--size", "4,4"}, 2},
        {"origin without a comma", {"--idle", "--origin", "5", "--size", "4,4"}, 2},
        {"negative size", {"--idle", "--origin", "0,0", "--size", "-4,4"}, 2},
        {"size beyond the limit", {"--idle", "--origin", "0,0", "--size", "100000,4"}, 2},
        {"no paint at all", {"--idle", "--origin", "0,0", "--size", "4,4", "--repeat", "0"}, 2},
        {"repeat count that is no number", {"--idle", "--origin", "0,0", "--size", "4,4", "--repeat", "many"}, 2},
    };
    for (const Case& c : cases) {
        const QString out = Temp("refused.raw");
        // The file must be gone beforehand, or the last check would blame this run for an old one.
        QFile::remove(out);
        const CliRun run = Render(c.args + QStringList{"--raw", out});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_FALSE(run.stderrText.isEmpty()) << c.name << ": no message";
        EXPECT_FALSE(QFile::exists(out)) << c.name << ": wrote output anyway";
    }
}

}  // namespace
