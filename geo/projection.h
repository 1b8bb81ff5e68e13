#pragma once
// Map pixels to latitude/longitude and back for a map's bounds and grid. Extended-precision
// intermediates, doubles where a value is stored. Floating-point faults (a bound at +-90
// degrees, a zero span) throw FloatingPointError and change nothing.
#include <array>
#include <cstdint>
#include <numbers>
#include <stdexcept>

#include "platform/types.h"

struct TGeoPoint {
    double Lat = 0.0;
    double Lon = 0.0;
    friend bool operator==(const TGeoPoint&, const TGeoPoint&) = default;
};

// The bounds and grid that the conversions read.
struct TMapGeometry {
    double MapTop = 0.0, MapBottom = 0.0, MapLeft = 0.0, MapRight = 0.0;
    std::int32_t TileCols = 0, TileRows = 0;
};

// Carries the text of the error report: "Floating point division by zero",
// "Invalid floating point operation" or "Floating point overflow".
class FloatingPointError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The sphere of Web Mercator (EPSG:3857), in metres: MercatorY times it is a projected Y.
constexpr double kEarthRadius = 6378137.0;
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

double MercatorY(double lat);
TGeoPoint PixelToGeo(const TMapGeometry& map, TPoint p);
TPoint GeoToPixel(const TMapGeometry& map, TGeoPoint g);

// The latitude in degrees of a Mercator ordinate on the unit sphere (metres / kEarthRadius),
// in plain double arithmetic for the writers and the driver.
double LatitudeOfMercator(double ordinate);

// The level grid in EPSG:3857 metres as GDAL's affine geotransform: columns are linear in
// longitude and rows in the Mercator ordinate, so one transform places every pixel.
std::array<double, 6> LevelGeoTransform(const TMapGeometry& map);
