#pragma once
// Small georeferenced rasters for the writer's GDAL input, written as GeoTIFF or PNG through
// GDAL itself: RGB, RGBA, grey, grey with alpha, palette, with or without a nodata value,
// as bytes or as wider integers or floats.
// Points of their coordinate systems are turned into longitude and latitude through GDAL too.
#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geo/projection.h"

namespace encoder_test {

enum class Bands { Rgb, Rgba, Grey, GreyAlpha, Palette };

struct RasterDescription {
    int width = 0, height = 0;
    Bands bands = Bands::Rgb;
    std::string srs;  // e.g. "EPSG:4326"; empty: no georeferencing
    std::array<double, 6> geoTransform{};
    std::optional<double> nodata;  // on every band
    // Red, green, blue and alpha of pixel (x, y); grey takes red, a palette index takes red.
    std::function<std::array<std::uint8_t, 4>(int x, int y)> pixel;
    std::vector<std::array<std::uint8_t, 4>> palette;  // for Bands::Palette
};

// How the bytes of a description are stored: as `type`, each byte b as b * scale + offset.
struct Stored {
    GDALDataType type = GDT_Byte;
    double scale = 1, offset = 0;
};

// Gives `dataset` the coordinate system `srs` names (e.g. "EPSG:4326").
inline void SetSrs(GDALDatasetH dataset, const char* srs) {
    OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(reference, srs);
    char* wkt = nullptr;
    OSRExportToWkt(reference, &wkt);
    GDALSetProjection(dataset, wkt);
    CPLFree(wkt);
    OSRRelease(reference);
}

inline void WriteRaster(const std::filesystem::path& path, const RasterDescription& raster,
                        const char* driverName = "GTiff", const Stored& stored = {}) {
    GDALAllRegister();
    const int count = raster.bands == Bands::Rgb         ? 3
                      : raster.bands == Bands::Rgba      ? 4
                      : raster.bands == Bands::GreyAlpha ? 2
                                                         : 1;
    GDALDriverH memory = GDALGetDriverByName("MEM");
    GDALDatasetH dataset = GDALCreate(memory, "", raster.width, raster.height, count, stored.type, nullptr);
    std::vector<double> plane(std::size_t(raster.width) * std::size_t(raster.height));
    for (int b = 0; b < count; ++b) {
        const int component = (raster.bands == Bands::GreyAlpha && b == 1) ? 3 : b;
        for (int y = 0; y < raster.height; ++y)
            for (int x = 0; x < raster.width; ++x)
                plane[std::size_t(y) * std::size_t(raster.width) + std::size_t(x)] =
                    raster.pixel(x, y)[std::size_t(component)] * stored.scale + stored.offset;
        GDALRasterBandH band = GDALGetRasterBand(dataset, b + 1);
        if (GDALRasterIO(band, GF_Write, 0, 0, raster.width, raster.height, plane.data(), raster.width, raster.height,
                         GDT_Float64, 0, 0) != CE_None)
            ADD_FAILURE() << "cannot fill band " << b + 1 << " of " << path;
        if (raster.nodata) GDALSetRasterNoDataValue(band, *raster.nodata);
        const bool alpha = (raster.bands == Bands::Rgba && b == 3) || (raster.bands == Bands::GreyAlpha && b == 1);
        if (alpha) GDALSetRasterColorInterpretation(band, GCI_AlphaBand);
    }
    if (raster.bands == Bands::Palette) {
        GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
        for (std::size_t i = 0; i < raster.palette.size(); ++i) {
            const GDALColorEntry entry{raster.palette[i][0], raster.palette[i][1], raster.palette[i][2],
                                       raster.palette[i][3]};
            GDALSetColorEntry(table, int(i), &entry);
        }
        GDALSetRasterColorTable(GDALGetRasterBand(dataset, 1), table);
        GDALDestroyColorTable(table);
    }
    if (!raster.srs.empty()) {
        SetSrs(dataset, raster.srs.c_str());
        double transform[6];
        std::copy(raster.geoTransform.begin(), raster.geoTransform.end(), transform);
        GDALSetGeoTransform(dataset, transform);
    }
    GDALDatasetH file = GDALCreateCopy(GDALGetDriverByName(driverName), path.string().c_str(), dataset, FALSE, nullptr,
                                       nullptr, nullptr);
    if (file) GDALClose(file);
    GDALClose(dataset);
}

// Longitude and latitude of a point given in the CRS `srs`.
inline TGeoPoint LonLatOf(const char* srs, double x, double y) {
    OGRSpatialReferenceH from = OSRNewSpatialReference(nullptr), to = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(from, srs);
    OSRImportFromEPSG(to, 4326);
    OSRSetAxisMappingStrategy(from, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(to, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(from, to);
    EXPECT_TRUE(transform && OCTTransform(transform, 1, &x, &y, nullptr)) << srs;
    if (transform) OCTDestroyCoordinateTransformation(transform);
    OSRRelease(from);
    OSRRelease(to);
    return {y, x};
}

// A picture of one colour without georeferencing, as PNG.
inline void WritePlainPng(const std::filesystem::path& path, int width, int height,
                          std::array<std::uint8_t, 4> colour) {
    RasterDescription raster;
    raster.width = width, raster.height = height;
    raster.pixel = [colour](int, int) { return colour; };
    WriteRaster(path, raster, "PNG");
}

}  // namespace encoder_test
