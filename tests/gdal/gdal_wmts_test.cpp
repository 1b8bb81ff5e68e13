// GDAL's own web clients reading tessellor-cli serve: the WMTS driver through the capabilities
// and the WMS driver through the XYZ tiles give, for the demo map, the pixels of the map level
// file itself as the Tessellor driver reads it, on the same grid.
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gdal/tessellor_driver.h"
#include "tests/support/map_fixture.h"
#include "tests/support/serve_support.h"

namespace {

const std::string kDemo = TESSELLOR_DEMO_DIR;

struct DatasetCloser {
    void operator()(void* dataset) const { GDALClose(dataset); }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

// Red, green and blue of the whole raster, band after band; alpha when the raster has it.
struct Pixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb, alpha;
};

Pixels Read(GDALDatasetH dataset) {
    Pixels p;
    p.width = GDALGetRasterXSize(dataset), p.height = GDALGetRasterYSize(dataset);
    const std::size_t n = std::size_t(p.width) * std::size_t(p.height);
    p.rgb.resize(3 * n);
    for (int band = 1; band <= 3; ++band)
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, band), GF_Read, 0, 0, p.width, p.height,
                               p.rgb.data() + (band - 1) * n, p.width, p.height, GDT_Byte, 0, 0),
                  CE_None);
    if (GDALGetRasterCount(dataset) == 4) {
        p.alpha.resize(n);
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, 4), GF_Read, 0, 0, p.width, p.height, p.alpha.data(), p.width,
                               p.height, GDT_Byte, 0, 0),
                  CE_None);
    }
    return p;
}

class GdalWebClients : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GDALRegister_Tessellor();
        GDALAllRegister();
        // Every tile from the server: no disk cache of earlier runs' tiles (nor a folder left behind).
        CPLSetConfigOption("GDAL_ENABLE_WMS_CACHE", "NO");
    }
};

TEST_F(GdalWebClients, WmtsAndXyzGiveTheLevelFilesPixels) {
    serve::Server server(TESSELLOR_CLI, {kDemo});
    ASSERT_TRUE(server.Started()) << server.StartError();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

    Dataset file(GDALOpen((kDemo + "/world04.dat").c_str(), GA_ReadOnly));
    ASSERT_NE(file, nullptr);
    const Pixels level = Read(file.get());

    const std::string xyz =
        "<GDAL_WMS><Service name=\"TMS\"><ServerUrl>" + base +
        "/maps/world/${z}/${x}/${y}.png</ServerUrl></Service><DataWindow>"
        "<UpperLeftX>-20037508.342789244</UpperLeftX><UpperLeftY>20037508.342789244</UpperLeftY>"
        "<LowerRightX>20037508.342789244</LowerRightX><LowerRightY>-20037508.342789244</LowerRightY>"
        "<TileLevel>3</TileLevel><TileCountX>1</TileCountX><TileCountY>1</TileCountY><YOrigin>top</YOrigin>"
        "</DataWindow><Projection>EPSG:3857</Projection><BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY>"
        "<BandsCount>4</BandsCount></GDAL_WMS>";
    struct Case {
        const char* name;
        std::string open;
    } cases[] = {
        {"WMTS capabilities", "WMTS:" + base + "/wmts/1.0.0/WMTSCapabilities.xml"},
        {"XYZ tiles", xyz},
    };
    for (const Case& c : cases) {
        Dataset web(GDALOpen(c.open.c_str(), GA_ReadOnly));
        ASSERT_NE(web, nullptr) << c.name << ": " << CPLGetLastErrorMsg();
        const Pixels served = Read(web.get());
        ASSERT_EQ(served.width, level.width) << c.name << ": the finest level's size";
        ASSERT_EQ(served.height, level.height) << c.name;
        std::size_t differ = 0, transparent = 0;
        for (std::size_t i = 0; i < served.rgb.size(); ++i) differ += served.rgb[i] != level.rgb[i];
        for (const std::uint8_t a : served.alpha) transparent += a != 255;
        EXPECT_EQ(differ, 0u) << c.name << ": the grids coincide, so the pixels are the file's";
        EXPECT_EQ(transparent, 0u) << c.name << ": the world map covers every tile";
    }
}

TEST_F(GdalWebClients, ALoneFineLevelReadsSmallFromItsCoarsestZoom) {
    // The demo's finest level alone draws zooms 1 to 3; a small read takes zoom 1 and reduces it.
    const std::filesystem::path folder = fixture::FreshTempFolder("wmts-alone");
    std::filesystem::copy_file(kDemo + "/world04.dat", folder / "alone04.dat");
    serve::Server server(TESSELLOR_CLI, {folder.string()});
    ASSERT_TRUE(server.Started()) << server.StartError();
    Dataset web(GDALOpen(
        ("WMTS:http://127.0.0.1:" + std::to_string(server.Port()) + "/wmts/1.0.0/WMTSCapabilities.xml").c_str(),
        GA_ReadOnly));
    ASSERT_NE(web, nullptr) << CPLGetLastErrorMsg();
    ASSERT_EQ(GDALGetRasterCount(web.get()), 4);
    std::vector<std::uint8_t> alpha(128 * 128);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(web.get(), 4), GF_Read, 0, 0, GDALGetRasterXSize(web.get()),
                           GDALGetRasterYSize(web.get()), alpha.data(), 128, 128, GDT_Byte, 0, 0),
              CE_None);
    std::size_t transparent = 0;
    for (const std::uint8_t a : alpha) transparent += a != 255;
    EXPECT_EQ(transparent, 0u) << "a coarse read shows the map, not zoom 0's refused tile";
}

}  // namespace
