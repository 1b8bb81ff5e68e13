// The Tessellor GDAL driver through GDAL's own API: pixels against tessellor-cli, the mask,
// georeferencing against the viewer's conversion, metadata, refusals, overviews from sibling
// levels and from .ovr files, and reading from several threads.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <fcntl.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gdal/tessellor_driver.h"
#include "geo/projection.h"
#include "mapformat/map_level_file.h"
#include "tests/gdal/range_server.h"
#include "tests/support/map_fixture.h"
#include "tests/support/run_program.h"

namespace {

using Pixels = std::vector<std::uint32_t>;

// Ends a dataset handle with GDALClose, which also writes out pending side-car data. Several tests
// close a handle in an inner scope so that the files it leaves can be checked or read afterwards.
// unique_ptr skips the deleter for a null handle, so a failed open needs no special care.
struct DatasetCloser {
    void operator()(void* dataset) const { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

// GDALOpen gives null on failure, and that null survives as an empty Dataset. Callers compare with
// nullptr before use and take the reason from CPLGetLastErrorMsg.
Dataset Open(const std::string& path, GDALAccess access = GA_ReadOnly) {
    return Dataset(GDALOpen(path.c_str(), access));
}

class GdalDriverTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. GDAL asks drivers in the order they were
    // registered, so registering Tessellor ahead of GDALAllRegister lets it look at a file before
    // the built-in drivers do.
    static void SetUpTestSuite() {
        GDALRegister_Tessellor();
        GDALAllRegister();
    }
};

// A record of several colours in stripes of varied run lengths, different for each `seed`.
fixture::Bytes VariedRecord(int seed, const std::string& magic = "BQM") {
    // The palette has five entries, and two of them depend on the seed: seed 0 gives 0x1234 and
    // 0xF800, seed 1 gives 0x2468 and 0xF801. The product is cut to 16 bits, so larger seeds wrap.
    // The exclusive or still keeps the second entry distinct for seeds below 65536.
    fixture::TileRecord tile;
    tile.magic = magic;
    tile.palette = {std::uint16_t(0x1234 * (seed + 1)), std::uint16_t(0xF800 ^ seed), 0x07E0, 0x001F, 0xFFFF};
    for (int k = 0; k < 4000; ++k) {
        // Codes are appended in pairs. The first byte stays within 0 to 4, the valid indexes of
        // the five-entry palette. The second cycles through 48 to 63; as 5 and 16 share no factor,
        // 16 steps in a row visit all 16 values.
        tile.codes.push_back(std::uint8_t((k + seed) % 5));
        tile.codes.push_back(std::uint8_t(48 + (k * 5 + seed) % 16));
    }
    return fixture::MakeRecord(tile);
}

// Bounds are in micro-degrees: 40 to 50 degrees north, 5 to 15 degrees east. Record i is built
// with seed i, so reading the wrong tile shows up as wrong colours. With 0 columns and rows the
// record list stays empty, and the caller sets its own grid and offsets.
fixture::MapFile VariedMap(std::int32_t cols, std::int32_t rows) {
    fixture::MapFile map;
    map.cols = cols;
    map.rows = rows;
    map.top = 50000000;
    map.bottom = 40000000;
    map.left = 5000000;
    map.right = 15000000;
    for (int i = 0; i < cols * rows; ++i) map.records.push_back(VariedRecord(i));
    return map;
}

// The 32-bit pixels that `tessellor-cli tile --raw` writes for one tile.
Pixels CliTile(const std::string& path, int col, int row) {
    // One file name serves every call, so the pixels must be read back before the next tile is
    // requested, as happens below.
    const std::string raw = (fixture::TempDir() / "tile.raw").string();
    const fixture::ProgramRun run =
        fixture::RunProgram(TESSELLOR_CLI, {"tile", path, std::to_string(col), std::to_string(row), "--raw", raw});
    // EXPECT instead of ASSERT, because the fatal form needs a function that returns void. If no
    // output can be read the result is empty, and the caller's check for 65536 pixels stops the
    // test.
    EXPECT_EQ(run.status, 0) << "tessellor-cli tile " << path << " " << col << " " << row << ": " << run.err;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    Pixels pixels(bytes.size() / 4);
    // Copying the bytes avoids reading a char buffer through a pointer to 32-bit values. The words
    // are taken in the machine's own byte order.
    std::memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
    return pixels;
}

// One block of each band (through the block cache, so the bands share one decode) and the mask.
struct Block {
    // Index 0 holds GDAL band 1, since GDAL counts bands from 1.
    std::vector<GByte> bands[3];
    std::vector<GByte> mask;
};

Block ReadBlock(GDALDatasetH dataset, int col, int row) {
    Block block;
    for (int band = 1; band <= 3; ++band) {
        block.bands[band - 1].resize(256 * 256);
        // The window starts on a tile corner and the buffer has the same 256 by 256 size, so GDAL
        // reads one whole block without resampling. The two zero spacings ask for tightly packed
        // bytes.
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, band), GF_Read, col * 256, row * 256, 256, 256,
                               block.bands[band - 1].data(), 256, 256, GDT_Byte, 0, 0),
                  CE_None);
    }
    block.mask.resize(256 * 256);
    GDALRasterBandH mask = GDALGetMaskBand(GDALGetRasterBand(dataset, 1));
    EXPECT_EQ(GDALRasterIO(mask, GF_Read, col * 256, row * 256, 256, 256, block.mask.data(), 256, 256, GDT_Byte, 0, 0),
              CE_None);
    return block;
}

