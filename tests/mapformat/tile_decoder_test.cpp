// The record decoder on its own: colours, code packing, literals and runs, pixel placement,
// malformed records, and the fast path against the per-pixel loop.
#include "mapformat/tile_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/map_fixture.h"

namespace {

using mapformat::DecodePath;
using mapformat::DecodeTile;
using mapformat::MapOutcome;
using mapformat::TileDecoderState;

// No decoded pixel can equal this value: converted colours keep their top byte zero, as in
// 0x00F8FCF8 for white. A pixel equal to it was therefore filled in, not decoded.
constexpr std::uint32_t kGrey = 0x7F7F7F7F;

// Distinct colours per palette index, so a pixel tells which entry produced it.
std::uint16_t ColourOf(int index) {
    // Each step adds one to red and one to green, and from index 32 red carries into green, so
    // indices stay distinct up to the 60 used here. The 0x1000 keeps some blue in every colour, so
    // no entry looks like a missing one, which is black.
    return std::uint16_t(0x1000 + index * 0x21);
}
std::uint32_t PixelOf(int index) {
    // Expected pixels go through the decoder's own conversion, so the tests built on this rely on
    // ColourConversion, which checks that function against plain numbers.
    return mapformat::PixelFromColour(ColourOf(index));
}

std::vector<std::uint16_t> Palette(int count) {
    std::vector<std::uint16_t> palette;
    for (int i = 0; i < count; ++i) palette.push_back(ColourOf(i));
    return palette;
}

// Codes are given unpacked, one per byte, and MakeRecord turns them into the stream. Passing no
// codes gives a record to which a test can append stream bytes itself.
fixture::Bytes Record(std::vector<std::uint16_t> palette, std::vector<std::uint8_t> codes, std::string magic = "BQM") {
    fixture::TileRecord tile;
    tile.magic = std::move(magic);
    tile.palette = std::move(palette);
    tile.codes = std::move(codes);
    return fixture::MakeRecord(tile);
}

// Bitmap index of stream pixel k: the stream starts at the bottom row.
std::size_t At(int k) {
    // Rows run upwards and columns left to right: k = 0 gives 255 * 256 = 65280, k = 256 gives
    // 65024, the pixel above it, and k = 65535 gives 255. k must stay below 65536, or the row goes
    // negative.
    return std::size_t((255 - k / 256) * 256 + k % 256);
}

struct Decoded {
    // The parentheses matter: braces around the count would make a vector of one element. Pixels
    // start at zero, so any grey found later was written by the decoder.
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(mapformat::kTilePixels);
    TileDecoderState state;
    MapOutcome outcome = MapOutcome::Ok;
};

Decoded Decode(const fixture::Bytes& record, DecodePath path = DecodePath::Fast) {
    Decoded d;
    d.outcome = DecodeTile(record, mapformat::TilePixels(d.pixels.data(), mapformat::kTilePixels), d.state, path);
    return d;
}

// Components widen by shifting, with red moved to the top byte: 0x0821 has the lowest bit of each
// set, giving red 1 << 3 = 8, green 1 << 2 = 4 and blue 8.
TEST(TileDecoder, ColourConversion) {
    struct Case {
        const char* name;
        std::uint16_t colour;
        std::uint32_t pixel;
    } cases[] = {
        {"white keeps the low component bits zero", 0xFFFF, 0x00F8FCF8},
        {"red is bits 0-4", 0x001F, 0x00F80000},
        {"green is bits 5-10", 0x07E0, 0x0000FC00},
        {"blue is bits 11-15", 0xF800, 0x000000F8},
        {"lowest bit of each component", 0x0821, 0x00080408},
        {"black", 0x0000, 0x00000000},
    };
    for (const Case& c : cases) EXPECT_EQ(mapformat::PixelFromColour(c.colour), c.pixel) << c.name;
}

// Literals 0..47 in order: every palette entry shows at its pixel, so the palette loaded and
// the stream start are both visible.
TEST(TileDecoder, ColourCountSetsPaletteAndStreamStart) {
    // The stream starts at 26 + 2 * colours, with all declared colours counted even though only 48
    // are kept: 60 colours give 26 + 120 = 146. A decoder that stopped at entry 48 would read
    // colours as codes.
    struct Case {
        const char* name;
        int colours;
    } cases[] = {
        {"no colours: all entries black, stream at 26", 0},
        {"three colours: entries 3-47 black, stream at 32", 3},
        {"48 colours: stream at 122", 48},
        {"60 colours: entries 48-59 skipped, stream at 146", 60},
    };
    std::vector<std::uint8_t> codes;
    for (int i = 0; i < 48; ++i) codes.push_back(std::uint8_t(i));
    for (const Case& c : cases) {
        fixture::TileRecord tile;
        tile.palette = Palette(c.colours);
        tile.codes = codes;
        const Decoded d = Decode(fixture::MakeRecord(tile));
        for (int i = 0; i < 48; ++i) {
            const std::uint32_t expected = i < c.colours ? PixelOf(i) : 0u;
            // The 48 codes fill 36 bytes, far too few for a tile, so only these first pixels are
            // compared and the outcome is left alone.
            EXPECT_EQ(d.pixels[At(i)], expected) << c.name << ", entry " << i;
            EXPECT_EQ(d.state.Palette[std::size_t(i)], expected) << c.name << ", entry " << i;
        }
    }
}

// Codes 0-47 are literals, and codes 48-63 are runs of code - 47 pixels, so 50 gives three and 63
// gives sixteen. Only the listed pixels are compared, since padding bits can add codes after them.
TEST(TileDecoder, LiteralsAndRuns) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> codes;
        std::vector<int> indices;  // palette index of the first pixels
    } cases[] = {
        {"a run before any literal repeats entry 0", {63, 7}, std::vector<int>(16, 0)},
        {"run code 50 gives three more pixels", {5, 50, 9}, {5, 5, 5, 5, 9}},
        {"run 48 is exactly one pixel and keeps the last literal", {5, 48, 48, 6}, {5, 5, 5, 6}},
        {"a run repeats the last literal, not the last pixel", {3, 4, 49, 3}, {3, 4, 4, 4, 3}},
        {"literal 47 is a colour, not a run", {47, 48}, {47, 47}},
    };
    for (const Case& c : cases) {
        fixture::TileRecord tile;
        tile.palette = Palette(48);
        tile.codes = c.codes;
        for (DecodePath path : {DecodePath::Fast, DecodePath::PerPixel}) {
            const Decoded d = Decode(fixture::MakeRecord(tile), path);
            for (std::size_t k = 0; k < c.indices.size(); ++k)
                EXPECT_EQ(d.pixels[At(int(k))], PixelOf(c.indices[k])) << c.name << ", pixel " << k;
        }
    }
}

