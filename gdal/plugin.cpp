// The plugin's entry point: GDAL looks up GDALRegister_Tessellor by the file name
// gdal_Tessellor.so; the generic name is its fallback.
#include "gdal/tessellor_driver.h"

extern "C" __attribute__((visibility("default"))) void GDALRegisterMe() {
    GDALRegister_Tessellor();
}
