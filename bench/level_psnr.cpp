// The PSNR of a map level against a reference raster on the level's own grid, over the RGB of
// the pixels the level holds (its mask leaves out tiles without a picture). pyramid_psnr.sh
// makes the reference with gdalwarp from the grid this program prints.
//
//   tessellor-level-psnr LEVEL             the level's grid as gdalwarp options
//   tessellor-level-psnr LEVEL REFERENCE   "DB PIXELS": the PSNR and the pixels compared
#include <gdal_priv.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kLinesAtOnce = 256;  // a tile row: memory follows the strip, not the level

GDALDatasetUniquePtr OpenRgb(const char* path) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path, GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!dataset) {
        std::fprintf(stderr, "%s: not a raster GDAL opens\n", path);
        return nullptr;
    }
    if (dataset->GetRasterCount() < 3) {
        std::fprintf(stderr, "%s: fewer than 3 bands\n", path);
        return nullptr;
    }
    return dataset;
}

// The mask of band 1 over `lines` lines from `y` (255 where the pixel has data), or all 255
// when every pixel has.
bool ReadMask(GDALDataset& dataset, int y, int lines, std::vector<GByte>& mask) {
    GDALRasterBand& band = *dataset.GetRasterBand(1);
    const int width = dataset.GetRasterXSize();
    mask.resize(std::size_t(width) * std::size_t(lines));
    if (band.GetMaskFlags() & GMF_ALL_VALID) {
        std::fill(mask.begin(), mask.end(), GByte(255));
        return true;
    }
    return band.GetMaskBand()->RasterIO(GF_Read, 0, y, width, lines, mask.data(), width, lines, GDT_Byte, 0, 0,
                                        nullptr) == CE_None;
}

bool ReadRgb(GDALDataset& dataset, int y, int lines, std::vector<GByte>& rgb) {
    const int width = dataset.GetRasterXSize();
    rgb.resize(3 * std::size_t(width) * std::size_t(lines));
    int bands[] = {1, 2, 3};
    return dataset.RasterIO(GF_Read, 0, y, width, lines, rgb.data(), width, lines, GDT_Byte, 3, bands, 3, 3 * width, 1,
                            nullptr) == CE_None;
}

int PrintGrid(GDALDataset& level) {
    std::array<double, 6> t{};
    if (level.GetGeoTransform(t.data()) != CE_None || t[2] != 0 || t[4] != 0) {
        std::fprintf(stderr, "the level has no north-up geotransform\n");
        return 1;
    }
    const int width = level.GetRasterXSize(), height = level.GetRasterYSize();
    std::printf("-t_srs EPSG:3857 -te %.17g %.17g %.17g %.17g -ts %d %d\n", t[0], t[3] + t[5] * height,
                t[0] + t[1] * width, t[3], width, height);
    return 0;
}

int Compare(GDALDataset& level, GDALDataset& reference) {
    const int width = level.GetRasterXSize(), height = level.GetRasterYSize();
    std::array<double, 6> a{}, b{};
    level.GetGeoTransform(a.data()), reference.GetGeoTransform(b.data());
    // A thousandth of a pixel: the reference is on the level's grid, not one a pixel off.
    const bool sameGrid =
        std::abs(a[0] - b[0]) < 1e-3 * std::abs(a[1]) && std::abs(a[3] - b[3]) < 1e-3 * std::abs(a[5]) &&
        std::abs(a[1] - b[1]) * width < 1e-3 * std::abs(a[1]) && std::abs(a[5] - b[5]) * height < 1e-3 * std::abs(a[5]);
    if (reference.GetRasterXSize() != width || reference.GetRasterYSize() != height || !sameGrid) {
        std::fprintf(stderr, "the reference is not on the level's grid\n");
        return 1;
    }
    std::vector<GByte> levelRgb, referenceRgb, levelMask, referenceMask;
    std::int64_t squares = 0, pixels = 0;  // exact: at most 3 * 255^2 a pixel
    for (int y = 0; y < height; y += kLinesAtOnce) {
        const int lines = std::min(kLinesAtOnce, height - y);
        if (!ReadRgb(level, y, lines, levelRgb) || !ReadRgb(reference, y, lines, referenceRgb) ||
            !ReadMask(level, y, lines, levelMask) || !ReadMask(reference, y, lines, referenceMask)) {
            std::fprintf(stderr, "lines %d to %d do not read\n", y, y + lines - 1);
            return 1;
        }
        for (std::size_t i = 0; i < levelMask.size(); ++i) {
            if (levelMask[i] == 0 || referenceMask[i] == 0) continue;
            ++pixels;
            for (std::size_t c = 0; c < 3; ++c) {
                const int d = int(levelRgb[3 * i + c]) - int(referenceRgb[3 * i + c]);
                squares += d * d;
            }
        }
    }
    if (pixels == 0) {
        std::fprintf(stderr, "no pixel held by both\n");
        return 1;
    }
    const double mse = double(squares) / (3.0 * double(pixels));
    std::printf("%.2f %lld\n", mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : INFINITY, (long long)pixels);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s LEVEL [REFERENCE]\n", argv[0]);
        return 2;
    }
    GDALAllRegister();
    const GDALDatasetUniquePtr level = OpenRgb(argv[1]);
    if (!level) return 1;
    if (argc == 2) return PrintGrid(*level);
    const GDALDatasetUniquePtr reference = OpenRgb(argv[2]);
    if (!reference) return 1;
    return Compare(*level, *reference);
}
