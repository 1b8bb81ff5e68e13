// tessellor-cli info, tile and validate against their contract: JSON keys and values, exit
// statuses, output files, and one line per problem.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <filesystem>

#include "mapformat/tile_decoder.h"
#include "tests/support/map_fixture.h"

namespace {

// The streams stay raw bytes here, so tests can count line breaks before anything is decoded. A
// crash gives status -1, which the tool does not return by itself.
struct CliRun {
    int status = -1;
    QByteArray out, err;
};

// The child gets a copy of this process's environment, changed only where XDG_RUNTIME_DIR is not
// set. Several tests count the lines on stderr and expect exactly one, so a warning from Qt would
// fail them. The two-minute limit leaves room for the maps with two million tiles.
CliRun Cli(const QStringList& args) {
    QProcess process;
    // A desktop session has a runtime folder; without one Qt adds a warning line to stderr.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("XDG_RUNTIME_DIR"))) {
        const auto runtime = fixture::TempDir() / "runtime";
        std::filesystem::create_directories(runtime);
        // Qt also warns about a runtime folder that others can enter, so creating it is not
        // enough; owner_all is mode 0700.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESSELLOR_CLI), args);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

QString Path(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Also checks the form of the output: one line, ended by a line break, holding valid JSON. EXPECT
// is used since ASSERT cannot return from a function that has a result; after a parse error the
// caller gets an empty object and its own checks fail too.
QJsonObject Json(const QByteArray& line) {
    EXPECT_TRUE(line.endsWith('\n')) << line.constData();
    EXPECT_EQ(line.count('\n'), 1) << "one line: " << line.constData();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.constData();
    return doc.object();
}

// Builds a tile record with fixed bounds, so that tests choose just the colours, the code stream
// and the top. The bottom lies 1000 micro-degrees lower: a top of 45000000 gives 44999000, read
// back as 44.999. The right bound, 61.318676 degrees, has no exact double and so tests the
// printing of digits.
fixture::Bytes Record(std::vector<std::uint16_t> palette, std::vector<std::uint8_t> codes, std::int32_t top = 0) {
    fixture::TileRecord tile;
    tile.top = top;
    tile.bottom = top - 1000;
    tile.left = 7000000;
    tile.right = 61318676;
    tile.palette = std::move(palette);
    tile.codes = std::move(codes);
    return fixture::MakeRecord(tile);
}

// A 2 x 2 map: tile 0,0 has literals 0, 1, 2, 3 then runs of entry 3; tile 1,0 has no magic;
// tile 0,1 is uniform white; tile 1,1 stops after one pixel.
fixture::Bytes TwoByTwo() {
    // Codes up to 47 are literals that draw the palette entry of that number; 48 to 63 repeat the
    // last entry for 1 to 16 pixels.
    std::vector<std::uint8_t> codes{0, 1, 2, 3};
    // A tile needs 65,536 pixels. After four literals 65,532 remain: 4095 runs of 16 (code 63) and
    // a last run of 12 (code 59).
    for (int left = 65536 - 4; left > 0; left -= 16) codes.push_back(std::uint8_t(47 + std::min(left, 16)));
    // The record is complete apart from its first byte, so the missing magic is the one reason to
    // reject it.
    fixture::Bytes noMagic = Record({0x001F}, fixture::UniformTileCodes(0));
    noMagic[0] = 'X';
    fixture::MapFile map;
    map.cols = 2;
    map.rows = 2;
    map.top = 85000000;
    map.bottom = -90000000;
    map.left = -180000000;
    map.right = 61318676;
    map.level = 7;
    // The literal is split because a hexadecimal escape takes every hex digit that follows, and
    // the "e" would become part of \xDF.
    map.title =
        "Stra\xDF"
        "e \x80";
    // Records go row by row, left to right: tile 0,0, then 1,0, then 0,1 and 1,1.
    map.records = {Record({0x001F, 0x07E0, 0xF800, 0xFFFF}, codes, 45000000), noMagic,
                   Record({0xFFFF}, fixture::UniformTileCodes(0), -12599329), Record({0x001F}, {0})};
    return fixture::MakeMapFile(map);
}

// The default of -1 in toInteger differs from every expected value, so a missing key fails instead
// of passing as zero. The count of nine keys catches an added one.
TEST(CliInfo, PrintsTheHeader) {
    const fixture::Bytes bytes = TwoByTwo();
    const CliRun run = Cli({"info", Path(fixture::WriteTempFile(bytes, "info.dat")), "--json"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    const QJsonObject json = Json(run.out);
    EXPECT_EQ(json.size(), 9);
    EXPECT_EQ(json["tile_cols"].toInteger(-1), 2);
    EXPECT_EQ(json["tile_rows"].toInteger(-1), 2);
    EXPECT_EQ(json["map_level"].toInteger(-1), 7);
    EXPECT_EQ(json["file_size"].toInteger(-1), qint64(bytes.size()));
    EXPECT_EQ(json["map_top"].toDouble(), 85.0);
    EXPECT_EQ(json["map_bottom"].toDouble(), -90.0);
    EXPECT_EQ(json["map_left"].toDouble(), -180.0);
    // An exact comparison: the tool has to print enough digits for the parser to arrive at the
    // same double, and six decimals need not do so for a computed value.
    EXPECT_EQ(json["map_right"].toDouble(), 0x1.ea8ca600b0293p+5) << "the double must read back unchanged";
    EXPECT_EQ(json["map_title"].toString(), QString::fromUtf8("Straße €")) << "Windows-1252 title";
}

// A file that cannot be opened as a map gives status 1 and a single stderr line naming its path,
// whether JSON was asked for or not. The last case is 100 bytes long, shorter than the 128-byte
// header.
TEST(CliInfo, FilesThatDoNotOpen) {
    fixture::MapFile notMap;
    notMap.magic = "QMFX";
    fixture::MapFile negative;
    negative.cols = -3;
    struct Case {
        const char* name;
        std::filesystem::path path;
    } cases[] = {
        {"missing file", fixture::TempDir() / "no-such.dat"},
        {"bad magic", fixture::WriteTempFile(fixture::MakeMapFile(notMap), "not-map.dat")},
        {"negative columns", fixture::WriteTempFile(fixture::MakeMapFile(negative), "negative.dat")},
        {"short header", fixture::WriteTempFile(fixture::Bytes(100, 'Q'), "short.dat")},
    };
    for (const Case& c : cases) {
        for (const QStringList& extra : {QStringList{}, QStringList{"--json"}}) {
            const CliRun run = Cli(QStringList{"info", Path(c.path)} + extra);
            EXPECT_EQ(run.status, 1) << c.name;
            EXPECT_TRUE(run.out.isEmpty()) << c.name;
            EXPECT_EQ(run.err.count('\n'), 1) << c.name << ": " << run.err.constData();
            EXPECT_TRUE(run.err.contains(Path(c.path).toUtf8())) << c.name << ": " << run.err.constData();
        }
    }
}

// The raw file holds 256 x 256 pixels of four bytes, 262,144 in all, with the top row first. The
// code stream runs from the bottom row upwards, so its first pixel is at x 0, y 255.
TEST(CliTile, RawPixelsAndJson) {
    const auto map = Path(fixture::WriteTempFile(TwoByTwo(), "tile.dat"));
    const auto raw = Path(fixture::TempDir() / "tile.raw");
    const CliRun run = Cli({"tile", map, "0", "0", "--raw", raw, "--json"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    QFile file(raw);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 262144);
    // Puts the value together from single bytes, lowest first, so the expected numbers hold
    // whatever the byte order of the host. Pixel (0, 255) starts at byte 4 * 255 * 256 = 261,120.
    auto pixel = [&](int x, int y) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + 4 * (y * 256 + x);
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    };
    // The 16-bit colours have red in the low five bits. Channels are shifted up without filling
    // the low bits: 0x001F gives red 31 * 8 = 0xF8, and 0x07E0 gives green 63 * 4 = 0xFC. White
    // therefore ends as F8FCF8 and not as FFFFFF.
    EXPECT_EQ(pixel(0, 255), 0x00F80000u) << "first stream pixel, bottom-left, red";
    EXPECT_EQ(pixel(1, 255), 0x0000FC00u);
    EXPECT_EQ(pixel(2, 255), 0x000000F8u);
    EXPECT_EQ(pixel(3, 255), 0x00F8FCF8u);
    EXPECT_EQ(pixel(255, 0), 0x00F8FCF8u) << "top-right";

    const QJsonObject json = Json(run.out);
    EXPECT_EQ(json["magic"].toBool(false), true);
    EXPECT_EQ(json["colour_count"].toInteger(-1), 4);
    EXPECT_EQ(json["tile_top"].toDouble(), 45.0);
    // 44.999 comes from the record built by Record, so the tile's own bounds are reported and not
    // values worked out from the grid.
    EXPECT_EQ(json["tile_bottom"].toDouble(), 44.999);
    EXPECT_EQ(json["tile_left"].toDouble(), 7.0);
    EXPECT_EQ(json["tile_right"].toDouble(), 0x1.ea8ca600b0293p+5);
    EXPECT_FALSE(json["caption"].toString().isEmpty());
    EXPECT_FALSE(json["caption_decimal"].toString().isEmpty());
    // The wording of the captions is left open; they must be present and must differ between the
    // two notations.
    EXPECT_NE(json["caption"].toString(), json["caption_decimal"].toString());
}

// Pixels that no code draws keep a fill of 0x7F in all four bytes. Drawn pixels have a top byte of
// 0, so the two can be told apart even when a colour is close to grey.
TEST(CliTile, GreyAndShortTiles) {
    const auto map = Path(fixture::WriteTempFile(TwoByTwo(), "grey.dat"));
    struct Case {
        const char* name;
        QString col, row;
        bool magic;
        std::uint32_t firstPixel, lastPixel;  // bottom-left and top-right
    } cases[] = {
        {"no magic: uniform grey with its top byte", "1", "0", false, 0x7F7F7F7F, 0x7F7F7F7F},
        {"stream of one code: the rest keeps the fill", "1", "1", true, 0x00F80000, 0x7F7F7F7F},
    };
    for (const Case& c : cases) {
        const auto raw = Path(fixture::TempDir() / "grey.raw");
        const CliRun run = Cli({"tile", map, c.col, c.row, "--raw", raw, "--json"});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err.constData();
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_EQ(bytes.size(), 262144);
        std::uint32_t first, last;
        // Row 255 starts at byte 4 * 255 * 256, the first pixel of the stream; byte 4 * 255 is the
        // end of the top row, the last one. memcpy reads them without alignment trouble.
        std::memcpy(&first, bytes.constData() + 4 * 255 * 256, 4);
        std::memcpy(&last, bytes.constData() + 4 * 255, 4);
        EXPECT_EQ(first, c.firstPixel) << c.name;
        EXPECT_EQ(last, c.lastPixel) << c.name;
        const QJsonObject json = Json(run.out);
        // The default is the opposite of the expected value, so a missing key fails in both cases.
        EXPECT_EQ(json["magic"].toBool(!c.magic), c.magic) << c.name;
        if (!c.magic) {
            EXPECT_EQ(json["tile_top"].toDouble(-1), 0.0) << c.name << ": coordinates untouched";
        }
    }
}

// Reads the PNG header directly, because QImage would convert an image with alpha or a palette and
// hide the difference.
TEST(CliTile, RgbPng) {
    const auto map = Path(fixture::WriteTempFile(TwoByTwo(), "png.dat"));
    const auto png = Path(fixture::TempDir() / "tile.png");
    const CliRun run = Cli({"tile", map, "0", "0", "-o", png});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    EXPECT_TRUE(run.out.isEmpty()) << "no JSON unless asked";
    QFile file(png);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_GT(bytes.size(), 33);
    EXPECT_EQ(bytes.mid(1, 3), QByteArray("PNG"));
    // Eight signature bytes, the chunk's length and type, and then width and height take 24 bytes,
    // so the bit depth is byte 24 and the colour type byte 25. The size check above keeps these
    // reads in range.
    EXPECT_EQ(int(bytes[24]), 8) << "8 bits a channel";
    EXPECT_EQ(int(bytes[25]), 2) << "colour type RGB, no alpha";
    const QImage image(png);
    ASSERT_EQ(image.size(), QSize(256, 256));
    // The mask drops the alpha that QImage adds when it returns a pixel.
    EXPECT_EQ(image.pixel(0, 255) & 0xFFFFFF, 0xF80000u);
    EXPECT_EQ(image.pixel(3, 255) & 0xFFFFFF, 0xF8FCF8u);
}

// A whole number outside the grid gives status 3, even one too large for 32 bits; text that is no
// number gives 2, as in UsageErrors. 4294967296 is 2 to the power of 32 and would become column 0,
// a valid one, if it were cut to 32 bits.
TEST(CliTile, OutsideTheGridWritesNothing) {
    const auto map = Path(fixture::WriteTempFile(TwoByTwo(), "outside.dat"));
    struct Case {
        const char* name;
        QStringList position;
    } cases[] = {
        {"column past the right edge", {"2", "0"}},  {"row below the grid", {"0", "2"}},
        {"negative column as a value", {"-1", "0"}}, {"negative row after --", {"--", "0", "-1"}},
        {"beyond 32 bits", {"4294967296", "0"}},
    };
    for (const Case& c : cases) {
        const auto raw = fixture::TempDir() / "outside.raw";
        // Removes what an earlier case may have left, since the check at the end relies on the
        // file not existing.
        std::filesystem::remove(raw);
        // The position comes last, so a "--" in it ends the options without hiding --raw or
        // --json.
        const CliRun run = Cli(QStringList{"tile", map, "--raw", Path(raw), "--json"} + c.position);
        EXPECT_EQ(run.status, 3) << c.name << ": " << run.err.constData();
        EXPECT_TRUE(run.out.isEmpty()) << c.name;
        EXPECT_EQ(run.err.count('\n'), 1) << c.name;
        EXPECT_FALSE(std::filesystem::exists(raw)) << c.name;
    }
}

TEST(CliTile, UsageErrors) {
    const auto map = Path(fixture::WriteTempFile(TwoByTwo(), "usage.dat"));
    // The map and the tile are valid in these, so the status has to come from the command line
    // alone.
    const QStringList cases[] = {
        {"tile", map, "0", "0"},                       // no output named
        {"tile", map, "0", "--raw", "x.raw"},          // ROW missing
        {"tile", map, "zero", "0", "--raw", "x.raw"},  // COL not a number
    };
    for (const QStringList& args : cases) EXPECT_EQ(Cli(args).status, 2) << args.join(' ').toStdString();
}

// A map whose bounds every conversion takes: 50 to 40 degrees north, 10 to 20 east.
fixture::MapFile Bounded() {
    // With sound bounds validate reports nothing about the header, and the tests that start from
    // this map see only the problems they put in themselves.
    fixture::MapFile map;
    map.top = 50000000;
    map.bottom = 40000000;
    map.left = 10000000;
    map.right = 20000000;
    return map;
}

TEST(CliValidate, CleanAndBrokenFiles) {
    fixture::MapFile clean = Bounded();
    clean.cols = 2;
    // The second record draws entry 1 of two colours, the highest it may draw, and must still
    // count as sound.
    clean.records = {Record({0xFFFF}, fixture::UniformTileCodes(0)), Record({0, 0x001F}, fixture::UniformTileCodes(1))};
    const auto cleanPath = Path(fixture::WriteTempFile(fixture::MakeMapFile(clean), "clean.dat"));

    // One problem of each kind, in table order.
    fixture::Bytes noMagic = Record({}, fixture::UniformTileCodes(0));
    noMagic[1] = 'X';
    fixture::Bytes shortPalette = Record({}, {});
    // Byte 24 is the low byte of the colour count: the record now claims five colours though it
    // was built with none.
    shortPalette[24] = 5;
    fixture::MapFile broken = Bounded();
    broken.cols = 3;
    broken.rows = 2;
    // The last record here has two faults and so gives two lines: its stream stops after two
    // pixels, and its code 2 lies beyond its single colour, as does code 1.
    broken.records = {Record({1}, fixture::UniformTileCodes(0)), noMagic, shortPalette, Record({1}, {1, 2})};
    fixture::Bytes bytes = fixture::MakeMapFile(broken);
    const std::int32_t end = std::int32_t(bytes.size());
    // One offset lies before the file and one past its end. end was taken before these bytes are
    // appended, so it is the final size of the file.
    for (std::int32_t entry : {-8, end + 10}) {
        for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(std::uint32_t(entry) >> (8 * i)));
    }
    // Tiles 4 and 5 point outside the file; write their entries over the table.
    std::copy(bytes.end() - 8, bytes.end(), bytes.begin() + 128 + 16);
    // The copy has to come first, as it reads the eight bytes that are cut off here. The table
    // starts at byte 128 with four bytes an entry, which puts entry 4 at 128 + 16.
    bytes.resize(bytes.size() - 8);
    const auto brokenPath = Path(fixture::WriteTempFile(bytes, "broken.dat"));
    const auto notMap = Path(fixture::WriteTempFile(fixture::Bytes(200, 0), "zeros.dat"));

    CliRun run = Cli({"validate", cleanPath});
    EXPECT_EQ(run.status, 0) << run.out.constData();
    EXPECT_TRUE(run.out.isEmpty());

    // Several files share one run: their problems appear in the order of the arguments, the sound
    // file adds no line, and one bad file is enough for status 1. Problems are the result of the
    // command and go to stdout.
    run = Cli({"validate", cleanPath, brokenPath, notMap, "--all"});
    EXPECT_EQ(run.status, 1);
    const QString b = brokenPath;
    const QString expected =
        b + ": tile 1,0: record has no BQM magic\n" + b + ": tile 2,0: colour count runs past the end of the record\n" +
        b + ": tile 0,1: code stream ends before 65,536 pixels\n" + b +
        ": tile 0,1: code stream draws palette entry 2, beyond the record's 1 colours (drawn black)\n" + b +
        ": tile 1,1: record offset lies outside the file\n" + b + ": tile 2,1: record offset lies outside the file\n" +
        notMap + ": not a map level file (no QMFT magic)\n";
    EXPECT_EQ(run.out.toStdString(), expected.toStdString());
}

// A map of one row whose tiles are given by letters: G a sound record, O an entry outside the
// file, M a record without magic, P a record drawing palette entry `n` of n colours (n = 1, 2, ...
// as P's appear).
fixture::Bytes RowOfTiles(const std::string& letters) {
    fixture::MapFile map = Bounded();
    map.cols = std::int32_t(letters.size());
    std::vector<std::int32_t> offsets;
    // The first record follows the 128-byte header and the table, so six letters put it at byte
    // 152. at then moves on by the size of each record that is stored.
    std::int32_t at = 128 + 4 * map.cols, colours = 0;
    for (const char letter : letters) {
        if (letter == 'O') {
            // The entry has no record behind it, so neither at nor the list of records changes.
            offsets.push_back(0x7FFFFFF0);
            continue;
        }
        fixture::Bytes record = Record({0xFFFF}, fixture::UniformTileCodes(0));
        if (letter == 'M') record[2] = 'X';
        if (letter == 'P') {
            ++colours;
            // With n colours the valid entries are 0 to n - 1, so entry n is the first one beyond.
            // n has to stay at 47 or below, because a higher code would be a run and not a
            // literal.
            record = Record(std::vector<std::uint16_t>(std::size_t(colours), 0x07E0),
                            fixture::UniformTileCodes(std::uint8_t(colours)));
        }
        offsets.push_back(at);
        at += std::int32_t(record.size());
        map.records.push_back(std::move(record));
    }
    // The explicit table is what lets O entries stand between real ones.
    map.offsets = offsets;
    return fixture::MakeMapFile(map);
}

// Without --all each kind of tile problem is one line with its count and first five tiles, in
// the order of its first tile; a kind that only one tile has keeps that tile's own line; the
// file's and the header's problems are lines of their own. The exit status is that of --all.
TEST(CliValidate, GroupsTheTilesOfEachKindOfProblem) {
    const QString outside = "record offset lies outside the file";
    const QString palette = "code stream draws palette entries beyond the record's colours (drawn black)";
    struct Case {
        const char* name;
        std::string letters;
        bool all;
        // In "GMOPOP" the two P tiles draw different entries, 1 and 2, and still form one group;
        // the grouped text leaves the entry number out. Five tiles is the limit at which no "more"
        // may appear.
        QStringList lines;  // after "FILE: "
    } cases[] = {
        {"seven tiles of one kind: the first five and a count of the rest",
         "OOOGOOOO",
         false,
         {outside + ": 7 tiles: 0,0 1,0 2,0 4,0 5,0 and 2 more (--all lists every tile)"}},
        {"--all: a line for every tile",
         "OOOGOOOO",
         true,
         {"tile 0,0: " + outside, "tile 1,0: " + outside, "tile 2,0: " + outside, "tile 4,0: " + outside,
          "tile 5,0: " + outside, "tile 6,0: " + outside, "tile 7,0: " + outside}},
        {"five tiles: all of them, nothing more", "GOOOOO", false, {outside + ": 5 tiles: 1,0 2,0 3,0 4,0 5,0"}},
        {"kinds in the order of their first tile, a lone tile on its own line",
         "GMOPOP",
         false,
         {"tile 1,0: record has no BQM magic", outside + ": 2 tiles: 2,0 4,0", palette + ": 2 tiles: 3,0 5,0"}},
        {"a sound map prints nothing", "GGG", false, {}},
    };
    for (const Case& c : cases) {
        const QString path = Path(fixture::WriteTempFile(RowOfTiles(c.letters), "grouped.dat"));
        QStringList args{"validate", path};
        if (c.all) args << "--all";
        const CliRun run = Cli(args);
        QString expected;
        // The expected text is built in full, so both the order of the lines and the absence of
        // further ones are checked.
        for (const QString& line : c.lines) expected += path + ": " + line + "\n";
        EXPECT_EQ(QString::fromUtf8(run.out), expected) << c.name;
        EXPECT_EQ(run.status, c.lines.isEmpty() ? 0 : 1) << c.name << ": " << run.err.constData();
    }

    // The largest table, every entry outside the file: one line, not two million.
    constexpr std::int32_t kTiles = 2097151;
    fixture::MapFile broken = Bounded();
    broken.cols = kTiles;
    // No records are needed, as an offset of -1 lies outside any file. The table alone takes
    // 8,388,604 bytes.
    broken.offsets = std::vector<std::int32_t>(kTiles, -1);
    fixture::Bytes bytes = fixture::MakeMapFile(broken);
    bytes[16] = bytes[12];  // and MapBottom equal to MapTop: a header line of its own
    bytes[17] = bytes[13];
    bytes[18] = bytes[14];
    bytes[19] = bytes[15];
    const QString path = Path(fixture::WriteTempFile(bytes, "broken-largest.dat"));
    const CliRun run = Cli({"validate", path});
    EXPECT_EQ(run.status, 1);
    // The header line comes before the tile line and is not part of any group. Counts have
    // thousands separators, and 5 listed tiles plus 2,097,146 make the full 2,097,151.
    EXPECT_EQ(QString::fromUtf8(run.out),
              path +
                  ": header: MapTop equals MapBottom (50 degrees): GeoToPixel divides by MapBottom - MapTop, which "
                  "is 0\n" +
                  path + ": " + outside +
                  ": 2,097,151 tiles: 0,0 1,0 2,0 3,0 4,0 and 2,097,146 more (--all lists every tile)\n");
}

// Tiles may share a record, so equal offsets are no problem, and a table of this size has to be
// checked within the time limit of Cli.
TEST(CliValidate, LargestTable) {
    // 2,097,151 entries, all pointing at the one record at the end of the file.
    constexpr std::int32_t kTiles = 2097151;
    fixture::MapFile map = Bounded();
    map.cols = kTiles;
    // 128 + 4 * 2,097,151 = 8,388,732 is the first byte after the table, where the single record
    // is stored.
    map.offsets = std::vector<std::int32_t>(kTiles, 128 + 4 * kTiles);
    map.records = {Record({0xFFFF}, fixture::UniformTileCodes(0))};
    const auto path = Path(fixture::WriteTempFile(fixture::MakeMapFile(map), "largest.dat"));
    const CliRun run = Cli({"validate", path});
    // Cuts the message short, since a failure could print a very long list.
    EXPECT_EQ(run.status, 0) << run.out.left(500).constData();
    EXPECT_TRUE(run.out.isEmpty());
}

TEST(CliValidate, BoundsThatMakeAConversionFailAndColoursBeyondThePalette) {
    // A sound tile: it draws entry 1 of two colours, so the cases that use it can fail only
    // through their bounds.
    const fixture::Bytes tile = Record({0x001F, 0xFFFF}, fixture::UniformTileCodes(1));
    struct Case {
        const char* name;
        std::int32_t top, bottom, left, right;
        std::vector<fixture::Bytes> records;
        // A bound at exactly 90 or -90 degrees fails in the arithmetic; one beyond is reported as
        // having no meaning, and 89.999999 is accepted. Code 63 as the first code repeats entry 0
        // for 16 pixels, which gives a record without colours two lines, the short stream first.
        // Entry 47 is the highest a literal can name, so 48 colours cover every literal.
        QStringList lines;  // after "FILE: "
    } cases[] = {
        {"top equal to bottom: GeoToPixel divides by zero",
         40000000,
         40000000,
         10000000,
         20000000,
         {tile},
         {"header: MapTop equals MapBottom (40 degrees): GeoToPixel divides by MapBottom - MapTop, which is 0"}},
        {"left equal to right: GeoToPixel divides by zero",
         50000000,
         40000000,
         -7500000,
         -7500000,
         {tile},
         {"header: MapLeft equals MapRight (-7.5 degrees): GeoToPixel divides by MapRight - MapLeft, which is 0"}},
        {"top at the north pole: MercatorY divides by zero",
         90000000,
         40000000,
         10000000,
         20000000,
         {tile},
         {"header: MapTop 90 degrees lies at or beyond a pole: MercatorY(MapTop) in PixelToGeo fails (Floating "
          "point division by zero)"}},
        {"bottom at the south pole: the logarithm of zero",
         50000000,
         -90000000,
         10000000,
         20000000,
         {tile},
         {"header: MapBottom -90 degrees lies at or beyond a pole: MercatorY(MapBottom) in PixelToGeo fails "
          "(Floating point division by zero)"}},
        {"top beyond the pole",
         95000000,
         40000000,
         10000000,
         20000000,
         {tile},
         {"header: MapTop 95 degrees lies at or beyond a pole: MercatorY(MapTop) in PixelToGeo has no meaning "
          "there"}},
        {"89.999999 degrees is still a latitude", 89999999, -89999999, 10000000, 20000000, {tile}, {}},
        {"literal 2 of a two-colour record",
         50000000,
         40000000,
         10000000,
         20000000,
         {Record({0x001F, 0xFFFF}, fixture::UniformTileCodes(2))},
         {"tile 0,0: code stream draws palette entry 2, beyond the record's 2 colours (drawn black)"}},
        {"a run before any literal of a record without colours",
         50000000,
         40000000,
         10000000,
         20000000,
         {Record({}, {63})},
         {"tile 0,0: code stream ends before 65,536 pixels",
          "tile 0,0: code stream draws palette entry 0, beyond the record's 0 colours (drawn black)"}},
        {"a record of 48 colours draws none beyond",
         50000000,
         40000000,
         10000000,
         20000000,
         {Record(std::vector<std::uint16_t>(48, 0x07E0), fixture::UniformTileCodes(47))},
         {}},
    };
    for (const Case& c : cases) {
        // Starts from the fixture's default map and not from Bounded, as each case sets all four
        // bounds itself.
        fixture::MapFile map;
        map.top = c.top;
        map.bottom = c.bottom;
        map.left = c.left;
        map.right = c.right;
        map.records = c.records;
        const QString path = Path(fixture::WriteTempFile(fixture::MakeMapFile(map), "bounds.dat"));
        const CliRun run = Cli({"validate", path});
        QString expected;
        for (const QString& line : c.lines) expected += path + ": " + line + "\n";
        EXPECT_EQ(QString::fromUtf8(run.out), expected) << c.name;
        // Any line at all means status 1, for header problems just as for tile problems.
        EXPECT_EQ(run.status, c.lines.isEmpty() ? 0 : 1) << c.name;
    }
}

}  // namespace
