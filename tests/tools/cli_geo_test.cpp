// The geo, pixel and format commands of tessellor-cli, run as a separate process on small
// map files.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/map_fixture.h"

namespace {

// The result of one run of the tool. exitCode stays -1 when the process could not start or did not
// finish in time, and is -2 after a crash, so neither can pass for a status that a test expects.
struct CliRun {
    int exitCode = -1;
    QString out, err;
};

// Blocks until the tool ends, for at most 30 seconds; QProcess collects both streams meanwhile.
// The arguments go over as a list with no shell between, so a leading minus sign or a space
// arrives as written. The output is decoded as UTF-8, so a degree sign written in another encoding
// would not compare equal.
CliRun RunCli(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(TESSELLOR_CLI), args);
    CliRun run;
    // A tool that cannot be started also leaves here, with out and err empty, so -1 is the one
    // sign of it.
    if (!process.waitForFinished(30000)) return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A map file with the given bounds (micro-degrees) and grid; the commands read no tiles.
QString MapWith(const char* name, std::int32_t top, std::int32_t bottom, std::int32_t left, std::int32_t right,
                std::int32_t cols = 8, std::int32_t rows = 10) {
    // The pixel size follows from the grid at 256 pixels a tile: the default 8 x 10 gives 2048 x
    // 2560, the bottom-right corner that the tests below expect.
    fixture::MapFile map;
    map.cols = cols;
    map.rows = rows;
    map.top = top;
    map.bottom = bottom;
    map.left = left;
    map.right = right;
    return QString::fromStdString(fixture::WriteTempFile(fixture::MakeMapFile(map), name).string());
}

// 60N to 40N, 10E to 30E, 8 x 10 tiles.
const QString& ExampleMap() {
    // The static writes the file on the first call and lives until the program ends, so callers
    // may keep the reference, as the case table in GeoToPixel does.
    static const QString path = MapWith("example.dat", 60'000'000, 40'000'000, 10'000'000, 30'000'000);
    return path;
}

// Text that is not a JSON object gives an empty object, whose missing keys read as 0 or as empty
// text.
QJsonObject JsonOf(const CliRun& run) {
    return QJsonDocument::fromJson(run.out.toUtf8()).object();
}

// Checks one pixel in several forms: the exact doubles, the degree texts, the decimal texts, and
// the pixel that the result converts back to.
TEST(CliGeo, PixelToGeoAndBack) {
    struct Case {
        const char* name;
        const char* x;
        const char* y;
        double lat, lon;
        const char *latText, *lonText, *latDecimal, *lonDecimal;
        int backX, backY;
    };
    // The hexadecimal literals pin the last bit of the double. The degree text cuts off the
    // seconds while the decimal text rounds: a latitude one bit below 40 reads 39° 59' 59" in one
    // and 40.00000 in the other. Longitude is linear: x = -300 gives 10 - 300 * 20 / 2048 =
    // 7.0703125. Latitude is not, so the centre row lies at 51.065 and not at 50.
    const Case cases[] = {
        {"centre comes back as itself", "1024", "1280", 0x1.988596bdbfda6p+5, 20.0, "N 51° 03' 54\"", "E 20° 00' 00\"",
         "51.06523", "20.00000", 1024, 1280},
        {"top-left corner, just above the bound", "0", "0", 0x1.e000000000001p+5, 10.0, "N 60° 00' 00\"",
         "E 10° 00' 00\"", "60.00000", "10.00000", 0, 0},
        {"bottom-right corner, one second short of the bound", "2048", "2560", 0x1.3ffffffffffffp+5, 30.0,
         "N 39° 59' 59\"", "E 30° 00' 00\"", "40.00000", "30.00000", 2048, 2560},
        {"negative pixels are values, not options", "-300", "-5000", 0x1.3e7e5f53b8f9ap+6, 7.0703125, "N 79° 37' 24\"",
         "E 7° 04' 13\"", "79.62341", "7.07031", -300, -5000},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli({"geo", ExampleMap(), c.x, c.y, "--json"});
        // ASSERT, because without output the JSON checks below would only add noise to the
        // failure.
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err.toStdString();
        const QJsonObject json = JsonOf(run);
        EXPECT_EQ(json["lat"].toDouble(), c.lat) << c.name;
        EXPECT_EQ(json["lon"].toDouble(), c.lon) << c.name;
        EXPECT_EQ(json["lat_text"].toString().toStdString(), c.latText) << c.name;
        EXPECT_EQ(json["lon_text"].toString().toStdString(), c.lonText) << c.name;
        EXPECT_EQ(json["lat_decimal"].toString().toStdString(), c.latDecimal) << c.name;
        EXPECT_EQ(json["lon_decimal"].toString().toStdString(), c.lonDecimal) << c.name;
        EXPECT_EQ(json["x"].toInt(), c.backX) << c.name;
        EXPECT_EQ(json["y"].toInt(), c.backY) << c.name;
    }

    // Without --json the layout is free; the test asks just that the latitude text and the pixel
    // pair occur in it.
    const CliRun plain = RunCli({"geo", ExampleMap(), "1024", "1280"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(plain.out.contains("N 51° 03' 54\"")) << plain.out.toStdString();
    EXPECT_TRUE(plain.out.contains("1024, 1280")) << plain.out.toStdString();
}

TEST(CliGeo, GeoToPixel) {
    // One tile is 256 pixels wide and spans 256 degrees here, so a degree is exactly one pixel and
    // a longitude of 2.5 lands on a true tie.
    const QString halves = MapWith("halves.dat", 60'000'000, 40'000'000, 0, 256'000'000, 1, 10);
    struct Case {
        const char* name;
        const QString& map;
        const char* lat;
        const char* lon;
        int x, y;
    };
    // Ties go to the even neighbour: 2.5 to 2, 3.5 to 4, -2.5 to -2. A latitude of exactly 90 or
    // -90 is a valid argument and gives a large finite pixel, whereas a map bound at a pole makes
    // geo fail.
    const Case cases[] = {
        {"top-left bound", ExampleMap(), "60", "10", 0, 0},
        {"bottom-right bound", ExampleMap(), "40", "30", 2048, 2560},
        {"latitude on the Mercator scale", ExampleMap(), "51.06522892228831", "20", 1024, 1280},
        {"the North Pole lies above the map", ExampleMap(), "90", "20", 1024, -166350},
        {"the South Pole lies below it", ExampleMap(), "-90", "20", 1024, 178520},
        {"2.5 rounds to 2", halves, "60", "2.5", 2, 0},
        {"3.5 rounds to 4", halves, "60", "3.5", 4, 0},
        {"-2.5 rounds to -2", halves, "60", "-2.5", -2, 0},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli({"pixel", c.map, c.lat, c.lon, "--json"});
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err.toStdString();
        const QJsonObject json = JsonOf(run);
        EXPECT_EQ(json["x"].toInt(), c.x) << c.name;
        EXPECT_EQ(json["y"].toInt(), c.y) << c.name;
    }
    const CliRun plain = RunCli({"pixel", halves, "60", "3.5"});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_TRUE(plain.out.contains("4, 0")) << plain.out.toStdString();
}

// The top bound is one micro-degree short of the pole, the closest the file's integers can come.
// The seconds are cut off, so the text must not read 90°.
TEST(CliGeo, NearPoleBoundStillConverts) {
    const CliRun run =
        RunCli({"geo", MapWith("near.dat", 89'999'999, 40'000'000, 10'000'000, 30'000'000), "0", "0", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(JsonOf(run)["lat_text"].toString().toStdString(), "N 89° 59' 59\"");
}

// Status 1 stands for a file that cannot be read as a map, 2 for a bad argument and 4 for
// arithmetic that fails on valid arguments. In each case stdout must stay empty, with --json too.
TEST(CliGeo, FailuresAndTheirExitStatus) {
    const QString northPole = MapWith("north.dat", 90'000'000, 40'000'000, 10'000'000, 30'000'000);
    const QString southPole = MapWith("south.dat", 60'000'000, -90'000'000, 10'000'000, 30'000'000);
    const QString noWidth = MapWith("nowidth.dat", 60'000'000, 40'000'000, 10'000'000, 10'000'000);
    // 200 bytes are more than the 128-byte header, so the contents and not the length make this
    // file fail.
    const QString notAMap =
        QString::fromStdString(fixture::WriteTempFile(fixture::Bytes(200, 'x'), "notamap.dat").string());
    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        const char* error;  // must appear on stderr
    };
    // With zero width, longitude 20 divides 10 by 0, while longitude 10 divides 0 by 0, which is
    // the invalid operation. A y of -100000000 fits 32 bits and fails in the arithmetic, but an x
    // of 2147483648 is one too large and is refused as an argument. "nan" parses as a number, so
    // the range check has to catch it, although every ordered comparison with it is false.
    const Case cases[] = {
        {"map top at the pole", {"geo", northPole, "0", "0"}, 4, "Floating point division by zero"},
        {"map bottom at the pole", {"geo", southPole, "5", "5", "--json"}, 4, "Floating point division by zero"},
        {"far above the map", {"geo", ExampleMap(), "0", "-100000000"}, 4, "Floating point overflow"},
        {"zero width", {"pixel", noWidth, "50", "20"}, 4, "Floating point division by zero"},
        {"zero width, on the edge", {"pixel", noWidth, "50", "10", "--json"}, 4, "Invalid floating point operation"},
        {"pixel beyond the double range", {"pixel", ExampleMap(), "50", "1e308"}, 4, "Floating point overflow"},
        {"missing file", {"geo", "/nonexistent/map.dat", "0", "0"}, 1, "/nonexistent/map.dat"},
        {"not a map file", {"pixel", notAMap, "50", "20"}, 1, "notamap.dat"},
        {"pixel out of the 32-bit range", {"geo", ExampleMap(), "2147483648", "0"}, 2, "X and Y"},
        {"not a number", {"pixel", ExampleMap(), "north", "20"}, 2, "LAT and LON"},
        {"latitude beyond the pole", {"pixel", ExampleMap(), "90.000001", "20"}, 2, "LAT must lie between -90 and 90"},
        {"latitude beyond the south pole",
         {"pixel", ExampleMap(), "-91", "20", "--json"},
         2,
         "LAT must lie between -90 and 90"},
        {"latitude not a number", {"pixel", ExampleMap(), "nan", "20"}, 2, "LAT must lie between -90 and 90"},
        {"format needs lat or lon", {"format", "height", "5"}, 2, "lat or lon"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.error))) << c.name << ": " << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << c.name << ": " << run.out.toStdString();
    }
}

TEST(CliGeo, FormatPrintsTheTextsAsUtf8) {
    struct Case {
        const char* value;
        const char* decimal;
        const char* sexagesimal;  // longitude form
        bool latitudeToo;         // the latitude forms differ only in the letter; a few suffice
    };
    // Seconds are cut off: 13.405 has no exact double and falls just below 18", so it reads 17".
    // Decimals round, and 0.015625, an exact tie, goes up to 0.01563 rather than to the even
    // 0.01562. A negative value keeps its sign or its W even when its digits are all zero, and
    // 2000 shows that longitude has no range check.
    const Case cases[] = {
        {"0", "0.00000", "E 0° 00' 00\"", true},
        {"0.5", "0.50000", "E 0° 30' 00\"", false},
        {"8.5", "8.50000", "E 8° 30' 00\"", false},
        {"-8.5", "-8.50000", "W 8° 30' 00\"", true},
        {"13.405", "13.40500", "E 13° 24' 17\"", false},
        {"10.999999", "11.00000", "E 10° 59' 59\"", false},
        {"-122.3331", "-122.33310", "W 122° 19' 59\"", false},
        {"0.015625", "0.01563", "E 0° 00' 56\"", false},
        {"-0.000001", "-0.00000", "W 0° 00' 00\"", true},
        {"179.999999", "180.00000", "E 179° 59' 59\"", false},
        {"2000", "2000.00000", "E 2000° 00' 00\"", false},
        {"0.123415", "0.12342", "E 0° 07' 24\"", false},
    };
    for (const Case& c : cases) {
        // The latitude text is derived from the longitude text by swapping the letter, E for N and
        // W for S; the digits stay the same.
        std::string lat = c.sexagesimal;
        lat[0] = lat[0] == 'E' ? 'N' : 'S';
        struct Expectation {
            QStringList args;
            std::string expected;
        };
        // --decimal is tried after the value here and before it in the latitude runs, so its
        // position must not matter, even next to a negative value.
        std::vector<Expectation> runs{{{"format", "lon", c.value}, c.sexagesimal},
                                      {{"format", "lon", c.value, "--decimal"}, c.decimal}};
        if (c.latitudeToo) {
            runs.push_back({{"format", "lat", c.value}, lat});
            runs.push_back({{"format", "lat", "--decimal", c.value}, c.decimal});
        }
        for (const Expectation& r : runs) {
            const CliRun run = RunCli(r.args);
            EXPECT_EQ(run.exitCode, 0) << r.args.join(' ').toStdString();
            // Compares the whole output, so an extra blank or a second line break fails as well.
            EXPECT_EQ(run.out.toStdString(), r.expected + "\n") << r.args.join(' ').toStdString();
        }
    }
}

}  // namespace