// The packing is checked against bytes written by hand, not by the fixture's packer.
TEST(TileDecoder, CodesArePackedLowestBitsFirst) {
    fixture::Bytes record = Record(Palette(48), {});
    // Codes are six bits wide. The low six bits of 0x81 are 1; its top two bits, with the low four
    // of 0x30, make 2; the high four of 0x30, with the low two of 0x10, make 3; the rest of 0x10
    // is 4.
    for (std::uint8_t b : {0x81, 0x30, 0x10}) record.push_back(b);
    const Decoded d = Decode(record);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(d.pixels[At(k)], PixelOf(k + 1)) << "pixel " << k;
}

TEST(TileDecoder, PixelPlacement) {
    // Literal k % 48 at every stream pixel, except a run of 16 that starts at pixel 250.
    std::vector<std::uint8_t> codes;
    for (int k = 0; k < 250; ++k) codes.push_back(std::uint8_t(k % 48));
    codes.push_back(63);
    // The run stands in for pixels 250 to 265, so the literals resume at 266 and the total is 250
    // + 16 + 65270 = 65536, exactly one tile.
    for (int k = 266; k < 65536; ++k) codes.push_back(std::uint8_t(k % 48));
    fixture::TileRecord tile;
    tile.palette = Palette(48);
    tile.codes = codes;
    const Decoded d = Decode(fixture::MakeRecord(tile));
    ASSERT_EQ(d.outcome, MapOutcome::Ok);

    // The run repeats the literal of pixel 249, entry 249 % 48 = 9. Without the run, pixel 256
    // would show entry 16, so the row change inside the run is really tested.
    const std::uint32_t runColour = PixelOf(249 % 48);
    struct Case {
        const char* name;
        std::size_t index;  // in the bitmap, top row first
        std::uint32_t pixel;
    } cases[] = {
        {"first stream pixel is bottom-left", 255 * 256, PixelOf(0)},
        {"257th stream pixel is directly above it", 254 * 256 + 0, runColour},
        {"a run covers the last six pixels of its row", 255 * 256 + 250, runColour},
        {"... and row end", 255 * 256 + 255, runColour},
        {"... and goes on in the row above", 254 * 256 + 9, runColour},
        {"after the run the literals go on", 254 * 256 + 10, PixelOf(266 % 48)},
        {"last stream pixel is top-right", 255, PixelOf(65535 % 48)},
        {"top-left is the first pixel of the last stream row", 0, PixelOf(65280 % 48)},
    };
    for (const Case& c : cases) EXPECT_EQ(d.pixels[c.index], c.pixel) << c.name;
}

