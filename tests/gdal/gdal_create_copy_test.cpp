// gdal_translate -of Tessellor through the API: an EPSG:3857 raster comes back from the written
// file with its pixels, georeferencing, level and title; pixels without data become masked
// tiles; any other coordinate system is refused with a message that names the gdalwarp call,
// a picture without one with how to give it one; virtual files are written where they seek.
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gdal/tessellor_driver.h"
#include "mapformat/colour.h"
#include "mapwriter/map_input.h"
#include "mapwriter/tile_pipeline.h"
#include "tests/support/map_fixture.h"

namespace {

namespace fs = std::filesystem;

struct DatasetCloser {
    void operator()(void* dataset) const {
        if (dataset) GDALClose(dataset);
    }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

class GdalCreateCopyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GDALRegister_Tessellor();
        GDALAllRegister();
    }
};

std::string WktOf(int epsg) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, epsg);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    std::string text = wkt;
    CPLFree(wkt);
    OSRRelease(srs);
    return text;
}

// A 300 x 200 RGB raster in memory: 20 colours in blocks; the left `emptyColumns` columns
// have the nodata value 0 on every band.
Dataset MemoryRaster(int epsg, const std::array<double, 6>& transform, int emptyColumns = 0) {
    Dataset dataset(GDALCreate(GDALGetDriverByName("MEM"), "", 300, 200, 3, GDT_Byte, nullptr));
    for (int b = 1; b <= 3; ++b) {
        std::vector<std::uint8_t> plane(300 * 200);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 300; ++x)
                plane[std::size_t(y * 300 + x)] =
                    x < emptyColumns ? 0 : std::uint8_t(40 + 50 * b + 8 * ((x / 60 + y / 40) % 20));
        GDALRasterBandH band = GDALGetRasterBand(dataset.get(), b);
        EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 300, 200, plane.data(), 300, 200, GDT_Byte, 0, 0), CE_None);
        if (emptyColumns > 0) GDALSetRasterNoDataValue(band, 0);
    }
    if (epsg == 0) return dataset;  // a plain picture: no georeferencing at all
    double gt[6];
    std::copy(transform.begin(), transform.end(), gt);
    GDALSetGeoTransform(dataset.get(), gt);
    GDALSetProjection(dataset.get(), WktOf(epsg).c_str());
    return dataset;
}

// 1000 m pixels west of the prime meridian near 45 N.
constexpr std::array<double, 6> kMercatorPixels{-300000, 1000, 0, 5700000, 0, -1000};

Dataset Translate(GDALDatasetH source, const std::string& out, std::vector<const char*> options) {
    options.push_back(nullptr);
    return Dataset(GDALCreateCopy(GDALGetDriverByName("Tessellor"), out.c_str(), source, FALSE,
                                  const_cast<char**>(options.data()), nullptr, nullptr));
}

TEST_F(GdalCreateCopyTest, WritesAMercatorRasterThatReadsBackTheSame) {
    const fs::path folder = fixture::FreshTempFolder("create-copy");
    const Dataset source = MemoryRaster(3857, kMercatorPixels);
    const Dataset written = Translate(source.get(), folder / "map07.dat", {"TITLE=Z\xC3\xBCrich", "LEVEL=7"});
    ASSERT_TRUE(written) << CPLGetLastErrorMsg();
    EXPECT_EQ(GDALGetRasterXSize(written.get()), 512);  // padded to whole tiles
    EXPECT_EQ(GDALGetRasterYSize(written.get()), 256);
    EXPECT_STREQ(GDALGetMetadataItem(written.get(), "LEVEL", nullptr), "7");
    EXPECT_STREQ(GDALGetMetadataItem(written.get(), "TITLE", nullptr), "Z\xC3\xBCrich");
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(written.get(), gt), CE_None);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(gt[i], kMercatorPixels[std::size_t(i)], 0.2) << "geotransform " << i;

    // Fewer than 48 colours a tile: every pixel comes back as its 16-bit colour.
    for (int b = 1; b <= 3; ++b) {
        std::vector<std::uint8_t> in(300 * 200), out(300 * 200);
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(source.get(), b), GF_Read, 0, 0, 300, 200, in.data(), 300, 200,
                               GDT_Byte, 0, 0),
                  CE_None);
        ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(written.get(), b), GF_Read, 0, 0, 300, 200, out.data(), 300, 200,
                               GDT_Byte, 0, 0),
                  CE_None);
        for (std::size_t i = 0; i < in.size(); i += 7) {
            const int shift = 8 * (3 - b);
            const std::uint32_t rounded = mapformat::PixelOf565(mapformat::Nearest565(std::uint32_t(in[i]) << shift));
            ASSERT_EQ(out[i], std::uint8_t(rounded >> shift)) << "band " << b << ", pixel " << i;
        }
    }
}