TEST_F(GdalDriverTest, BandsEqualTheDecoderAndTheMaskMarksTilesWithoutPicture) {
    fixture::MapFile normal = VariedMap(3, 2);

    fixture::MapFile noMagic = VariedMap(2, 1);
    // Same palette and codes as the record it replaces; the magic alone decides that this tile has
    // no picture.
    noMagic.records[1] = VariedRecord(1, "BQX");

    fixture::MapFile shortRecord = VariedMap(2, 1);
    shortRecord.records[1].resize(20);  // the last record runs to the end of the file: 20 bytes

    // The first offset lies just below the largest signed 32-bit value: adding 16 already passes
    // it, so an end position summed in 32 bits would overflow. The second is 128 + 2 * 4 = 136,
    // the first byte after the offset table, so tile 1 shows the first record and must still be
    // readable beside the bad entry.
    fixture::MapFile outside = VariedMap(2, 1);
    const std::int32_t tableEnd = 128 + 2 * 4;
    outside.offsets = std::vector<std::int32_t>{0x7FFFFFF0, tableEnd};

    // The largest grid a file may have (2,096,128 of 2,097,151 tiles), every entry one record.
    fixture::MapFile huge = VariedMap(0, 0);
    // The table takes 2047 * 1024 * 4 = 8,384,512 bytes, so the shared record starts at byte
    // 8,384,640. Pointing every entry at it keeps the file near 8 MB. Tile 2046,1023 uses the last
    // entry, index 2,096,127, and would expose a grid index or size that goes wrong near the
    // limit.
    huge.cols = 2047;
    huge.rows = 1024;
    huge.records = {VariedRecord(9)};
    huge.offsets = std::vector<std::int32_t>(2047 * 1024, 128 + 2047 * 1024 * 4);

    struct Tile {
        int col, row;
        bool picture;
    };
    // A map whose every tile has a picture reports an all-valid mask, so that copies get no
    // mask file of 255s; one tile without a picture makes it per-dataset.
    struct Case {
        const char* name;
        // A reference, so the huge map's two million offsets are not copied into the table of
        // cases. The maps above must outlive the array.
        const fixture::MapFile& map;
        std::vector<Tile> tiles;
        int maskFlags;
    } cases[] = {
        {"normal map: every tile, the last one's record running to the end",
         normal,
         {{0, 0, true}, {1, 0, true}, {2, 0, true}, {0, 1, true}, {1, 1, true}, {2, 1, true}},
         GMF_ALL_VALID},
        {"record without tile magic is grey and masked", noMagic, {{0, 0, true}, {1, 0, false}}, GMF_PER_DATASET},
        {"record shorter than its header is grey and masked",
         shortRecord,
         {{0, 0, true}, {1, 0, false}},
         GMF_PER_DATASET},
        {"record outside the file is grey and masked", outside, {{0, 0, false}, {1, 0, true}}, GMF_PER_DATASET},
        {"huge grid: corners and middle", huge, {{0, 0, true}, {2046, 1023, true}, {1000, 500, true}}, GMF_ALL_VALID},
    };
    // Each case writes its map under the same name. The dataset is local to the loop body, so it
    // is closed before the next case writes its file.
    for (const Case& c : cases) {
        const std::string path = fixture::WriteTempFile(fixture::MakeMapFile(c.map), "pixels.dat").string();
        const Dataset dataset = Open(path);
        ASSERT_NE(dataset, nullptr) << c.name << ": " << CPLGetLastErrorMsg();
        EXPECT_EQ(GDALGetRasterXSize(dataset.get()), c.map.cols * 256) << c.name;
        EXPECT_EQ(GDALGetRasterYSize(dataset.get()), c.map.rows * 256) << c.name;
        for (const Tile& tile : c.tiles) {
            // Tiles without a picture are compared as well, so the driver must fill them with the
            // same grey that the command-line tool writes, besides masking them.
            const Pixels expected = CliTile(path, tile.col, tile.row);
            ASSERT_EQ(expected.size(), 65536u) << c.name;
            const Block block = ReadBlock(dataset.get(), tile.col, tile.row);
            // Differences are counted per band and reported once per tile; a check per value could
            // print 196,608 failures. The shift takes red from bits 16 to 23, green from 8 to 15
            // and blue from 0 to 7: 0x00F81234 gives F8, 12 and 34. The top byte is ignored.
            int wrong[3] = {0, 0, 0};
            for (std::size_t i = 0; i < expected.size(); ++i)
                for (int band = 0; band < 3; ++band)
                    if (block.bands[band][i] != GByte(expected[i] >> (16 - 8 * band))) ++wrong[band];
            EXPECT_EQ(wrong[0] + wrong[1] + wrong[2], 0)
                << c.name << ", tile " << tile.col << "," << tile.row << ": red " << wrong[0] << ", green " << wrong[1]
                << ", blue " << wrong[2] << " pixels differ";
            EXPECT_EQ(block.mask, std::vector<GByte>(65536, tile.picture ? 255 : 0))
                << c.name << ", tile " << tile.col << "," << tile.row;
        }
        for (int band = 1; band <= 3; ++band)
            EXPECT_EQ(GDALGetMaskFlags(GDALGetRasterBand(dataset.get(), band)), c.maskFlags) << c.name;
    }
}