TEST(TileDecoder, CodesAfterTheLastPixelAreIgnoredAndRunsCut) {
    // 65,535 literals, then a run of 16 of which only one pixel fits, then more literals.
    std::vector<std::uint8_t> codes(65535, 2);
    codes.push_back(63);
    codes.push_back(7);
    fixture::TileRecord tile;
    tile.palette = Palette(48);
    tile.codes = codes;
    for (DecodePath path : {DecodePath::Fast, DecodePath::PerPixel}) {
        const Decoded d = Decode(fixture::MakeRecord(tile), path);
        EXPECT_EQ(d.outcome, MapOutcome::Ok);
        EXPECT_EQ(d.pixels[255], PixelOf(2));
        // A run is counted down in code values: after one of its sixteen pixels, 63 has become 62,
        // the code for fifteen.
        EXPECT_EQ(d.state.RunCount, 62) << "fifteen pixels of the run were never delivered";
    }
}

TEST(TileDecoder, MalformedRecords) {
    const fixture::Bytes uniform = Record(Palette(4), fixture::UniformTileCodes(3));
    // The record is taken by value, so each case cuts its own copy and the uniform one stays
    // whole.
    auto cut = [](fixture::Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // The four-colour palette ends at byte 34, which is why cuts at 26 and 31 fail on it. Stream
    // lengths count whole codes: ten literals take 60 of 64 bits and leave too few for another,
    // while three take 18 of 24 and leave six zero bits, a fourth code. The cut uniform tile has
    // 2973 * 8 / 6 = 3964 codes, one literal and 3963 runs.
    struct Case {
        const char* name;
        fixture::Bytes record;
        MapOutcome outcome;
        int produced;  // stream pixels decoded; the rest must stay 0x7F
    } cases[] = {
        {"well-formed", uniform, MapOutcome::Ok, 65536},
        {"third magic byte X gives grey", Record({}, {1, 2}, "BQX"), MapOutcome::NoTileMagic, 0},
        {"empty record gives grey", {}, MapOutcome::RecordTooShort, 0},
        {"record shorter than its header gives grey even with the magic", cut(uniform, 25), MapOutcome::RecordTooShort,
         0},
        {"header only: the stream is empty", cut(uniform, 26), MapOutcome::PaletteTruncated, 0},
        {"palette past the end of the record", cut(uniform, 31), MapOutcome::PaletteTruncated, 0},
        {"stream cut after ten literals", Record(Palette(4), std::vector<std::uint8_t>(10, 1)),
         MapOutcome::StreamEndsEarly, 10},
        {"padding bits of the last byte still make a code", Record(Palette(4), {1, 2, 3}), MapOutcome::StreamEndsEarly,
         4},
        {"a run needs no further byte", Record(Palette(4), {1, 63}), MapOutcome::StreamEndsEarly, 17},
        // 2,973 stream bytes left: the literal and 3,963 runs of 16.
        {"uniform tile cut inside its runs", cut(uniform, uniform.size() - 100), MapOutcome::StreamEndsEarly,
         1 + 3963 * 16},
    };
    for (const Case& c : cases) {
        for (DecodePath path : {DecodePath::Fast, DecodePath::PerPixel}) {
            const Decoded d = Decode(c.record, path);
            EXPECT_EQ(d.outcome, c.outcome) << c.name;
            // The check without a bitmap must reach the same verdict as the decoder for every
            // case.
            EXPECT_EQ(mapformat::CheckTileRecord(c.record), c.outcome) << c.name;
            int produced = 0;
            while (produced < 65536 && d.pixels[At(produced)] != kGrey) ++produced;
            EXPECT_EQ(produced, c.produced) << c.name;
            // Counting stopped at the first grey pixel, so this looks for anything written beyond
            // it, which the count alone would miss.
            for (int k = produced; k < 65536; ++k)
                if (d.pixels[At(k)] != kGrey) {
                    ADD_FAILURE() << c.name << ": pixel " << k << " after the end is not 0x7F7F7F7F";
                    // One report per case is enough; a wrong tail could otherwise give tens of
                    // thousands.
                    break;
                }
        }
    }
}

TEST(TileDecoder, TruncatedPaletteLeavesMissingEntriesBlack) {
    fixture::Bytes record = Record(Palette(3), {});
    // Entry 0 takes bytes 26 and 27, and entry 1 has only byte 28 of its two. The half entry must
    // stay black instead of being built from one byte.
    record.resize(26 + 2 + 1);  // entry 0 whole, entry 1 half there
    const Decoded d = Decode(record);
    EXPECT_EQ(d.outcome, MapOutcome::PaletteTruncated);
    EXPECT_EQ(d.state.Palette[0], PixelOf(0));
    EXPECT_EQ(d.state.Palette[1], 0u);
    EXPECT_EQ(d.state.Palette[2], 0u);
}

// The fast paths against the per-pixel loop over generated records: random colour counts and
// code mixes, runs across rows, streams cut anywhere, broken magics, output over old pixels.
// Fast takes the vector blocks where the processor has them and Portable never does, so both
// are checked on any machine that can run the first.
TEST(TileDecoder, FastPathMatchesPerPixelLoop) {
    // The fixed seed and the plain remainders in place of library distributions make every run
    // draw the same records, so a round number in a failure can be reproduced.
    std::mt19937 random(20261215);
    const int colourCounts[] = {0, 3, 48, 60, 1, 47, 49};
    for (int round = 0; round < 400; ++round) {
        fixture::TileRecord tile;
        // The fixed counts sit around the limit of 48 and at the small end, where most literals
        // hit black entries. Every third round draws 0 to 69 instead.
        const int colours = round % 3 == 0 ? int(random() % 70) : colourCounts[round % 7];
        for (int i = 0; i < colours; ++i) tile.palette.push_back(std::uint16_t(random()));
        // Both ends are reachable: 0 gives literals only and 100 gives runs only, which then
        // repeat entry 0 throughout.
        const int runShare = int(random() % 101);  // percent of codes that are runs
        const int length = round % 4 == 0 ? int(random() % 70000) : 65536;
        int pixels = 0;
        // Going up to 40 pixels past the tile leaves surplus codes and runs that cross its end.
        // Every code yields at least one pixel, so a length of 65536 always fills the tile, and
        // only the shorter random lengths can end early.
        while (int(tile.codes.size()) < length && pixels < 65536 + 40) {
            const bool run = int(random() % 100) < runShare;
            const auto code = std::uint8_t(run ? 48 + random() % 16 : random() % 48);
            tile.codes.push_back(code);
            pixels += run ? code - 47 : 1;
        }
        fixture::Bytes record = fixture::MakeRecord(tile);
        // The + 1 lets the size be anything from empty to the whole record, so cuts fall in the
        // header, the palette or the stream.
        if (round % 5 == 1) record.resize(random() % (record.size() + 1));
        if (round % 37 == 2) record[random() % 3] ^= 0x20;

        TileDecoderState slowState;
        slowState.LastIndex = 9;  // stale values must not matter
        std::vector<std::uint32_t> slow(65536);
        const MapOutcome slowOutcome =
            DecodeTile(record, mapformat::TilePixels(slow.data(), 65536), slowState, DecodePath::PerPixel);
        ASSERT_EQ(mapformat::CheckTileRecord(record), slowOutcome) << "round " << round;
        for (const DecodePath path : {DecodePath::Fast, DecodePath::Portable}) {
            const char* name = path == DecodePath::Fast ? "Fast" : "Portable";
            TileDecoderState fastState;
            // This is the same stale value as in the slow state, so the comparison of LastIndex
            // also holds where a path leaves the field untouched.
            fastState.LastIndex = 9;
            // The fast paths write into bitmaps whose pixels are undefined: they must set every one.
            std::vector<std::uint32_t> fast(65536, round % 2 == 0 ? 0u : 0xDEADBEEFu);
            const MapOutcome fastOutcome =
                DecodeTile(record, mapformat::TilePixels(fast.data(), 65536), fastState, path);
            ASSERT_EQ(fastOutcome, slowOutcome) << "round " << round << " path " << name;
            ASSERT_EQ(fast, slow) << "round " << round << " path " << name;
            // Equal pixels are not enough: a path that takes in several codes at once must also
            // end with the same read position, left-over bits and unfinished run as the loop that
            // goes pixel by pixel.
            EXPECT_EQ(fastState.CodePos, slowState.CodePos) << "round " << round << " path " << name;
            EXPECT_EQ(fastState.BitBuffer, slowState.BitBuffer) << "round " << round << " path " << name;
            EXPECT_EQ(fastState.BitCount, slowState.BitCount) << "round " << round << " path " << name;
            EXPECT_EQ(fastState.LastIndex, slowState.LastIndex) << "round " << round << " path " << name;
            EXPECT_EQ(fastState.RunCount, slowState.RunCount) << "round " << round << " path " << name;
            EXPECT_EQ(fastState.StreamEnded, slowState.StreamEnded) << "round " << round << " path " << name;
        }
    }
}

}  // namespace