TEST_F(GdalCreateCopyTest, MasksTilesWithoutDataAndRefusesOtherProjections) {
    const fs::path folder = fixture::FreshTempFolder("create-copy-refusals");
    // Tile 0 lies wholly over the 260 empty columns, tile 1 mostly over data.
    const Dataset west = MemoryRaster(3857, kMercatorPixels, 260);
    const Dataset masked = Translate(west.get(), folder / "west01.dat", {});
    ASSERT_TRUE(masked) << CPLGetLastErrorMsg();
    std::vector<std::uint8_t> mask(512 * 256);
    ASSERT_EQ(GDALRasterIO(GDALGetMaskBand(GDALGetRasterBand(masked.get(), 1)), GF_Read, 0, 0, 512, 256, mask.data(),
                           512, 256, GDT_Byte, 0, 0),
              CE_None);
    EXPECT_EQ(mask[10], 0) << "a tile with no data has no picture";
    EXPECT_EQ(mask[290], 255) << "a tile with data has its picture";

    struct Case {
        const char* name;
        int epsg;  // 0: no georeferencing
        std::vector<const char*> options;
        std::vector<const char*> parts;  // of the message
    } cases[] = {
        {"degrees", 4326, {}, {"gdalwarp -t_srs EPSG:3857"}},
        {"a UTM zone", 32632, {}, {"gdalwarp -t_srs EPSG:3857"}},
        {"a picture without georeferencing: that it has none, and how to give it some",
         0,
         {},
         {"no coordinate system", "gdal_translate -a_srs EPSG:4326 -a_ullr", "tessellor-cli encode", "--bounds"}},
        {"a level beyond a byte", 3857, {"LEVEL=256"}, {"LEVEL"}},
        {"a title outside Windows-1252", 3857, {"TITLE=\xE4\xB8\x96"}, {"TITLE"}},
    };
    for (const Case& c : cases) {
        const Dataset source = MemoryRaster(c.epsg, kMercatorPixels);
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const Dataset written = Translate(source.get(), folder / "refused.dat", c.options);
        CPLPopErrorHandler();
        EXPECT_FALSE(written) << c.name;
        const std::string message = CPLGetLastErrorMsg();
        for (const char* part : c.parts) EXPECT_NE(message.find(part), std::string::npos) << c.name << ": " << message;
        EXPECT_FALSE(fs::exists(folder / "refused.dat")) << c.name;
    }
}

// Pixel (x, 128) of a written map: each band's value and mask.
struct ReadBack {
    std::uint8_t value[3] = {}, mask[3] = {};
};
ReadBack ReadPixel(GDALDatasetH written, int x) {
    ReadBack read;
    for (int b = 0; b < 3; ++b) {
        GDALRasterBandH band = GDALGetRasterBand(written, b + 1);
        EXPECT_EQ(GDALRasterIO(band, GF_Read, x, 128, 1, 1, &read.value[b], 1, 1, GDT_Byte, 0, 0), CE_None);
        EXPECT_EQ(GDALRasterIO(GDALGetMaskBand(band), GF_Read, x, 128, 1, 1, &read.mask[b], 1, 1, GDT_Byte, 0, 0),
                  CE_None);
    }
    return read;
}