// Whether every tile has a picture is asked by gdalinfo and every copy; the answer may not cost
// more than opening did. Over a network (/vsicurl/) it reads nothing: each record header would
// be a request. On a local disk it reads the record headers while the pages they lie on stay
// within a budget; past it, and over a network, the answer is the per-dataset mask.
TEST_F(GdalDriverTest, TheMaskProbeReadsLittle) {
    // 16 x 16 tiles, each its own record with a picture, 20 KB apart: no two in one read.
    fixture::MapFile spread = VariedMap(16, 16);
    for (fixture::Bytes& record : spread.records) record.resize(20000, 0);
    RangeServer server(fixture::MakeMapFile(spread));
    ASSERT_FALSE(server.Url("map.dat").empty());
    // Keeps GDAL from listing the server's folder or looking for neighbouring files during the
    // open. It is cleared after the remote part, since the tests for sibling levels and .ovr files
    // depend on neighbours being found.
    CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "EMPTY_DIR");
    {
        const Dataset remote = Open("/vsicurl/" + server.Url("remote12.dat"));
        ASSERT_NE(remote, nullptr) << CPLGetLastErrorMsg();
        // The counters are taken after the open and before the question about the mask, so
        // equality below means that the question itself caused no traffic. Although every tile has
        // a picture, the expected answer is the cautious per-dataset mask, because finding that
        // out would cost requests.
        const std::int64_t requests = server.Requests(), bytes = server.BytesSent();
        EXPECT_EQ(GDALGetMaskFlags(GDALGetRasterBand(remote.get(), 1)), GMF_PER_DATASET);
        EXPECT_EQ(server.Requests(), requests) << "opening took " << requests << " requests, " << bytes << " bytes";
        EXPECT_EQ(server.BytesSent(), bytes);
    }
    CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", nullptr);
    // Drops what the curl layer has cached, so that later reads do not depend on this server's
    // files.
    VSICurlClearCache();

    // A local map of more distinct records, one per 4 KiB page, than the probe may read: the
    // records lie in a sparse file, only their bytes written.
    constexpr std::int32_t kCols = 180, kRows = 100;
    fixture::MapFile sparse = VariedMap(0, 0);
    sparse.cols = kCols;
    sparse.rows = kRows;
    // The table ends at 128 + 4 * 18,000 = 72,128, which is 2,496 bytes into a page. With a step
    // of 4096 each record starts at that same place in its own page, so its 64 written bytes never
    // cross into the next. The last offset, 73,796,032, still fits in 32 bits.
    const std::int64_t tableEnd = 128 + 4 * std::int64_t(kCols) * kRows;
    // The offsets are optional in the fixture. The empty vector has to be created before the loop
    // can append to it.
    sparse.offsets.emplace();
    for (std::int64_t i = 0; i < std::int64_t(kCols) * kRows; ++i)
        sparse.offsets->push_back(std::int32_t(tableEnd + i * 4096));
    const std::string path = fixture::WriteTempFile(fixture::MakeMapFile(sparse), "sparse.dat").string();
    const fixture::Bytes record = VariedRecord(3);
    // Opened without truncation, so the header and table already written stay. The writes beyond
    // the end leave holes between records, and the file looks about 74 MB long while little is
    // stored.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (const std::int32_t offset : *sparse.offsets)
        ASSERT_EQ(::pwrite(fd, record.data(), 64, offset), 64);  // the header and palette
    ::close(fd);
    // The same answer as over the network, for another reason: 18,000 separate pages exceed the
    // probe's budget. It does not mean that a tile without a picture was found.
    const Dataset local = Open(path);
    ASSERT_NE(local, nullptr) << CPLGetLastErrorMsg();
    EXPECT_EQ(GDALGetMaskFlags(GDALGetRasterBand(local.get(), 1)), GMF_PER_DATASET);
}

