// Fuzz target: the input as a map level file opened through the GDAL driver from GDAL's
// in-memory files, every block of every band and the mask read (evenly sampled on large grids).
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gdal/tessellor_driver.h"

namespace {

// Blocks read per input: all of a small grid, an even sample of a large one, so that the
// fuzzer keeps its pace on the largest tables.
constexpr long long kMaxBlocksRead = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = [] {
        GDALRegister_Tessellor();
        CPLSetErrorHandler(CPLQuietErrorHandler);
        return true;
    }();
    (void)registered;

    const char* path = "/vsimem/fuzz_input.dat";
    VSILFILE* file = VSIFileFromMemBuffer(path, const_cast<GByte*>(data), vsi_l_offset(size), FALSE);
    if (file == nullptr) std::abort();
    VSIFCloseL(file);
    const char* const drivers[] = {"Tessellor", nullptr};
    GDALDatasetH dataset = GDALOpenEx(path, GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
    if (dataset != nullptr) {
        const int cols = GDALGetRasterXSize(dataset) / 256, rows = GDALGetRasterYSize(dataset) / 256;
        if (GDALGetRasterCount(dataset) != 3 || cols <= 0 || rows <= 0) std::abort();
        const long long blocks = static_cast<long long>(cols) * rows;
        const long long step = blocks <= kMaxBlocksRead ? 1 : blocks / kMaxBlocksRead;
        std::vector<GByte> pixels(3 * 256 * 256);
        for (long long index = 0; index < blocks; index += step) {
            const int x = int(index % cols) * 256, y = int(index / cols) * 256;
            // All three bands at once, as viewers ask: one decode serves them.
            if (GDALDatasetRasterIO(dataset, GF_Read, x, y, 256, 256, pixels.data(), 256, 256, GDT_Byte, 3, nullptr, 0,
                                    0, 0) != CE_None)
                std::abort();
            GDALRasterBandH mask = GDALGetMaskBand(GDALGetRasterBand(dataset, 1));
            if (GDALRasterIO(mask, GF_Read, x, y, 256, 256, pixels.data(), 256, 256, GDT_Byte, 0, 0) != CE_None)
                std::abort();
            for (int i = 0; i < 256 * 256; ++i)
                if (pixels[std::size_t(i)] != 0 && pixels[std::size_t(i)] != 255) std::abort();
        }
        GDALClose(dataset);
    }
    VSIUnlink(path);
    return 0;
}