// A 512 x 256 EPSG:3857 raster in memory, west half (255, 0, 0), east half (0, 160, 200),
// each byte b stored as b * scale + offset in `type`.
Dataset HalvesRaster(GDALDataType type, double scale, double offset, std::optional<double> nodata) {
    Dataset dataset(GDALCreate(GDALGetDriverByName("MEM"), "", 512, 256, 3, type, nullptr));
    const std::uint8_t west[3] = {255, 0, 0}, east[3] = {0, 160, 200};
    for (int b = 0; b < 3; ++b) {
        std::vector<double> plane(512 * 256);
        for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = (i % 512 < 256 ? west : east)[b] * scale + offset;
        GDALRasterBandH band = GDALGetRasterBand(dataset.get(), b + 1);
        EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 512, 256, plane.data(), 512, 256, GDT_Float64, 0, 0), CE_None);
        if (nodata) GDALSetRasterNoDataValue(band, *nodata);
    }
    double gt[6];
    std::copy(kMercatorPixels.begin(), kMercatorPixels.end(), gt);
    GDALSetGeoTransform(dataset.get(), gt);
    GDALSetProjection(dataset.get(), WktOf(3857).c_str());
    return dataset;
}

// Both halves come back in their colours: nodata judged by one band would drop one of them,
// and values wider than a byte taken as bytes would saturate.
TEST_F(GdalCreateCopyTest, KeepsEveryPixelWithDataAndScalesWiderValuesFromTheirRange) {
    const fs::path folder = fixture::FreshTempFolder("create-copy-values");
    struct Case {
        const char* name;
        GDALDataType type;
        double scale, offset;
        std::optional<double> nodata;
    } cases[] = {
        {"bytes with nodata 0 in some bands of every pixel", GDT_Byte, 1, 0, 0.0},
        {"UInt16 from 1000 to 6100", GDT_UInt16, 20, 1000, std::nullopt},
        {"Float32 from 0 to 1", GDT_Float32, 1 / 255.0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const Dataset source = HalvesRaster(c.type, c.scale, c.offset, c.nodata);
        const Dataset written = Translate(source.get(), folder / (std::to_string(&c - cases) + ".dat"), {});
        ASSERT_TRUE(written) << c.name << ": " << CPLGetLastErrorMsg();
        struct Point {
            int x;
            std::uint8_t rgb[3];  // as the 16-bit colours keep them
        } points[] = {{128, {248, 0, 0}}, {384, {0, 160, 200}}};
        for (const Point& p : points) {
            const ReadBack read = ReadPixel(written.get(), p.x);
            for (int b = 0; b < 3; ++b) {
                EXPECT_EQ(read.mask[b], 255) << c.name << ", x " << p.x << ": the tile has no picture";
                EXPECT_EQ(read.value[b], p.rgb[b]) << c.name << ", x " << p.x << ", band " << b + 1;
            }
        }
    }
}

// Palette indices become their colours, and an entry's own transparency counts as no data:
// three tiles of indices 0 (red), 1 (blue-green) and 2 (transparent).
TEST_F(GdalCreateCopyTest, TurnsPaletteIndicesIntoTheirColoursAndTheirTransparency) {
    const fs::path folder = fixture::FreshTempFolder("create-copy-palette");
    Dataset source(GDALCreate(GDALGetDriverByName("MEM"), "", 768, 256, 1, GDT_Byte, nullptr));
    std::vector<std::uint8_t> indices(768 * 256);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = std::uint8_t(i % 768 / 256);
    GDALRasterBandH band = GDALGetRasterBand(source.get(), 1);
    ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 768, 256, indices.data(), 768, 256, GDT_Byte, 0, 0), CE_None);
    GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
    const GDALColorEntry entries[] = {{255, 0, 0, 255}, {0, 160, 200, 255}, {10, 20, 30, 0}};
    for (int i = 0; i < 3; ++i) GDALSetColorEntry(table, i, &entries[i]);
    GDALSetRasterColorTable(band, table);
    GDALDestroyColorTable(table);
    double gt[6];
    std::copy(kMercatorPixels.begin(), kMercatorPixels.end(), gt);
    GDALSetGeoTransform(source.get(), gt);
    GDALSetProjection(source.get(), WktOf(3857).c_str());

    const Dataset written = Translate(source.get(), folder / "palette.dat", {});
    ASSERT_TRUE(written) << CPLGetLastErrorMsg();
    struct Point {
        int x;
        std::uint8_t mask, rgb[3];  // the colour as the 16-bit colours keep it
    } points[] = {{128, 255, {248, 0, 0}}, {384, 255, {0, 160, 200}}, {640, 0, {0, 0, 0}}};
    for (const Point& p : points) {
        const ReadBack read = ReadPixel(written.get(), p.x);
        for (int b = 0; b < 3; ++b) {
            EXPECT_EQ(read.mask[b], p.mask) << "x " << p.x;
            if (p.mask) {
                EXPECT_EQ(read.value[b], p.rgb[b]) << "x " << p.x << ", band " << b + 1;
            }
        }
    }
}

