#pragma once
// The GDAL raster driver "Tessellor": map level files as RGB rasters in EPSG:3857.
// A thin face over the reader's core (mapserver/map_level_file.h).

// Registers the driver with GDAL's driver manager unless it is there already. GDAL calls it
// when it loads the plugin gdal_Tessellor.so; programs that link the driver call it directly.
extern "C" void GDALRegister_Tessellor();
