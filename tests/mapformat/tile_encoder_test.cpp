// Tile records read back through the reader's decoder: exact for tiles of at most 48
// colours, valid for any tile, with the header fields in place and the fewest codes.
#include "mapformat/tile_encoder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <set>

#include "mapformat/colour.h"
#include "tests/support/encoder_support.h"

namespace {

using encoder_test::Pixels;
using mapformat::PixelOf565;

// Bytes are stored lowest first. Each is widened to unsigned before shifting, because a byte
// promotes to int and a set top bit shifted by 24 would not fit. The final cast restores the sign:
// 80 69 67 FF reads as -10000000.
std::int32_t Int32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::int32_t(std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                        std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24);
}

// Reads the count from its low byte alone, which is enough for the at most 48 colours a record
// should hold. The entries are two bytes each, low byte first, from byte 26.
std::vector<std::uint32_t> PaletteOf(const std::vector<std::uint8_t>& record) {
    std::vector<std::uint32_t> palette;
    for (std::size_t i = 0; i < record[24]; ++i)
        palette.push_back(PixelOf565(std::uint16_t(record[26 + 2 * i] | record[27 + 2 * i] << 8)));
    return palette;
}

TEST(EncodeTile, WritesTheRecordHeader) {
    const mapformat::TileEdges edges{60000000, 51065230, -10000000, -2147483};
    const auto tile = mapformat::EncodeTile(encoder_test::TileOfColours({0x1111, 0x2222, 0x3333}, 1), edges);
    const auto& record = tile.record;
    // A header of 26 bytes and three colours of two bytes make 32. It is an ASSERT because the
    // reads below would run past a shorter record.
    ASSERT_GE(record.size(), 32u);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 3), "BQM");
    for (int i = 3; i < 8; ++i) EXPECT_EQ(record[std::size_t(i)], 0) << "byte " << i;
    EXPECT_EQ(Int32At(record, 8), edges.top);
    EXPECT_EQ(Int32At(record, 12), edges.bottom);
    EXPECT_EQ(Int32At(record, 16), edges.left);
    EXPECT_EQ(Int32At(record, 20), edges.right);
    EXPECT_EQ(record[24] | record[25] << 8, 3);
}

TEST(EncodeTile, RoundTripsTilesOfAtMost48ColoursExactly) {
    std::mt19937 random(5);
    std::vector<std::uint16_t> many;
    for (int i = 0; i < 48; ++i) many.push_back(std::uint16_t(random()));
    Pixels singles;  // no two neighbours alike: literals only
    // The index climbs 0-46 in one block of 47 and 1-47 in the next, so all 48 are used and no
    // index follows itself: pixel 46 has index 46, pixel 47 has 1, pixel 93 has 47 and pixel 94
    // has 0.
    for (int i = 0; i < 65536; ++i) singles.push_back(PixelOf565(many[std::size_t(i % 47 + (i / 47) % 2)]));
    Pixels rareCorner = encoder_test::TileOfColours({0x0000, 0xFFFF}, 6);
    rareCorner[255 * 256] = PixelOf565(0x7BEF);  // the bottom-left pixel, the stream's first
    Pixels stripes;                              // stretches that cross row ends
    // The first stretch is 200 pixels long and the following ones 300, more than a row of 256, so
    // each full stretch must cross a row end.
    for (int i = 0; i < 65536; ++i) stripes.push_back(PixelOf565(std::uint16_t(((i + 100) / 300) % 5 * 0x0841)));
    struct Case {
        const char* name;
        Pixels pixels;
    } cases[] = {
        {"one colour", Pixels(65536, PixelOf565(0xF800))},
        {"48 colours in stretches", encoder_test::TileOfColours(many, 7)},
        {"48 colours, no two neighbours alike", singles},
        {"a colour found only at the bottom-left corner", rareCorner},
        {"stretches running across rows", stripes},
        {"white and the extremes of each component",
         encoder_test::TileOfColours({0xFFFF, 0x001F, 0x07E0, 0xF800, 0x0000}, 8)},
    };
    for (const Case& c : cases) {
        const auto tile = mapformat::EncodeTile(c.pixels, {});
        // An exact match is possible because each case is built from 565 colours; a pixel with
        // other low bits would come back changed. The reported error must then be exactly zero,
        // with no tolerance.
        EXPECT_EQ(encoder_test::Decode(tile.record), c.pixels) << c.name;
        EXPECT_EQ(tile.squaredError, 0.0) << c.name;
    }
}

