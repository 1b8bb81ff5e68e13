#pragma once
// Writing map level files from GDAL: gdal_translate -of Tessellor in.tif out07.dat
// -co LEVEL=7 -co TITLE=... The input must already lie on Mercator rows (EPSG:3857); its
// pixels become the map's pixels one for one, padded to whole tiles. GDAL's virtual files
// (/vsimem/ ...) are written through GDAL's file API when they can seek back.
#include <gdal_priv.h>

// The creation options GDAL lists for the driver.
extern const char* const kTessellorCreationOptions;

GDALDataset* TessellorCreateCopy(const char* path, GDALDataset* source, int strict, char** options,
                                 GDALProgressFunc progress, void* progressData);