// Reads of whole tiles go straight from the decoder into the caller's buffer; every layout
// must give what the per-band blocks hold, and other windows still take the block path.
TEST_F(GdalDriverTest, DatasetReadsInEveryLayoutMatchTheBlocks) {
    const std::string path = fixture::WriteTempFile(fixture::MakeMapFile(VariedMap(3, 2)), "layouts.dat").string();
    const Dataset dataset = Open(path);
    ASSERT_NE(dataset, nullptr);
    constexpr int kWidth = 3 * 256, kHeight = 2 * 256;
    // The reference image of 768 by 512 pixels in three planes. A value sits at ((band - 1) *
    // kHeight + y) * kWidth + x, so the top left pixel of tile 1,1 in band 2 is at (512 + 256) *
    // 768 + 256 = 590,080.
    std::vector<GByte> planes(std::size_t(3) * kWidth * kHeight);  // band, row, column
    {
        // A handle of its own, because cached blocks belong to a dataset. Reading the reference
        // through the tested handle could let later reads be answered from its cache.
        const Dataset reference = Open(path);
        std::vector<GByte> block(256 * 256);
        for (int band = 1; band <= 3; ++band)
            for (int row = 0; row < 2; ++row)
                for (int col = 0; col < 3; ++col) {
                    // Takes block numbers, not pixel positions, and fills a full 256 by 256 block.
                    ASSERT_EQ(GDALReadBlock(GDALGetRasterBand(reference.get(), band), col, row, block.data()), CE_None);
                    for (int y = 0; y < 256; ++y)
                        std::memcpy(&planes[(std::size_t(band - 1) * kHeight + row * 256 + y) * kWidth + col * 256],
                                    &block[std::size_t(y) * 256], 256);
                }
    }
    // The first four windows cover whole tiles. The last spans columns 100 to 399 and rows 37 to
    // 436, so it touches four tiles and covers none of them completely; it has to be assembled
    // from blocks.
    struct Case {
        const char* name;
        int x, y, width, height;
        std::vector<int> bands;
        int pixelSpace;  // line and band spacing follow: interleaved when above 1, else planes
    } cases[] = {
        {"whole map, red green blue interleaved", 0, 0, kWidth, kHeight, {1, 2, 3}, 3},
        {"two tiles, planes", 256, 256, 512, 256, {1, 2, 3}, 1},
        {"one tile, blue and red in four-byte pixels", 512, 0, 256, 256, {3, 1}, 4},
        {"bands reversed, interleaved", 0, 256, 256, 256, {3, 2, 1}, 3},
        {"window off the tile edges", 100, 37, 300, 400, {1, 2, 3}, 3},
    };
    for (const char* shuffle : {"YES", "NO"})  // the byte shuffle and the portable copy
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("TESSELLOR_USE_SSSE3=") + shuffle);
            CPLSetConfigOption("TESSELLOR_USE_SSSE3", shuffle);
            const int count = int(c.bands.size());
            const bool interleaved = c.pixelSpace > 1;
            // Interleaved, the bands of a pixel lie one byte apart and a line is pixelSpace *
            // width long: 3 * 768 = 2304 for the whole map. As planes, a line is the width and the
            // next band follows after a full plane: 512 * 256 = 131,072 for the two tiles.
            const GSpacing pixel = c.pixelSpace, line = interleaved ? GSpacing(c.pixelSpace) * c.width : c.width,
                           band = interleaved ? 1 : GSpacing(c.width) * c.height;
            // The buffer has exactly the size the layout needs. The filler 0xEE marks bytes that
            // were not written, which the gap check below relies on.
            std::vector<GByte> buffer(std::size_t(interleaved ? line * c.height : band * count), 0xEE);
            // A copy that can be modified, since c is const here and its own vector would give a
            // pointer to const.
            std::vector<int> map = c.bands;
            ASSERT_EQ(GDALDatasetRasterIOEx(dataset.get(), GF_Read, c.x, c.y, c.width, c.height, buffer.data(), c.width,
                                            c.height, GDT_Byte, count, map.data(), pixel, line, band, nullptr),
                      CE_None)
                << c.name;
            int wrong = 0;
            for (int i = 0; i < count; ++i)
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x) {
                        // The requested order decides which plane to compare with. For bands 3 and
                        // 1, output band 0 is checked against the blue plane and output band 1
                        // against the red one.
                        const GByte expected =
                            planes[(std::size_t(c.bands[std::size_t(i)] - 1) * kHeight + c.y + y) * kWidth + c.x + x];
                        if (buffer[std::size_t(i * band + y * line + x * pixel)] != expected) ++wrong;
                    }
            EXPECT_EQ(wrong, 0) << c.name;
            // With two bands in four-byte pixels, bytes 0 and 1 of each pixel receive data and
            // bytes 2 and 3 belong to the caller. Code that stored complete four-byte groups would
            // overwrite them, and the pixel comparison above would not notice.
            if (c.pixelSpace == 4)
                for (std::size_t at = 2; at < buffer.size(); at += 4)
                    if (buffer[at] != 0xEE || buffer[at + 1] != 0xEE)
                        ADD_FAILURE() << c.name << ": wrote between pixels";
        }
    CPLSetConfigOption("TESSELLOR_USE_SSSE3", nullptr);
}

TEST_F(GdalDriverTest, DescribesItselfAndItsBands) {
    fixture::MapFile map = VariedMap(1, 1);
    map.level = 12;
    // The euro sign separates the two likely code pages: byte 0x80 is the euro in Windows-1252 but
    // a control character in Latin-1. The driver has to return the title as UTF-8, which the TITLE
    // item below spells out in bytes.
    map.title = "Gen\xE8ve \x80 Karte";  // Windows-1252: e grave, euro sign
    map.top = 46300000;
    map.bottom = 46100000;
    // One micro-degree beyond six degrees west, so the last of the six decimals and the sign are
    // both put to the test in MAP_LEFT.
    map.left = -6000001;
    map.right = 6200000;
    const Dataset dataset = Open(fixture::WriteTempFile(fixture::MakeMapFile(map), "described.dat").string());
    ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
    GDALDriverH driver = GDALGetDatasetDriver(dataset.get());
    EXPECT_STREQ(GDALGetDriverShortName(driver), "Tessellor");
    EXPECT_STREQ(GDALGetDriverLongName(driver), "Tessellor map level file");
    EXPECT_STREQ(GDALGetMetadataItem(driver, GDAL_DMD_EXTENSION, nullptr), "dat");
    ASSERT_EQ(GDALGetRasterCount(dataset.get()), 3);
    const GDALColorInterp interp[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand};
    for (int band = 1; band <= 3; ++band) {
        GDALRasterBandH b = GDALGetRasterBand(dataset.get(), band);
        EXPECT_EQ(GDALGetRasterDataType(b), GDT_Byte);
        EXPECT_EQ(GDALGetRasterColorInterpretation(b), interp[band - 1]);
        int blockX = 0, blockY = 0;
        GDALGetBlockSize(b, &blockX, &blockY);
        EXPECT_EQ(blockX, 256);
        EXPECT_EQ(blockY, 256);
    }
    struct Item {
        const char* key;
        const char* value;
    } items[] = {
        {"TITLE", "Gen\xC3\xA8ve \xE2\x82\xAC Karte"},
        {"LEVEL", "12"},
        {"MAP_TOP", "46.300000"},
        {"MAP_BOTTOM", "46.100000"},
        {"MAP_LEFT", "-6.000001"},
        {"MAP_RIGHT", "6.200000"},
    };
    for (const Item& item : items) {
        // The text belongs to GDAL and must not be freed. The null check is fatal because the
        // string comparison after it needs a real value.
        const char* value = GDALGetMetadataItem(dataset.get(), item.key, nullptr);
        ASSERT_NE(value, nullptr) << item.key;
        EXPECT_STREQ(value, item.value) << item.key;
    }
    // The handle stays owned by the dataset, so it is not released here.
    OGRSpatialReferenceH srs = GDALGetSpatialRef(dataset.get());
    ASSERT_NE(srs, nullptr);
    EXPECT_STREQ(OSRGetAuthorityName(srs, nullptr), "EPSG");
    EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "3857");
}