TEST(EncodeTile, UsesTheFewestCodes) {
    // Uniform: its colour is entry 0, so 4096 runs of 16 and no literal (3072 bytes); two
    // halves, bottom white: runs for the bottom, one literal and runs for the top.
    Pixels halves(65536, PixelOf565(0x001F));
    // Index 32768 is the start of row 128, so this fills the lower half, which the stream delivers
    // first. Its 32,768 pixels take 2048 runs with no literal, as decoding starts on entry 0. The
    // top needs a literal, then 2047 runs of 16 and one of 15 for the other 32,767 pixels.
    std::fill(halves.begin() + 32768, halves.end(), PixelOf565(0xFFFF));
    struct Case {
        const char* name;
        Pixels pixels;
        std::size_t codes;
    } cases[] = {
        {"a uniform tile", Pixels(65536, PixelOf565(0x1234)), 4096},
        {"two halves", halves, 2048 + 1 + 2047 + 1},
    };
    for (const Case& c : cases) {
        const auto tile = mapformat::EncodeTile(c.pixels, {});
        const std::size_t stream = tile.record.size() - 26 - 2 * tile.record[24];
        // Codes take six bits, rounded up to whole bytes: 4096 codes make 3072 bytes and 4097 make
        // 3073. With the 26-byte header and one colour, the uniform record is 3100 bytes long.
        EXPECT_EQ(stream, (c.codes * 6 + 7) / 8) << c.name;
        EXPECT_EQ(encoder_test::Decode(tile.record), c.pixels) << c.name;
    }
    // The size-limit checks count on no record with a picture being shorter than this.
    EXPECT_EQ(mapformat::EncodeTile(Pixels(65536, PixelOf565(0x1234)), {}).record.size(),
              std::size_t(mapformat::kSmallestPictureRecordBytes));
}

TEST(EncodeTile, DecodesAnyTileToItsPaletteColours) {
    std::mt19937 random(12);
    Pixels noise;
    // The mask clears the top byte, which is zero in decoded pixels as well. Random 24-bit values
    // give far more than 48 colours, so the encoder has to choose a palette.
    for (int i = 0; i < 65536; ++i) noise.push_back(random() & 0xFFFFFF);
    struct Case {
        const char* name;
        Pixels pixels;
        bool dither;
    } cases[] = {
        {"noise", noise, false},
        {"noise, dithered", noise, true},
        {"a gradient", encoder_test::GradientTile(13), false},
        {"a gradient, dithered", encoder_test::GradientTile(13), true},
    };
    for (const Case& c : cases) {
        const auto tile = mapformat::EncodeTile(c.pixels, {}, {c.dither});
        const auto palette = PaletteOf(tile.record);
        EXPECT_LE(palette.size(), 48u) << c.name;
        // A set drops duplicates, so equal sizes mean that no palette entry is wasted on a
        // repeated colour.
        EXPECT_EQ(std::set<std::uint32_t>(palette.begin(), palette.end()).size(), palette.size()) << c.name;
        const Pixels decoded = encoder_test::Decode(tile.record);
        const std::set<std::uint32_t> allowed(palette.begin(), palette.end());
        for (std::uint32_t pixel : decoded) ASSERT_TRUE(allowed.count(pixel)) << c.name << ": " << std::hex << pixel;
        // The error the encoder reports is the error of what the reader shows.
        EXPECT_NEAR(mapformat::Psnr(tile.squaredError, 3 * 65536.0), encoder_test::PsnrOf(decoded, c.pixels), 1e-9)
            << c.name;
    }
}

TEST(EncodeTile, KeepsPhotoTilesAbove30Db) {
    QImage earth(QStringLiteral(EARTH_PICTURE));
    if (earth.isNull()) GTEST_SKIP() << EARTH_PICTURE << " is missing (Debian's xplanet-images)";
    earth = earth.convertToFormat(QImage::Format_RGB32);
    // Crops over coast, land and sea at the picture's own resolution.
    for (const QPoint corner : {QPoint(1000, 300), QPoint(1100, 550), QPoint(300, 250), QPoint(1600, 600)}) {
        Pixels tile;
        // The picture's pixels carry 0xFF in the top byte, which must go for them to compare with
        // decoded ones. Rows are gathered top first, the order the encoder takes.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) tile.push_back(earth.pixel(corner.x() + x, corner.y() + y) & 0xFFFFFF);
        const auto encoded = mapformat::EncodeTile(tile, {});
        EXPECT_GE(encoder_test::PsnrOf(encoder_test::Decode(encoded.record), tile), 30.0)
            << "crop at " << corner.x() << "," << corner.y();
    }
}

}  // namespace
