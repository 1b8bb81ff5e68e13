#include "geo/projection.h"

#include <cmath>
#include <limits>

// Every intermediate is an 80-bit extended value; Store() is the one place a value becomes a
// double. Each operation checks its operands the way the x87 does with division by zero,
// invalid operation and overflow unmasked, so the first fault of a computation is the one
// reported, and nothing depends on the floating-point environment or on traps.
namespace {

using Ext = long double;

static_assert(std::numeric_limits<Ext>::digits == 64, "extended intermediates need the x87 format");

// Nearest 64-bit-significand values of pi and 180/pi.
constexpr Ext kPi = 3.141592653589793238512808959406186204433L;
constexpr Ext k180OverPi = 57.29577951308232087665461840231273527024L;

constexpr const char* kDivisionByZero = "Floating point division by zero";
constexpr const char* kInvalidOperation = "Invalid floating point operation";
constexpr const char* kOverflow = "Floating point overflow";

[[noreturn]] void Raise(const char* text) {
    throw FloatingPointError(text);
}

bool AnyNaN(Ext a, Ext b) {
    return std::isnan(a) || std::isnan(b);
}

// A finite result from finite operands, or an overflow.
Ext Checked(Ext result, Ext a, Ext b) {
    if (std::isinf(result) && std::isfinite(a) && std::isfinite(b)) Raise(kOverflow);
    return result;
}

Ext Add(Ext a, Ext b) {
    if (!AnyNaN(a, b) && std::isinf(a) && std::isinf(b) && std::signbit(a) != std::signbit(b)) Raise(kInvalidOperation);
    return Checked(a + b, a, b);
}

Ext Sub(Ext a, Ext b) {
    if (!AnyNaN(a, b) && std::isinf(a) && std::isinf(b) && std::signbit(a) == std::signbit(b)) Raise(kInvalidOperation);
    return Checked(a - b, a, b);
}

Ext Mul(Ext a, Ext b) {
    if (!AnyNaN(a, b) && ((std::isinf(a) && b == 0) || (a == 0 && std::isinf(b)))) Raise(kInvalidOperation);
    return Checked(a * b, a, b);
}

Ext Div(Ext a, Ext b) {
    if (!AnyNaN(a, b)) {
        if (b == 0) {
            if (a == 0) Raise(kInvalidOperation);          // 0 / 0
            if (std::isfinite(a)) Raise(kDivisionByZero);  // an infinite dividend stays quiet
        } else if (std::isinf(a) && std::isinf(b)) {
            Raise(kInvalidOperation);
        }
    }
    return Checked(a / b, a, b);
}

// The x87 logarithm faults on 0 (division by zero) and on negative arguments (invalid).
Ext Ln(Ext x) {
    if (!std::isnan(x)) {
        if (x == 0) Raise(kDivisionByZero);
        if (x < 0) Raise(kInvalidOperation);
    }
    return std::log(x);
}

Ext Exp(Ext x) {
    const Ext result = std::exp(x);
    if (std::isinf(result) && std::isfinite(x)) Raise(kOverflow);
    return result;
}

Ext Sin(Ext x) {
    if (std::isinf(x)) Raise(kInvalidOperation);
    return std::sin(x);
}

Ext Atan(Ext x) {
    return std::atan(x);
}

// Rounds to double; a finite value beyond the double range overflows.
double Store(Ext x) {
    const double stored = double(x);
    if (std::isinf(stored) && std::isfinite(x)) Raise(kOverflow);
    return stored;
}

// Nearest integer, halves to even, as a 64-bit integer whose low 32 bits are the coordinate.
// A value outside the 64-bit range (or NaN) is an invalid operation.
std::int32_t RoundToCoordinate(double x) {
    constexpr Ext kLimit = 0x1p63L;
    if (!(x >= -kLimit && x < kLimit)) Raise(kInvalidOperation);
    const long long whole = std::llrint(Ext(x));
    return std::int32_t(std::uint32_t(std::uint64_t(whole)));
}

// The Mercator ordinate ln(cot(d / 2)) from the angle d to the nearer pole, which keeps every bit
// near the poles where the sine of MercatorY has rounded to 1. A pole itself gets the ordinate
// of half a double's step short of it, the edge past which PixelToGeo's latitude rounds to the
// pole, so its row is finite; beyond a pole the logarithm is an invalid operation.
Ext OrdinateOf(double lat) {
    constexpr Ext kHalfStepAt90 = 0x1p-47L;  // degrees
    Ext away = Sub(90.0L, std::fabs(Ext(lat)));
    if (away == 0) away = kHalfStepAt90;
    const Ext d = Div(Mul(away, kPi), 180.0L);
    const Ext v = -Ln(std::tan(d / 2));
    return std::signbit(lat) ? -v : v;
}

// Grid sizes in pixels; formed in 64 bits so no grid can wrap.
Ext Pixels(std::int32_t tiles) {
    return Ext(std::int64_t(tiles) * 256);
}

}  // namespace