// Pixel corners through the geotransform and the inverse spherical Mercator land where the
// viewer's PixelToGeo puts them.
TEST_F(GdalDriverTest, GeotransformAgreesWithPixelToGeo) {
    // Bounds are micro-degrees. The cases cover both hemispheres, a span across the equator, and
    // the full world, where the latitude limit of about 85.0511 degrees makes the Mercator square.
    struct Case {
        const char* name;
        std::int32_t top, bottom, left, right, cols, rows;
    } cases[] = {
        {"northern map", 60000000, 40000000, 10000000, 30000000, 8, 10},
        {"southern and western map", -10000000, -50000000, -170000000, -100000000, 5, 3},
        {"across the equator, odd bounds", 61318676, -12599329, -107863746, 155786918, 7, 9},
        {"the demo's world bounds", 85051129, -85051129, -180000000, 180000000, 4, 4},
    };
    // The sphere radius in metres that EPSG:3857 uses; the inverse formulas below need the same
    // one as the driver's transform.
    constexpr double kR = 6378137.0;
    for (const Case& c : cases) {
        fixture::MapFile map;
        map.top = c.top;
        map.bottom = c.bottom;
        map.left = c.left;
        map.right = c.right;
        map.cols = c.cols;
        map.rows = c.rows;
        const Dataset dataset = Open(fixture::WriteTempFile(fixture::MakeMapFile(map), "geo.dat").string());
        ASSERT_NE(dataset, nullptr) << c.name << ": " << CPLGetLastErrorMsg();
        double gt[6];
        ASSERT_EQ(GDALGetGeoTransform(dataset.get(), gt), CE_None) << c.name;
        // Rotation terms are compared exactly: the map is north-up, so x depends on the column
        // alone and y on the row alone.
        EXPECT_EQ(gt[2], 0.0) << c.name;
        EXPECT_EQ(gt[4], 0.0) << c.name;
        const TMapGeometry geometry{mapformat::MicroDegreesToDegrees(c.top),
                                    mapformat::MicroDegreesToDegrees(c.bottom),
                                    mapformat::MicroDegreesToDegrees(c.left),
                                    mapformat::MicroDegreesToDegrees(c.right),
                                    c.cols,
                                    c.rows};
        const std::int32_t w = c.cols * 256, h = c.rows * 256;
        // The points w and h lie one past the last pixel, on the outer edge of the map. Points are
        // pixel corners, so the transform must start at the outer corner of pixel 0,0, not at its
        // centre. The middle and two uneven points catch a scale that is right at the edges alone.
        const TPoint corners[] = {{0, 0}, {w, h}, {w, 0}, {0, h}, {w / 2, h / 2}, {7, h - 3}, {w - 1, 1}};
        for (const TPoint p : corners) {
            const double x = gt[0] + p.X * gt[1] + p.Y * gt[2];
            const double y = gt[3] + p.X * gt[4] + p.Y * gt[5];
            const double lon = x / kR * 180.0 / M_PI;
            // Inverse of spherical Mercator: y = 0 gives latitude 0, and y = pi * kR gives about
            // 85.0511 degrees.
            const double lat = std::atan(std::sinh(y / kR)) * 180.0 / M_PI;
            const TGeoPoint expected = PixelToGeo(geometry, p);
            // 1e-9 degrees is about a tenth of a millimetre on the ground. A shift of half a pixel
            // would be far larger: on the world map, 1024 pixels wide, it is about 0.18 degrees.
            EXPECT_NEAR(lon, expected.Lon, 1e-9) << c.name << " at " << p.X << "," << p.Y;
            EXPECT_NEAR(lat, expected.Lat, 1e-9) << c.name << " at " << p.X << "," << p.Y;
        }
    }
}

// Files the driver cannot open fail with the reader's reason; other files are not claimed.
TEST_F(GdalDriverTest, RefusalsCarryTheReason) {
    // The source of the shortened files below. Its header takes 128 bytes and its table of four
    // offsets ends at 144. The first 140 bytes therefore hold a full header and three entries,
    // while the first 100 do not even complete the header.
    const fixture::Bytes good = fixture::MakeMapFile(VariedMap(2, 2));
    fixture::MapFile empty;
    empty.cols = 0;
    fixture::MapFile notMap = VariedMap(1, 1);
    notMap.magic = "QMFX";
    fixture::MapFile negative = VariedMap(1, 1);
    negative.rows = -1;
    struct Case {
        const char* name;
        fixture::Bytes bytes;
        GDALAccess access;
        // The two outcomes differ: a file recognised as a map must fail with a reason, while one
        // that is not recognised must be left for other drivers.
        const char* message;  // part of the error, or null when the driver must not claim the file
    } cases[] = {
        {"table cut short", fixture::Bytes(good.begin(), good.begin() + 140), GA_ReadOnly,
         mapformat::OutcomeText(mapformat::MapOutcome::TableBeyondFile)},
        {"update access", good, GA_Update, "reads map level files only"},
        {"no tiles", fixture::MakeMapFile(empty), GA_ReadOnly, "no tiles"},
        {"other magic", fixture::MakeMapFile(notMap), GA_ReadOnly, nullptr},
        {"negative grid", fixture::MakeMapFile(negative), GA_ReadOnly, nullptr},
        {"header cut short", fixture::Bytes(good.begin(), good.begin() + 100), GA_ReadOnly, nullptr},
    };
    for (const Case& c : cases) {
        const std::string path = fixture::WriteTempFile(c.bytes, "refused.dat").string();
        // Clears the previous case's error, so the message read below comes from this open. The
        // quiet handler stops printing but GDAL still records the last error, which remains
        // available after the handler is popped.
        CPLErrorReset();
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const Dataset dataset = Open(path, c.access);
        CPLPopErrorHandler();
        EXPECT_EQ(dataset, nullptr) << c.name;
        const std::string message = CPLGetLastErrorMsg();
        if (c.message != nullptr) {
            EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        } else {
            // A null dataset alone does not show who refused the file, so GDAL is asked which
            // driver recognises it. Another driver may do so; it just must not be Tessellor.
            GDALDriverH claimed = GDALIdentifyDriver(path.c_str(), nullptr);
            EXPECT_TRUE(claimed == nullptr || std::string(GDALGetDriverShortName(claimed)) != "Tessellor") << c.name;
        }
    }
}

