#include "mapwriter/raster_bands.h"

#include <cpl_error.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "mapwriter/codec.h"

namespace mapwriter {
namespace {

void Read(GDALRasterBandH band, int x, int y, int w, int h, void* at, GDALDataType type, std::size_t stride) {
    const int bytes = GDALGetDataTypeSizeBytes(type);
    if (GDALRasterIO(band, GF_Read, x, y, w, h, at, w, h, type, bytes, bytes * int(stride)) != CE_None) {
        const char* message = CPLGetLastErrorMsg();
        throw std::runtime_error(message && *message ? message : "cannot read the input");
    }
}

// At most this many pixels a side are read for a band's finite range.
constexpr int kRangeSampleSide = 1024;

// The smallest and largest finite values with data of a band that GDAL's own range, from
// statistics or a sample, gives as infinite: the band read again, at most kRangeSampleSide
// pixels a side (from its overviews, or every n-th pixel). None when it has no such value.
std::optional<ValueRange> FiniteRange(GDALRasterBandH band) {
    const int width = GDALGetRasterBandXSize(band), height = GDALGetRasterBandYSize(band);
    const int w = std::min(width, kRangeSampleSide), h = std::min(height, kRangeSampleSide);
    std::vector<double> values(std::size_t(w) * std::size_t(h));
    std::vector<std::uint8_t> mask(values.size());
    if (GDALRasterIO(band, GF_Read, 0, 0, width, height, values.data(), w, h, GDT_Float64, 0, 0) != CE_None ||
        GDALRasterIO(GDALGetMaskBand(band), GF_Read, 0, 0, width, height, mask.data(), w, h, GDT_Byte, 0, 0) != CE_None)
        return std::nullopt;
    std::optional<ValueRange> range;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (mask[i] == 0 || !std::isfinite(values[i])) continue;
        if (!range) range = ValueRange{values[i], values[i]};
        range->low = std::min(range->low, values[i]);
        range->high = std::max(range->high, values[i]);
    }
    return range;
}

}  // namespace

bool NeedsScaling(std::span<const GDALRasterBandH> bands) {
    return std::any_of(bands.begin(), bands.end(),
                       [](GDALRasterBandH band) { return GDALGetRasterDataType(band) != GDT_Byte; });
}

std::optional<ValueRange> RangeOfBands(std::span<const GDALRasterBandH> bands, std::string& error) {
    // A band without any value with data is an error to GDAL but only a band to skip here.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    std::optional<ValueRange> range;
    for (GDALRasterBandH band : bands) {
        double minMax[2];
        if (GDALComputeRasterMinMax(band, TRUE, minMax) != CE_None) continue;
        // Infinite values are not data for the range (GDAL's counts them).
        std::optional<ValueRange> own = ValueRange{minMax[0], minMax[1]};
        if (!std::isfinite(minMax[0]) || !std::isfinite(minMax[1])) own = FiniteRange(band);
        if (!own) continue;
        if (!range) range = own;
        range->low = std::min(range->low, own->low);
        range->high = std::max(range->high, own->high);
    }
    CPLPopErrorHandler();
    if (!range) error = "its colour bands have no value with data to take a range from";
    return range;
}

void ScaleToBytes(std::span<const double> values, const ValueRange& range, std::span<std::uint8_t> bytes) {
    // A range of one value makes that value black, as the low end of any range is.
    const double span = range.high > range.low ? range.high - range.low : 1;
    const double factor = 255 / span;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double scaled = (values[i] - range.low) * factor;
        bytes[i] = !(scaled > 0) ? 0 : scaled >= 255 ? 255 : std::uint8_t(std::lround(scaled));
    }
}

void ReadTileWindow(std::span<const GDALRasterBandH> colours, const std::optional<ValueRange>& range, int x, int y,
                    int w, int h, std::span<std::uint8_t> planes, std::size_t at, std::size_t stride) {
    const std::size_t plane = planes.size() / (colours.size() + 1);
    // In double: 32-bit integers and values past 3.4e38 do not fit a float.
    std::vector<double> values(range ? plane : 0);
    for (std::size_t b = 0; b < colours.size(); ++b) {
        std::uint8_t* out = planes.data() + b * plane;
        if (!range) {
            Read(colours[b], x, y, w, h, out + at, GDT_Byte, stride);
            continue;
        }
        Read(colours[b], x, y, w, h, values.data() + at, GDT_Float64, stride);
        for (int row = 0; row < h; ++row) {
            const std::size_t first = at + std::size_t(row) * stride;
            ScaleToBytes(std::span(values).subspan(first, std::size_t(w)), *range,
                         planes.subspan(b * plane + first, std::size_t(w)));
        }
    }

    // One mask serves all bands when it is an alpha band or the dataset's; else each band
    // has its own (a nodata value) and a pixel has data where any of them says so.
    std::uint8_t* coverage = planes.data() + colours.size() * plane;
    const int flags = GDALGetMaskFlags(colours[0]);
    if (flags & GMF_ALL_VALID) {
        for (int row = 0; row < h; ++row) std::fill_n(coverage + at + std::size_t(row) * stride, w, std::uint8_t(255));
        return;
    }
    Read(GDALGetMaskBand(colours[0]), x, y, w, h, coverage + at, GDT_Byte, stride);
    if (flags & GMF_PER_DATASET) return;
    std::vector<std::uint8_t> other(plane);
    for (std::size_t b = 1; b < colours.size(); ++b) {
        Read(GDALGetMaskBand(colours[b]), x, y, w, h, other.data() + at, GDT_Byte, stride);
        for (int row = 0; row < h; ++row)
            for (std::size_t i = at + std::size_t(row) * stride, end = i + std::size_t(w); i < end; ++i)
                coverage[i] = std::max(coverage[i], other[i]);
    }
}

}  // namespace mapwriter