// 2,147,483,600 pixels of a millimetre across: the refusal names the tile table it would
// need, not a grid of no tiles from a count that passed the int32 range.
TEST_F(GdalCreateCopyTest, RefusesAnInputTooWideForATileTableByNamingTheTable) {
    const fs::path folder = fixture::FreshTempFolder("create-copy-wide");
    const Dataset source(GDALCreate(GDALGetDriverByName("VRT"), "", 2147483600, 1, 3, GDT_Byte, nullptr));
    ASSERT_TRUE(source);
    double gt[6] = {-300000, 0.001, 0, 5700000, 0, -0.001};
    GDALSetGeoTransform(source.get(), gt);
    GDALSetProjection(source.get(), WktOf(3857).c_str());
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const Dataset written = Translate(source.get(), folder / "wide.dat", {});
    CPLPopErrorHandler();
    EXPECT_FALSE(written);
    EXPECT_NE(std::string(CPLGetLastErrorMsg()).find("needs a table of"), std::string::npos) << CPLGetLastErrorMsg();
    EXPECT_TRUE(fixture::FolderListing(folder).empty());
}

// The level byte: LEVEL when given, else the two digits before the output's extension, else 1.
TEST_F(GdalCreateCopyTest, LevelComesFromTheOptionOrTheName) {
    const fs::path folder = fixture::FreshTempFolder("create-copy-levels");
    const Dataset source = MemoryRaster(3857, kMercatorPixels);
    struct Case {
        const char* name;
        const char* file;
        std::vector<const char*> options;
        const char* level;
    } cases[] = {
        {"the name's digits", "city09.dat", {}, "9"},
        {"LEVEL over the name's digits", "city09.dat", {"LEVEL=12"}, "12"},
        {"a name without digits", "city.dat", {}, "1"},
        {"a single digit is no level", "city5.dat", {}, "1"},
    };
    for (const Case& c : cases) {
        const Dataset written = Translate(source.get(), folder / c.file, c.options);
        ASSERT_TRUE(written) << c.name << ": " << CPLGetLastErrorMsg();
        EXPECT_STREQ(GDALGetMetadataItem(written.get(), "LEVEL", nullptr), c.level) << c.name;
    }
}