// Bounds that no map can have are refused with the words validate reports them in, also those
// the Mercator formula would quietly fold back onto the globe.
TEST_F(GdalDriverTest, BoundsThatValidateReportsAreRefused) {
    // Angles in micro-degrees. The largest one, 2147483647, is about 2147 degrees. The smallest is
    // written as a subtraction because 2147483648 does not fit in an int before the minus sign
    // applies.
    struct Case {
        const char* name;
        std::int32_t top, bottom, left, right;
    } cases[] = {
        {"top at the north pole", 90000000, 40000000, 5000000, 15000000},
        {"bottom at the south pole", 50000000, -90000000, 5000000, 15000000},
        {"both beyond the pole, folded onto 80 to 85 degrees north", 100000000, 95000000, 5000000, 15000000},
        {"the largest stored angles", 2147483647, -2147483647 - 1, 5000000, 15000000},
        {"no latitude span: pixel height 0", 45000000, 45000000, 5000000, 15000000},
        {"no longitude span: pixel width 0", 50000000, 40000000, 7000000, 7000000},
    };
    for (const Case& c : cases) {
        fixture::MapFile map = VariedMap(1, 1);
        map.top = c.top;
        map.bottom = c.bottom;
        map.left = c.left;
        map.right = c.right;
        const std::string path = fixture::WriteTempFile(fixture::MakeMapFile(map), "bounds.dat").string();
        const fixture::ProgramRun validate = fixture::RunProgram(TESSELLOR_CLI, {"validate", path});
        // Confirms first that validate objects to these bounds; without that, there would be no
        // wording to compare the driver's refusal with.
        ASSERT_EQ(validate.status, 1) << c.name << ": validate reports these bounds";
        CPLErrorReset();
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const Dataset dataset = Open(path);
        CPLPopErrorHandler();
        EXPECT_EQ(dataset, nullptr) << c.name;
        const std::string message = CPLGetLastErrorMsg();
        // Each of validate's lines is "FILE: problem"; the refusal carries every header problem.
        int problems = 0;
        std::size_t start = 0;
        // Walks through the output one finished line at a time; text after the last newline is not
        // examined. Skipping path.size() + 2 characters removes the path, the colon and the space,
        // which leaves the problem text.
        for (std::size_t end; (end = validate.out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string problem = validate.out.substr(start + path.size() + 2, end - start - path.size() - 2);
            // Problems outside the header are passed over, since the refusal is about the bounds.
            if (problem.rfind("header: ", 0) != 0) continue;
            ++problems;
            EXPECT_NE(message.find(problem), std::string::npos) << c.name << ": " << message << "\nlacks " << problem;
        }
        // Without this the test would pass when no line starts with "header: ", because the loop
        // would then have compared nothing.
        EXPECT_GT(problems, 0) << c.name << ": " << validate.out;
    }
}

// Lower levels of the same map with the same bounds are the overviews, largest first.
TEST_F(GdalDriverTest, SiblingLevelsAreOverviews) {
    // A fresh folder matters because the driver looks at neighbouring files: a level left by an
    // earlier run would count as one more overview.
    const auto folder = fixture::FreshTempFolder("siblings");
    // The level is stored in the header as well as in the name. topShift moves the northern bound
    // by micro-degrees, enough to make a file belong to another map.
    const auto write = [](const std::string& name, std::int32_t tiles, int level, std::int32_t topShift) {
        fixture::MapFile map = VariedMap(tiles, tiles);
        map.level = std::uint8_t(level);
        map.top += topShift;
        fixture::WriteTempFile(fixture::MakeMapFile(map), "siblings/" + name);
    };
    write("city05.dat", 8, 5, 0);   // the one opened
    write("city06.dat", 16, 6, 0);  // higher level: not an overview
    write("city04.dat", 4, 4, 0);
    write("city03.dat", 2, 3, 1);  // bounds one micro-degree off: another map
    write("city02.dat", 2, 2, 0);
    write("town04.dat", 4, 4, 0);  // another base name
    const Dataset dataset = Open((folder / "city05.dat").string());
    ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
    for (int b = 1; b <= 3; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(dataset.get(), b);
        // Two remain of the five neighbours: level 4 with 1024 pixels and level 2 with 512. The
        // rejected level 3 between them must not end the search. The check is fatal since the next
        // lines fetch both overviews by index.
        ASSERT_EQ(GDALGetOverviewCount(band), 2);
        EXPECT_EQ(GDALGetRasterBandXSize(GDALGetOverview(band, 0)), 4 * 256) << "largest first";
        EXPECT_EQ(GDALGetRasterBandXSize(GDALGetOverview(band, 1)), 2 * 256);
    }
    // An overview reads the sibling's own pixels.
    const Dataset level4 = Open((folder / "city04.dat").string());
    ASSERT_NE(level4, nullptr);
    std::vector<GByte> viaOverview(256 * 256), direct(256 * 256);
    // The window is in the overview's own pixels: x 256 and y 512 are tile column 1, row 2 of
    // level 4. Reading the same window from city04.dat directly must give identical bytes.
    ASSERT_EQ(GDALRasterIO(GDALGetOverview(GDALGetRasterBand(dataset.get(), 2), 0), GF_Read, 256, 512, 256, 256,
                           viaOverview.data(), 256, 256, GDT_Byte, 0, 0),
              CE_None);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(level4.get(), 2), GF_Read, 256, 512, 256, 256, direct.data(), 256, 256,
                           GDT_Byte, 0, 0),
              CE_None);
    EXPECT_EQ(viaOverview, direct);
}

