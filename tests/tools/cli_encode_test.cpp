// tessellor-cli encode and pyramid end to end: what info reads back, that validate finds
// nothing wrong, negative bounds, and bad input refused with status 2 and no file left.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "geo/projection.h"
#include "mapwriter/map_writer.h"
#include "tests/support/map_fixture.h"

namespace {

namespace fs = std::filesystem;

// Drives the CLI as a child process on pictures generated in fresh temporary folders, then judges
// it by exit status, error text and the files left on disk. Successful encodes are read back
// through the info, validate and tile commands of the same program, so writer and reader are
// checked against each other. Refused input must give status 2, a telling message and an empty
// output folder. Every run goes through one helper that collects status, output and errors
// together.
struct CliRun {
    int status = -1;
    QByteArray out, err;
};

// A crashed child is reported as -1, which matches neither 0 nor 2, so a crash cannot pass for a
// success or for a refusal.
CliRun Cli(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(TESSELLOR_CLI), args);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// EXPECT is used because ASSERT needs a function returning void. When the output is not JSON the
// object is empty, its numbers read as 0, and the caller's own comparisons go on from there.
QJsonObject Info(const fs::path& file) {
    const CliRun run = Cli({"info", Q(file), "--json"});
    EXPECT_EQ(run.status, 0) << run.err.constData();
    return QJsonDocument::fromJson(run.out).object();
}

// A picture of colour blocks, 32 colours a tile, saved as PNG.
fs::path BandPicture(const fs::path& folder, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // A 256 x 256 tile covers 256 / 32 = 8 red steps and 256 / 64 = 4 green steps, hence 8 * 4 =
    // 32 colours. The remainders keep red at 248 or less and green at 252 or less. Pixel (256, 32)
    // gets red 8 and green 16, so neighbouring tiles differ and a mixed-up column would show.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(8 * (y / 32 % 32), 4 * (x / 64 % 64), 200));
    const fs::path path = folder / "bands.png";
    EXPECT_TRUE(image.save(Q(path)));
    return path;
}

// Works bit by bit with the reflected CRC-32 that PNG chunks carry, over the bytes from `from` to
// the end.
std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG that declares width x height pixels and holds no image data worth decoding.
fs::path DeclaredOnlyPng(const fs::path& folder, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // PNG numbers are big-endian: i runs from 3 down to 0, so the top byte goes first. 524288,
    // which is 0x00080000, becomes 00 08 00 00.
    const auto put32 = [&](std::vector<std::uint8_t>& out, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    // The length counts the data alone, while the CRC covers type and data, so the two are joined
    // in `body` first. For IHDR the length is 13 (4 + 4 + 5) and the CRC runs over 17 bytes. `type
    // + 4` leaves out the terminating zero of the literal.
    const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        put32(bytes, std::uint32_t(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
        put32(bytes, Crc32(body, 0));
    };
    std::vector<std::uint8_t> header;
    put32(header, width);
    put32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk("IHDR", header);
    chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    const fs::path path = folder / "huge.png";
    // The stream is a temporary, flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The size is an exact multiple of 256, so no padding takes part and the bounds must come back as
// given. The title has two characters outside ASCII, which must survive the way into the file and
// back.
TEST(CliEncode, WritesWhatInfoReadsBackAndValidateAccepts) {
    const fs::path folder = fixture::FreshTempFolder("encode");
    const fs::path picture = BandPicture(folder, 512, 256);
    const fs::path out = folder / "map05.dat";
    const CliRun run = Cli({"encode", Q(picture), "-o", Q(out), "--bounds", "60,40,10,30", "--level", "5", "--title",
                            QString::fromUtf8("Z\xC3\xBCrich \xE2\x82\xAC")});
    ASSERT_EQ(run.status, 0) << run.err.constData();

    const QJsonObject info = Info(out);
    EXPECT_EQ(info["tile_cols"].toInt(), 2);
    EXPECT_EQ(info["tile_rows"].toInt(), 1);
    EXPECT_EQ(info["map_level"].toInt(), 5);
    EXPECT_EQ(info["map_top"].toDouble(), 60.0);
    EXPECT_EQ(info["map_bottom"].toDouble(), 40.0);
    EXPECT_EQ(info["map_left"].toDouble(), 10.0);
    EXPECT_EQ(info["map_right"].toDouble(), 30.0);
    EXPECT_EQ(info["map_title"].toString(), QString::fromUtf8("Z\xC3\xBCrich \xE2\x82\xAC"));
    // Compares the size that info reports with the size on disk.
    EXPECT_EQ(info["file_size"].toInteger(), qint64(fs::file_size(out)));

    const CliRun validate = Cli({"validate", Q(out)});
    EXPECT_EQ(validate.status, 0) << validate.out.constData() << validate.err.constData();
    EXPECT_EQ(validate.out, "");

    // The picture's bands survive exactly: it has fewer than 48 colours per tile.
    const fs::path raw = folder / "tile.raw";
    // Column 1 is the right-hand tile, which is why the source is read at 256 + x below.
    ASSERT_EQ(Cli({"tile", Q(out), "1", "0", "--raw", Q(raw)}).status, 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 256 * 256 pixels of 4 bytes each.
    ASSERT_EQ(bytes.size(), 262144u);
    const QImage source(Q(picture));
    // Steps of 5 and 7 test 52 * 37 = 1924 pixels instead of 65536, and still land in each band,
    // as the bands are 32 and 64 pixels wide.
    for (int y = 0; y < 256; y += 5)
        for (int x = 0; x < 256; x += 7) {
            std::uint32_t pixel = 0;
            // Copying the four bytes avoids reading a char buffer through a pointer to another
            // type.
            std::memcpy(&pixel, &bytes[std::size_t(y * 256 + x) * 4], 4);
            // QImage::pixel sets the alpha byte to 0xFF, while the raw tile is expected to hold 0
            // there, so only the source is masked.
            ASSERT_EQ(pixel, source.pixel(256 + x, y) & 0xFFFFFFu) << x << "," << y;
        }
}

TEST(CliEncode, PadsToWholeTilesKeepingThePicturesCoordinates) {
    // 300 x 200 pixels become 2 x 1 tiles; the map reaches past the picture's right and
    // bottom edges at the picture's own scale.
    const fs::path folder = fixture::FreshTempFolder("padded");
    const fs::path out = folder / "padded.dat";
    const CliRun run =
        Cli({"encode", Q(BandPicture(folder, 300, 200)), "-o", Q(out), "--bounds", "60,40,10,30", "--level", "1"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    const QJsonObject info = Info(out);
    EXPECT_EQ(info["tile_cols"].toInt(), 2);
    EXPECT_EQ(info["tile_rows"].toInt(), 1);
    EXPECT_EQ(info["map_top"].toDouble(), 60.0);
    EXPECT_EQ(info["map_left"].toDouble(), 10.0);
    // Longitude is linear in x: 300 pixels span 20 degrees, so 512 span 34.1333 and the right edge
    // is 44.1333. The tolerance is just over half a millionth of a degree, enough for a coordinate
    // rounded to that unit.
    EXPECT_NEAR(info["map_right"].toDouble(), 10 + 20 * 512.0 / 300, 0.6e-6);
    // Rows are evenly spaced in Mercator y, not in latitude, so the height is stretched there by
    // 256 / 200 = 1.28 and then turned back with atan(sinh(y)). The bottom comes out near 32.86
    // degrees; stretching the latitudes themselves would give 60 - 20 * 1.28 = 34.4.
    const double yTop = MercatorY(60), yBottom = MercatorY(40);
    const double padded = yTop - (yTop - yBottom) * 256 / 200;
    EXPECT_NEAR(info["map_bottom"].toDouble(), std::atan(std::sinh(padded)) * 180 / std::numbers::pi, 0.6e-6);
    EXPECT_EQ(Cli({"validate", Q(out)}).status, 0);
}

TEST(CliEncode, TakesBoundsThatStartWithAMinusSign) {
    const fs::path folder = fixture::FreshTempFolder("negative");
    const fs::path picture = BandPicture(folder, 256, 256);
    // A value that begins with a minus sign looks like an option itself, so both ways of attaching
    // it to --bounds are tried.
    struct Case {
        const char* name;
        QStringList bounds;
    } cases[] = {
        {"as the next argument", {"--bounds", "-10,-20,-5.5,6"}},
        {"joined with =", {"--bounds=-10,-20,-5.5,6"}},
    };
    for (const Case& c : cases) {
        const fs::path out = folder / "south.dat";
        const CliRun run = Cli(QStringList{"encode", Q(picture), "-o", Q(out), "--level", "2"} + c.bounds);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err.constData();
        const QJsonObject info = Info(out);
        EXPECT_EQ(info["map_top"].toDouble(), -10.0) << c.name;
        EXPECT_EQ(info["map_bottom"].toDouble(), -20.0) << c.name;
        EXPECT_EQ(info["map_left"].toDouble(), -5.5) << c.name;
        EXPECT_EQ(info["map_right"].toDouble(), 6.0) << c.name;
        // Without this the next case could read back the file of the previous one.
        fs::remove(out);
    }
}

// Inputs and outputs have separate folders, so that any entry in the output folder is something a
// refused run left there.
TEST(CliEncode, RefusesBadInputWithStatus2AndWritesNothing) {
    const fs::path inputs = fixture::FreshTempFolder("bad-inputs");
    const QString picture = Q(BandPicture(inputs, 256, 256));
    // 524288 x 262144 pixels would make 2048 * 1024 = 2097152 tiles, which is declared in a file
    // of a few dozen bytes. The run has to refuse it for the size of the table.
    const QString huge = Q(DeclaredOnlyPng(inputs, 256 * 2048, 256 * 1024));
    std::ofstream(inputs / "text.png") << "not a picture";
    const QString text = Q(inputs / "text.png");
    const fs::path folder = fixture::FreshTempFolder("bad-outputs");
    const QString out = Q(folder / "out.dat");
    const QString base = Q(folder / "out");
    // Both lists end in an option that still lacks its value, so a case must append that value
    // first; further options may follow it.
    const QStringList encode{"encode", picture, "-o", out, "--level", "3", "--bounds"};
    const QStringList pyramid{"pyramid", picture, "-o", base, "--bounds", "60,40,10,30", "--levels"};
    // Several cases sit just past a limit: latitude -85.06 against 85.0511, level 256 against 255,
    // a title of 99 bytes against 98, pyramid level 20 against 19.
    struct Case {
        const char* name;
        QStringList args;
        const char* message;  // a part of stderr
    } cases[] = {
        {"a missing picture",
         {"encode", Q(inputs / "none.png"), "-o", out, "--bounds", "60,40,10,30", "--level", "1"},
         "cannot read"},
        {"a file that is no picture",
         {"encode", text, "-o", out, "--bounds", "60,40,10,30", "--level", "1"},
         "cannot read"},
        {"a latitude beyond 85.0511", encode + QStringList{"86,40,10,30"}, "85.0511"},
        {"a southern latitude beyond 85.0511", encode + QStringList{"10,-85.06,10,30"}, "85.0511"},
        {"top below bottom", encode + QStringList{"40,60,10,30"}, "north of"},
        {"left equal to right", encode + QStringList{"60,40,10,10"}, "west of"},
        {"three numbers for four bounds", encode + QStringList{"60,40,10"}, "four numbers"},
        {"level 256", {"encode", picture, "-o", out, "--bounds", "60,40,10,30", "--level", "256"}, "0 to 255"},
        {"level -1", {"encode", picture, "-o", out, "--bounds", "60,40,10,30", "--level", "-1"}, "0 to 255"},
        {"no level", {"encode", picture, "-o", out, "--bounds", "60,40,10,30"}, "--level"},
        {"a picture whose table exceeds the limit",
         {"encode", huge, "-o", out, "--bounds", "60,40,10,30", "--level", "1"},
         "table"},
        {"a title outside Windows-1252",
         {"encode", picture, "-o", out, "--bounds", "60,40,10,30", "--level", "1", "--title",
          QString::fromUtf8("\xE4\xB8\x96")},
         "U+4E16"},
        {"a title of 99 bytes",
         {"encode", picture, "-o", out, "--bounds", "60,40,10,30", "--level", "1", "--title", QString(99, 'x')},
         "98"},
        {"pyramid levels from 0", pyramid + QStringList{"0-3"}, "1 <= A"},
        {"pyramid levels past 19", pyramid + QStringList{"3-20"}, "19"},
        {"pyramid levels reversed", pyramid + QStringList{"4-2"}, "1 <= A"},
        {"pyramid levels too large for a file", pyramid + QStringList{"1-19"}, "would need"},
        {"an unknown source projection", pyramid + QStringList{"1-2", "--source-projection", "polar"}, "plate-carree"},
        {"an output folder that does not exist",
         {"encode", picture, "-o", Q(folder / "none" / "out.dat"), "--bounds", "60,40,10,30", "--level", "1"},
         "cannot create"},
        {"a map outside the picture", pyramid + QStringList{"1-2", "--source-bounds", "50,40,10,30"}, "inside"},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.status, 2) << c.name << ": " << run.err.constData();
        EXPECT_TRUE(run.err.contains(c.message)) << c.name << ": " << run.err.constData();
        // The whole folder is listed, not just out.dat, so a leftover temporary file or a newly
        // made subfolder fails the case too.
        EXPECT_EQ(fixture::FolderListing(folder), std::vector<std::string>{}) << c.name;
    }
}

TEST(CliPyramid, WritesEachLevelWithItsOwnLevelByte) {
    // A plate carree picture of the whole globe into levels 2 to 3 of a map from 80 N to 80 S.
    const fs::path folder = fixture::FreshTempFolder("pyramid");
    const fs::path picture = BandPicture(folder, 1024, 512);
    const CliRun run =
        Cli({"pyramid", Q(picture), "--bounds", "80,-80,-180,180", "--source-bounds", "90,-90,-180,180",
             "--source-projection", "plate-carree", "--levels", "2-3", "--title", "Bands", "-o", Q(folder / "bands")});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    // The source picture lives in the same folder and is listed with the results. The level is
    // added to the base name with two digits.
    EXPECT_EQ(fixture::FolderListing(folder), (std::vector<std::string>{"bands.png", "bands02.dat", "bands03.dat"}));
    for (int level : {2, 3}) {
        // The literal 0 in the name fits levels of one digit only.
        const fs::path file = folder / ("bands0" + std::to_string(level) + ".dat");
        const QJsonObject info = Info(file);
        EXPECT_EQ(info["map_level"].toInt(), level);
        // Gives 2 tiles a side for level 2 and 4 for level 3. It suits these two levels only: at
        // level 1 it would give 0.
        EXPECT_EQ(info["tile_cols"].toInt(), 2 * (level - 1));
        EXPECT_EQ(info["tile_rows"].toInt(), 2 * (level - 1));
        EXPECT_EQ(info["map_top"].toDouble(), 80.0);
        EXPECT_EQ(info["map_right"].toDouble(), 180.0);
        EXPECT_EQ(info["map_title"].toString(), "Bands");
        const CliRun validate = Cli({"validate", Q(file)});
        EXPECT_EQ(validate.status, 0) << validate.out.constData();
    }

    // One level is named by its number too, not written to the bare base name.
    const CliRun single =
        Cli({"pyramid", Q(picture), "--bounds", "80,-80,-180,180", "--source-bounds", "90,-90,-180,180",
             "--source-projection", "plate-carree", "--levels", "3-3", "-o", Q(folder / "single")});
    ASSERT_EQ(single.status, 0) << single.err.constData();
    // The files of the first run are still there; the point is that single03.dat appears and no
    // single.dat does.
    EXPECT_EQ(fixture::FolderListing(folder),
              (std::vector<std::string>{"bands.png", "bands02.dat", "bands03.dat", "single03.dat"}));
    EXPECT_EQ(Info(folder / "single03.dat")["map_level"].toInt(), 3);
}

}  // namespace