// GDAL's virtual files are written through GDAL's file API, as Python and QGIS write to
// /vsimem/ all the time, and read back like the local file; a target that cannot seek back
// (the offset table comes first and is known last) is refused, saying so, and a cancelled
// virtual write leaves nothing.
TEST_F(GdalCreateCopyTest, WritesVirtualFilesThatCanSeekAndRefusesOthers) {
    const fs::path folder = fixture::FreshTempFolder("create-copy-virtual");
    const Dataset source = MemoryRaster(3857, kMercatorPixels);
    const Dataset local = Translate(source.get(), folder / "x04.dat", {});
    ASSERT_TRUE(local) << CPLGetLastErrorMsg();
    std::vector<std::uint8_t> expected(512 * 256 * 3);
    ASSERT_EQ(GDALDatasetRasterIO(local.get(), GF_Read, 0, 0, 512, 256, expected.data(), 512, 256, GDT_Byte, 3, nullptr,
                                  3, 3 * 512, 1),
              CE_None);
    struct Case {
        const char* name;
        std::string path;
        const char* refusal;  // a part of the message; none when it is written
    } const cases[] = {
        {"in memory", "/vsimem/create-copy/x04.dat", nullptr},
        {"the standard output cannot seek", "/vsistdout/", "cannot seek"},
        {"nor can a member of a zip file", "/vsizip/" + (folder / "maps.zip").string() + "/x04.dat", "cannot seek"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPLErrorReset();
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const Dataset written = Translate(source.get(), c.path, {});
        CPLPopErrorHandler();
        if (c.refusal) {
            EXPECT_FALSE(written);
            EXPECT_NE(std::string(CPLGetLastErrorMsg()).find(c.refusal), std::string::npos) << CPLGetLastErrorMsg();
            continue;
        }
        ASSERT_TRUE(written) << CPLGetLastErrorMsg();
        std::vector<std::uint8_t> pixels(expected.size());
        ASSERT_EQ(GDALDatasetRasterIO(written.get(), GF_Read, 0, 0, 512, 256, pixels.data(), 512, 256, GDT_Byte, 3,
                                      nullptr, 3, 3 * 512, 1),
                  CE_None);
        EXPECT_EQ(pixels, expected);
        EXPECT_STREQ(GDALGetMetadataItem(written.get(), "LEVEL", nullptr), "4");
    }
    EXPECT_EQ(fixture::FolderListing(folder), std::vector<std::string>{"x04.dat"});

    const std::string cancelled = "/vsimem/create-copy/cancelled.dat";
    const GDALProgressFunc stop = [](double, const char*, void*) { return FALSE; };
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const Dataset none(GDALCreateCopy(GDALGetDriverByName("Tessellor"), cancelled.c_str(), source.get(), FALSE, nullptr,
                                      stop, nullptr));
    CPLPopErrorHandler();
    EXPECT_FALSE(none);
    VSIStatBufL stat;
    EXPECT_NE(VSIStatL(cancelled.c_str(), &stat), 0) << "a cancelled write left " << cancelled;
    VSIRmdirRecursive("/vsimem/create-copy");
}

// A progress callback that answers FALSE stops the write: no dataset, the interrupt reported,
// no file left. One map is a single tile, which the encoding threads have long made when the
// answer comes; the other has one tile more than they may make ahead of the writer, so at
// least one tile is asked for after the answer.
TEST_F(GdalCreateCopyTest, CancellingLeavesNoFile) {
    const fs::path path = fixture::FreshTempFolder("create-copy-cancel") / "cancelled.dat";
    for (const int tiles : {1, 4 * int(mapwriter::ThreadsFor(0)) + 1}) {
        const Dataset source(GDALCreate(GDALGetDriverByName("MEM"), "", tiles * 256, 1, 3, GDT_Byte, nullptr));
        double gt[6] = {-300000, 10, 0, 5700000, 0, -10};
        GDALSetGeoTransform(source.get(), gt);
        GDALSetProjection(source.get(), WktOf(3857).c_str());
        int calls = 0;
        const GDALProgressFunc stop = [](double, const char*, void* data) {
            ++*static_cast<int*>(data);
            return FALSE;
        };
        CPLErrorReset();
        CPLPushErrorHandler(CPLQuietErrorHandler);
        const Dataset written(GDALCreateCopy(GDALGetDriverByName("Tessellor"), path.string().c_str(), source.get(),
                                             FALSE, nullptr, stop, &calls));
        CPLPopErrorHandler();
        EXPECT_FALSE(written) << tiles << " tiles";
        EXPECT_EQ(CPLGetLastErrorNo(), CPLE_UserInterrupt) << tiles << " tiles: " << CPLGetLastErrorMsg();
        EXPECT_EQ(calls, 1) << tiles << " tiles: progress goes on after the answer to stop";
        EXPECT_FALSE(fs::exists(path)) << tiles << " tiles";
    }
}

}  // namespace
