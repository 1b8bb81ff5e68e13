// Tile captions through `tessellor-cli tile --json`, run as a separate process.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "tests/support/map_fixture.h"

namespace {

// Builds a small map file of three tiles in one row and runs the CLI once per tile, passing the
// column as an argument. The corner coordinates put into each tile record, in millionths of a
// degree, must come back in the JSON as a degrees-minutes-seconds caption and as a decimal one.
// The records are appended in column order, so tiles[i] is the tile that column i of the later
// cases asks for.
TEST(CliCaption, BothFormsIncludingANonBqmTile) {
    fixture::MapFile map;
    map.cols = 3;
    map.rows = 1;
    map.top = 50'000'000;
    map.bottom = 40'000'000;
    map.left = 0;
    map.right = 3'000'000;
    const struct {
        std::int32_t left, top;
        const char* magic;
    } tiles[] = {{8'500'000, 47'609'700, "BQM"}, {-500'000, -33'868'800, "BQM"}, {1'000'000, 2'000'000, "XYZ"}};
    for (const auto& t : tiles) {
        fixture::TileRecord tile;
        tile.magic = t.magic;
        tile.left = t.left;
        tile.top = t.top;
        tile.palette = {0x7C00};
        tile.codes = fixture::UniformTileCodes(0);
        map.records.push_back(fixture::MakeRecord(tile));
    }
    const QString file =
        QString::fromStdString(fixture::WriteTempFile(fixture::MakeMapFile(map), "captions.dat").string());
    // Each run writes its pixels to this one path; the test reads only the JSON.
    const QString raw = QString::fromStdString((fixture::TempDir() / "caption.raw").string());

    struct Case {
        const char* name;
        const char* col;
        const char* caption;
        const char* captionDecimal;
    };
    // Seconds are cut, not rounded: 47.6097 is 47°, then 0.6097 * 60 = 36.582 gives 36', and 0.582
    // * 60 = 34.92 gives 34". A negative value turns into W or S with its size unsigned.
    const Case cases[] = {
        {"north and east", "0", "E 8° 30' 00\" / N 47° 36' 34\"", "8.50000 / 47.60970"},
        {"south and west", "1", "W 0° 30' 00\" / S 33° 52' 07\"", "-0.50000 / -33.86880"},
        {"not BQM: the fresh slot's zero corners", "2", "E 0° 00' 00\" / N 0° 00' 00\"", "0.00000 / 0.00000"},
    };
    for (const Case& c : cases) {
        QProcess process;
        process.start(QStringLiteral(TESSELLOR_CLI), {"tile", file, c.col, "0", "--raw", raw, "--json"});
        ASSERT_TRUE(process.waitForFinished(30000)) << c.name;
        ASSERT_EQ(process.exitCode(), 0) << c.name << ": " << process.readAllStandardError().toStdString();
        const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        EXPECT_EQ(json["caption"].toString().toStdString(), c.caption) << c.name;
        EXPECT_EQ(json["caption_decimal"].toString().toStdString(), c.captionDecimal) << c.name;
    }
}

}  // namespace