// Statistics taken from an overview (gdalinfo -approx_stats, QGIS) belong to the map that was
// opened: the sibling levels serving as its overviews keep no side-car file of their own.
TEST_F(GdalDriverTest, OverviewsWriteNoSideCarFiles) {
    // Level n has 2^(n - 1) tiles along each side, so the three maps are 256, 512 and 1024 pixels
    // wide, and the opened world03.dat has the other two as overviews.
    const auto folder = fixture::FreshTempFolder("side-car");
    for (int level = 1; level <= 3; ++level) {
        fixture::MapFile map = VariedMap(1 << (level - 1), 1 << (level - 1));
        map.level = std::uint8_t(level);
        fixture::WriteTempFile(fixture::MakeMapFile(map), "side-car/world0" + std::to_string(level) + ".dat");
    }
    {
        const Dataset dataset = Open((folder / "world03.dat").string());
        ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
        GDALRasterBandH band = GDALGetRasterBand(dataset.get(), 1);
        double min = 0, max = 0, mean = 0, deviation = 0;
        // Approximate: taken from the smallest overview with enough pixels, world01.dat.
        ASSERT_EQ(GDALComputeRasterStatistics(band, TRUE, &min, &max, &mean, &deviation, nullptr, nullptr), CE_None);
        // Setting metadata would normally make GDAL save a side-car file when the band's dataset
        // closes, so this tries to provoke one for both overviews.
        for (int i = 0; i < GDALGetOverviewCount(band); ++i)
            GDALSetMetadataItem(GDALGetOverview(band, i), "NOTE", "set on an overview", nullptr);
    }
    // The listing is taken after the scope has closed the dataset, because side-car files are
    // written at that point. The exact comparison requires the file for world03.dat and rejects
    // one for the lower levels.
    EXPECT_EQ(fixture::FolderListing(folder),
              (std::vector<std::string>{"world01.dat", "world02.dat", "world03.dat", "world03.dat.aux.xml"}));
}

// Overviews cannot be built beside sibling levels, which already serve; the refusal names them
// and the open option that builds an .ovr instead, which then works.
TEST_F(GdalDriverTest, BuildingOverviewsBesideSiblingLevelsSaysWhatToDo) {
    const auto folder = fixture::FreshTempFolder("addo");
    for (int level = 1; level <= 3; ++level) {
        fixture::MapFile map = VariedMap(1 << (level - 1), 1 << (level - 1));
        map.level = std::uint8_t(level);
        fixture::WriteTempFile(fixture::MakeMapFile(map), "addo/world0" + std::to_string(level) + ".dat");
    }
    const std::string path = (folder / "world03.dat").string();
    // Factors 2 and 4 of the 1024-pixel map give 512 and 256 pixels, the sizes that the sibling
    // levels already provide.
    int factors[] = {2, 4};
    {
        const Dataset dataset = Open(path);
        ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
        CPLErrorReset();
        CPLPushErrorHandler(CPLQuietErrorHandler);
        // A band count of 0 with a null list stands for all bands.
        EXPECT_EQ(GDALBuildOverviews(dataset.get(), "NEAREST", 2, factors, 0, nullptr, nullptr, nullptr), CE_Failure);
        CPLPopErrorHandler();
        const std::string message = CPLGetLastErrorMsg();
        for (const char* part : {"lower level files beside it (world02.dat, world01.dat)", "SIBLING_OVERVIEWS=NO"})
            EXPECT_NE(message.find(part), std::string::npos) << message;
        // The refusal must come before anything is written, so the folder still holds just the
        // three maps.
        EXPECT_EQ(fixture::FolderListing(folder),
                  (std::vector<std::string>{"world01.dat", "world02.dat", "world03.dat"}));
    }
    // GDAL option lists end with a null pointer. GDALOpen takes no options, hence GDALOpenEx in
    // the lambda below.
    const char* const options[] = {"SIBLING_OVERVIEWS=NO", nullptr};
    const auto openWithout = [&] {
        return Dataset(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, options, nullptr));
    };
    {
        const Dataset dataset = openWithout();
        ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
        // World01.dat and world02.dat are still there, so a count of 0 shows that the option
        // really hides them.
        EXPECT_EQ(GDALGetOverviewCount(GDALGetRasterBand(dataset.get(), 1)), 0);
        ASSERT_EQ(GDALBuildOverviews(dataset.get(), "NEAREST", 2, factors, 0, nullptr, nullptr, nullptr), CE_None)
            << CPLGetLastErrorMsg();
    }
    // A second open, after the first handle has been closed, proves that the overviews are found
    // again from disk. It needs the same option, or the sibling levels would serve instead.
    // Overview 1 has factor 4: 1024 / 4 = 256 pixels.
    const Dataset dataset = openWithout();
    ASSERT_NE(dataset, nullptr);
    GDALRasterBandH band = GDALGetRasterBand(dataset.get(), 1);
    ASSERT_EQ(GDALGetOverviewCount(band), 2);
    EXPECT_EQ(GDALGetRasterBandXSize(GDALGetOverview(band, 1)), 256);
}