double MercatorY(double lat) {
    const double r = Store(Div(Mul(lat, kPi), 180.0L));
    const double s = Store(Sin(r));
    return Store(Mul(0.5L, Ln(Div(Add(1.0L, s), Sub(1.0L, s)))));
}

namespace {

// The Mercator ordinate of the map's top edge and the stored step of one pixel row, which
// PixelToGeo and GeoToPixel share so that each undoes the other.
struct MercatorRows {
    double top, step;
};
MercatorRows RowsOf(const TMapGeometry& map) {
    const double yB = MercatorY(map.MapBottom);
    const double yT = MercatorY(map.MapTop);
    return {yT, Store(Div(Sub(yT, yB), Pixels(map.TileRows)))};
}

}  // namespace

TGeoPoint PixelToGeo(const TMapGeometry& map, TPoint p) {
    if (map.TileCols == 0 || map.TileRows == 0) return {};

    const double lonStep = Store(Div(Sub(map.MapRight, map.MapLeft), Pixels(map.TileCols)));
    const double lon = Store(Add(Mul(lonStep, p.X), map.MapLeft));

    const MercatorRows rows = RowsOf(map);
    const double v = Store(Sub(rows.top, Mul(p.Y, rows.step)));

    // Inverse Mercator: atan(sinh v), with sinh v formed as h - 1/(4h), h = e^v / 2.
    const Ext h = Div(Exp(v), 2.0L);
    const Ext sinhV = Sub(h, Div(0.25L, h));
    const double lat = Store(Mul(Atan(sinhV), k180OverPi));
    return {lat, lon};
}

TPoint GeoToPixel(const TMapGeometry& map, TGeoPoint g) {
    if (map.TileCols == 0 || map.TileRows == 0) return {};

    const double dx = Store(Sub(g.Lon, map.MapLeft));
    const double xd = Store(Div(Mul(Mul(map.TileCols, dx), 256.0L), Sub(map.MapRight, map.MapLeft)));

    // The row through the same Mercator ordinate and step as PixelToGeo, so the two are inverse.
    const MercatorRows rows = RowsOf(map);
    const double yd = Store(Div(Sub(rows.top, OrdinateOf(g.Lat)), rows.step));

    TPoint result;
    result.X = RoundToCoordinate(xd);
    result.Y = RoundToCoordinate(yd);
    return result;
}

double LatitudeOfMercator(double ordinate) {
    return std::atan(std::sinh(ordinate)) * kDegreesPerRadian;
}

std::array<double, 6> LevelGeoTransform(const TMapGeometry& map) {
    const double top = MercatorY(map.MapTop), bottom = MercatorY(map.MapBottom);
    const double width = double(std::int64_t(map.TileCols) * 256), height = double(std::int64_t(map.TileRows) * 256);
    return {kEarthRadius * map.MapLeft * kRadiansPerDegree,
            kEarthRadius * (map.MapRight - map.MapLeft) * kRadiansPerDegree / width,
            0.0,
            kEarthRadius * top,
            0.0,
            -kEarthRadius * (top - bottom) / height};
}