TEST_F(GdalDriverTest, ExternalOverviewsStillWork) {
    // Emptied first, since an .ovr file from an earlier run would break the expectation of 0
    // overviews below. The map has no other levels beside it, so building needs no open option
    // here.
    fixture::FreshTempFolder("ovr");
    const std::string path = fixture::WriteTempFile(fixture::MakeMapFile(VariedMap(2, 2)), "ovr/lonely.dat").string();
    {
        const Dataset dataset = Open(path);
        ASSERT_NE(dataset, nullptr);
        EXPECT_EQ(GDALGetOverviewCount(GDALGetRasterBand(dataset.get(), 1)), 0);
        // Factor 2 turns the map of 512 pixels into an overview of 256, which the reopened dataset
        // must report.
        int factors[] = {2};
        ASSERT_EQ(GDALBuildOverviews(dataset.get(), "NEAREST", 1, factors, 0, nullptr, nullptr, nullptr), CE_None)
            << CPLGetLastErrorMsg();
    }
    const Dataset dataset = Open(path);
    ASSERT_NE(dataset, nullptr);
    GDALRasterBandH band = GDALGetRasterBand(dataset.get(), 1);
    ASSERT_EQ(GDALGetOverviewCount(band), 1);
    EXPECT_EQ(GDALGetRasterBandXSize(GDALGetOverview(band, 0)), 256);
}

// Opening from GDAL's in-memory files goes through the same reader.
TEST_F(GdalDriverTest, VirtualFilesReadLikeLocalOnes) {
    const fixture::Bytes bytes = fixture::MakeMapFile(VariedMap(2, 1));
    const std::string local = fixture::WriteTempFile(bytes, "local.dat").string();
    const std::string memory = "/vsimem/tessellor_test.dat";
    // FALSE leaves ownership of the memory with this test and nothing is copied, so bytes must
    // live until the file is unlinked. The cast satisfies a parameter that is not const; the file
    // is only read here.
    VSILFILE* file = VSIFileFromMemBuffer(memory.c_str(), const_cast<GByte*>(bytes.data()), bytes.size(), FALSE);
    ASSERT_NE(file, nullptr);
    // Closes the handle alone; the in-memory file stays available under its name for the driver to
    // open.
    VSIFCloseL(file);
    {
        const Dataset fromMemory = Open(memory), fromDisk = Open(local);
        ASSERT_NE(fromMemory, nullptr) << CPLGetLastErrorMsg();
        for (int col = 0; col < 2; ++col) {
            const Block a = ReadBlock(fromMemory.get(), col, 0), b = ReadBlock(fromDisk.get(), col, 0);
            for (int band = 0; band < 3; ++band) EXPECT_EQ(a.bands[band], b.bands[band]) << "tile " << col;
        }
    }
    // Done after the inner scope has closed both datasets and before bytes is destroyed.
    VSIUnlink(memory.c_str());
}

// GDAL handles belong to one thread each; four handles on one file read concurrently give
// what one thread reads.
TEST_F(GdalDriverTest, FourThreadsReadTheSamePixelsAsOne) {
    const std::string path = fixture::WriteTempFile(fixture::MakeMapFile(VariedMap(6, 5)), "threads.dat").string();
    // Opens a handle of its own in each call, which makes it fit to run on several threads.
    // Failures return early without a test assertion: out then stays empty or keeps zeros where
    // the mask should be 255, and the comparison at the end reports it.
    const auto readAll = [&](std::vector<GByte>& out) {
        const Dataset dataset = Open(path);
        if (dataset == nullptr) return;
        const int w = GDALGetRasterXSize(dataset.get()), h = GDALGetRasterYSize(dataset.get());
        out.resize(std::size_t(w) * h * 4);
        // Block by block in a different order per call, pixel-interleaved, mask as a fourth value.
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 6; ++col) {
                // Shifts the starting column by one per row: row 1 reads columns 1, 2, 3, 4, 5, 0.
                // The target address follows c, so the order of reading does not change the
                // result.
                const int c = (col + row) % 6;
                // Four bytes per pixel in a picture 1536 pixels wide: row 1 and c = 2 start at
                // (256 * 1536 + 512) * 4 = 1,574,912.
                GByte* at = out.data() + (std::size_t(row) * 256 * w + std::size_t(c) * 256) * 4;
                // The null band list means bands 1 to 3 in order. They fill bytes 0 to 2 of each
                // pixel, and the mask read below uses the same spacings from at + 3 to fill the
                // byte left over.
                if (GDALDatasetRasterIO(dataset.get(), GF_Read, c * 256, row * 256, 256, 256, at, 256, 256, GDT_Byte, 3,
                                        nullptr, 4, 4 * w, 1) != CE_None)
                    return;
                GDALRasterBandH mask = GDALGetMaskBand(GDALGetRasterBand(dataset.get(), 1));
                if (GDALRasterIOEx(mask, GF_Read, c * 256, row * 256, 256, 256, at + 3, 256, 256, GDT_Byte, 4,
                                   GSpacing(4) * w, nullptr) != CE_None)
                    return;
            }
    };
    std::vector<GByte> single;
    readAll(single);
    // Checks that the single-threaded read got as far as allocating 1536 * 1280 * 4 bytes. If
    // every open failed, all the buffers would be empty and equal, and the test would pass without
    // reading anything.
    ASSERT_EQ(single.size(), std::size_t(6 * 256) * (5 * 256) * 4);
    // Sized before the threads start and not changed while they run, so the references stay valid.
    // Each thread fills its own element and no lock is needed.
    std::vector<std::vector<GByte>> results(4);
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so std::ref is needed to pass the caller's vector itself.
    for (auto& result : results) threads.emplace_back(readAll, std::ref(result));
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < results.size(); ++t) EXPECT_TRUE(results[t] == single) << "thread " << t;
}

}  // namespace
