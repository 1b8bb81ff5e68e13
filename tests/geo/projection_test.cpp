#include "geo/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "mapformat/map_level_file.h"

namespace {

// 60N to 40N, 10E to 30E, 8 x 10 tiles (2048 x 2560 pixels).
constexpr TMapGeometry kExampleMap{60.0, 40.0, 10.0, 30.0, 8, 10};

TEST(Projection, EmptyGridGivesZero) {
    const TMapGeometry emptyCols{60.0, 40.0, 10.0, 30.0, 0, 10};
    const TMapGeometry emptyRows{60.0, 40.0, 10.0, 30.0, 8, 0};
    // A bound at the pole would fault if anything were computed.
    const TMapGeometry emptyAtPole{90.0, 90.0, 10.0, 10.0, 0, 0};
    for (const TMapGeometry& map : {emptyCols, emptyRows, emptyAtPole}) {
        EXPECT_EQ(PixelToGeo(map, {1024, 1280}), (TGeoPoint{0.0, 0.0}));
        EXPECT_EQ(GeoToPixel(map, {51.0, 20.0}), (TPoint{0, 0}));
    }
}

// Exact doubles from an independent high-precision model of the extended computation. Rows
// marked "extended" come out differently when the intermediates are doubles; every row but
// the bottom corner also changes when pi and 180/pi are double constants.
TEST(Projection, PixelToGeoBitExact) {
    struct Case {
        const char* name;
        TPoint pixel;
        double lat, lon;
        TPoint back;  // GeoToPixel of the result: the pixel itself
    };
    const Case cases[] = {
        {"centre: latitude on the Mercator scale", {1024, 1280}, 0x1.988596bdbfda6p+5, 20.0, {1024, 1280}},
        {"top-left corner lands just above 60", {0, 0}, 0x1.e000000000001p+5, 10.0, {0, 0}},
        {"bottom-right corner lands just below 40", {2048, 2560}, 0x1.3ffffffffffffp+5, 30.0, {2048, 2560}},
        {"extended, near the top", {3, 14}, 0x1.df4dff2936b18p+5, 0x1.40f0000000000p+3, {3, 14}},
        {"extended, near the top", {777, 28}, 0x1.de9b86b265733p+5, 0x1.1968000000000p+4, {777, 28}},
        {"extended, outside above-left", {-300, -5000}, 0x1.3e7e5f53b8f9ap+6, 0x1.c480000000000p+2, {-300, -5000}},
        {"extended, outside below-right, south",
         {5000, 9000},
         -0x1.0fb31db6b8b78p+5,
         0x1.d6a0000000000p+5,
         {5000, 9000}},
    };
    for (const Case& c : cases) {
        const TGeoPoint geo = PixelToGeo(kExampleMap, c.pixel);
        EXPECT_EQ(geo.Lat, c.lat) << c.name << ": " << std::hexfloat << geo.Lat;
        EXPECT_EQ(geo.Lon, c.lon) << c.name << ": " << std::hexfloat << geo.Lon;
        EXPECT_EQ(GeoToPixel(kExampleMap, geo), c.back) << c.name;
    }
    EXPECT_NEAR(PixelToGeo(kExampleMap, {1024, 1280}).Lat, 51.06523, 0.000005);
}

TEST(Projection, MercatorOrdinate) {
    EXPECT_EQ(MercatorY(0.0), 0.0);
    EXPECT_FALSE(std::signbit(MercatorY(0.0)));
    EXPECT_EQ(MercatorY(-30.0), -MercatorY(30.0));
    EXPECT_NEAR(MercatorY(60.0), 1.3169578969248166, 1e-15);
    // The nearest micro-degree bound to a pole still has an ordinate.
    EXPECT_TRUE(std::isfinite(MercatorY(89.999999)));
    EXPECT_TRUE(std::isfinite(MercatorY(-89.999999)));
    EXPECT_GT(MercatorY(89.999999), 18.0);
}

TEST(Projection, GeoToPixelRoundsAndWraps) {
    // One tile from 0 to 256 degrees: X is the longitude itself before rounding.
    const TMapGeometry unit{60.0, 40.0, 0.0, 256.0, 1, 10};
    struct Case {
        const char* name;
        TGeoPoint geo;
        TPoint expected;
        const TMapGeometry* map;
    };
    const Case cases[] = {
        {"halves to even: 2.5 gives 2", {60.0, 2.5}, {2, 0}, &unit},
        {"halves to even: 3.5 gives 4", {60.0, 3.5}, {4, 0}, &unit},
        {"halves to even: -2.5 gives -2", {60.0, -2.5}, {-2, 0}, &unit},
        {"top-left bound", {60.0, 10.0}, {0, 0}, &kExampleMap},
        {"bottom-right bound", {40.0, 30.0}, {2048, 2560}, &kExampleMap},
        {"latitude on the Mercator scale", {50.0, 20.0}, {1024, 1415}, &kExampleMap},
        {"points outside give negative pixels", {70.0, 0.0}, {-1024, -1933}, &kExampleMap},
        {"low 32 bits of the 64-bit integer", {60.0, 3e9}, {-1294967296, 0}, &unit},
        {"wrap after rounding the half to even", {60.0, 4294967298.5}, {2, 0}, &unit},
        {"smallest 64-bit integer still converts", {60.0, -0x1p63}, {0, 0}, &unit},
        // Found by search: a double-only computation rounds the other way.
        {"extended product before the quotient", {50.0, 0x1.47096ef77f270p+2}, {1595, 1415}, nullptr},
    };
    const TMapGeometry searched{60.0, 40.0, -70.437786, 75.022977, 12, 10};
    for (const Case& c : cases) EXPECT_EQ(GeoToPixel(c.map ? *c.map : searched, c.geo), c.expected) << c.name;

    const TMapGeometry searched2{60.0, 40.0, -83.043816, 111.375673, 11, 10};
    EXPECT_EQ(GeoToPixel(searched2, {50.0, -0x1.4ee306a400fbbp+5}).X, 596);
}

// Micro-degree bounds as a map level file stores them, in degrees as the reader gives them.
TMapGeometry StoredMap(std::int32_t top, std::int32_t bottom, std::int32_t left, std::int32_t right, std::int32_t cols,
                       std::int32_t rows) {
    return {mapformat::MicroDegreesToDegrees(top),
            mapformat::MicroDegreesToDegrees(bottom),
            mapformat::MicroDegreesToDegrees(left),
            mapformat::MicroDegreesToDegrees(right),
            cols,
            rows};
}

// Every row a canvas can show, from the top edge to an 8K canvas's reach past the bottom, comes
// back from geo to pixel as itself unless its latitude has rounded to a pole, and so does X.
// Far past a level-1 or level-2 world's bottom edge neighbouring rows can share one double
// latitude; such a row comes back as a row of the same latitude.
TEST(Projection, GeoToPixelInvertsPixelToGeo) {
    constexpr std::int32_t kCanvasReach = 4320;
    struct Case {
        const char* name;
        TMapGeometry map;
    };
    const Case cases[] = {
        {"example map", kExampleMap},
        {"world, level 1", StoredMap(85'051'100, -85'051'100, -180'000'000, 180'000'000, 1, 1)},
        {"world, level 2", StoredMap(85'051'100, -85'051'100, -180'000'000, 180'000'000, 2, 2)},
        {"world, level 3", StoredMap(85'051'100, -85'051'100, -180'000'000, 180'000'000, 4, 4)},
        {"world, level 4", StoredMap(85'051'100, -85'051'100, -180'000'000, 180'000'000, 8, 8)},
        {"southern hemisphere", StoredMap(-10'000'000, -50'000'000, 100'000'000, 160'000'000, 3, 5)},
        {"a bound near the pole", StoredMap(89'999'999, 40'000'000, 10'000'000, 30'000'000, 8, 10)},
        {"a small city map", StoredMap(40'800'000, 40'700'000, -74'050'000, -73'900'000, 40, 30)},
    };
    for (const Case& c : cases) {
        const std::int32_t height = c.map.TileRows * 256;
        int checked = 0, mismatches = 0;
        for (std::int32_t y = 0; y <= height + kCanvasReach; ++y) {
            const TPoint p{(y * 7) % (c.map.TileCols * 256), y};
            const TGeoPoint geo = PixelToGeo(c.map, p);
            if (std::fabs(geo.Lat) == 90.0) continue;
            ++checked;
            const TPoint back = GeoToPixel(c.map, geo);
            const bool shared =
                PixelToGeo(c.map, {p.X, y - 1}).Lat == geo.Lat || PixelToGeo(c.map, {p.X, y + 1}).Lat == geo.Lat;
            const bool right = shared ? back.X == p.X && PixelToGeo(c.map, back) == geo : back == p;
            if (!right && ++mismatches <= 3)
                ADD_FAILURE() << c.name << ": (" << p.X << ", " << p.Y << ") comes back as (" << back.X << ", "
                              << back.Y << ")";
        }
        EXPECT_EQ(mismatches, 0) << c.name << ", of " << checked << " pixels";
        EXPECT_GT(checked, height) << c.name;
    }
}

// A latitude that PixelToGeo rounds to a pole gives a finite row beyond that pole's edge.
TEST(Projection, PolesGiveRowsBeyondTheEdge) {
    const TMapGeometry world = StoredMap(85'051'100, -85'051'100, -180'000'000, 180'000'000, 1, 1);
    for (const TMapGeometry& map : {world, kExampleMap}) {
        const TPoint north = GeoToPixel(map, {90.0, 0.0});
        const TPoint south = GeoToPixel(map, {-90.0, 0.0});
        EXPECT_LT(north.Y, 0);
        EXPECT_GT(south.Y, map.TileRows * 256);
        // No row of the map or above the pole's row lies north of it.
        EXPECT_LT(north.Y, GeoToPixel(map, {std::nextafter(90.0, 0.0), 0.0}).Y + 1);
        EXPECT_GT(south.Y, GeoToPixel(map, {std::nextafter(-90.0, 0.0), 0.0}).Y - 1);
    }
    // The first rows below a level-1 world whose latitude has rounded to the South Pole.
    const TGeoPoint pole = PixelToGeo(world, {0, 2000});
    ASSERT_EQ(pole.Lat, -90.0);
    EXPECT_GT(GeoToPixel(world, pole).Y, 256);
}

std::string FaultOf(auto&& call) {
    try {
        call();
    } catch (const FloatingPointError& e) {
        return e.what();
    }
    return "no fault";
}

// Which fault each case raises is the first one an x87 with division by zero, invalid
// operation and overflow unmasked would raise on the same sequence of operations:
//  - bound at 90: the sine rounds to 1, so (1 + s) / (1 - s) divides 2 by 0;
//  - bound at -90: (1 + s) / (1 - s) is 0 / 2 = 0, and the logarithm of 0 is a division by zero;
//  - zero span: a non-zero dividend over 0 divides by zero, but 0 / 0 is invalid;
//  - far above the map e^v overflows; far below it is 0 and 0.25 / h divides by zero, and in
//    between it is so small that 0.25 / h overflows;
//  - a quotient beyond the double range overflows when stored;
//  - a coordinate beyond the 64-bit integer range is an invalid conversion.
TEST(Projection, FloatingPointFaults) {
    const std::string zero = "Floating point division by zero";
    const std::string invalid = "Invalid floating point operation";
    const std::string overflow = "Floating point overflow";
    const TMapGeometry northPole{90.0, 40.0, 10.0, 30.0, 8, 10};
    const TMapGeometry southPole{60.0, -90.0, 10.0, 30.0, 8, 10};
    const TMapGeometry noWidth{60.0, 40.0, 10.0, 10.0, 8, 10};
    const TMapGeometry noHeight{50.0, 50.0, 10.0, 30.0, 8, 10};
    const TMapGeometry unitSpan{60.0, 40.0, 0.0, 1.0, 1, 10};
    struct Case {
        const char* name;
        std::function<void()> call;
        const std::string& fault;
    };
    const Case cases[] = {
        {"mercator at 90", [] { MercatorY(90.0); }, zero},
        {"mercator at -90", [] { MercatorY(-90.0); }, zero},
        {"mercator of infinity", [] { MercatorY(INFINITY); }, invalid},
        {"map top at the pole",
         [&] {
             PixelToGeo(northPole, {0, 0});
         },
         zero},
        {"map bottom at the pole",
         [&] {
             PixelToGeo(southPole, {0, 0});
         },
         zero},
        {"far above the map",
         [] {
             PixelToGeo(kExampleMap, {0, -100'000'000});
         },
         overflow},
        {"far below the map",
         [] {
             PixelToGeo(kExampleMap, {0, 100'000'000});
         },
         zero},
        {"e^v a tiny denormal",
         [] {
             PixelToGeo(kExampleMap, {0, 52'552'000});
         },
         overflow},
        {"zero width, point off the edge",
         [&] {
             GeoToPixel(noWidth, {50.0, 20.0});
         },
         zero},
        {"zero width, point on the edge: 0 / 0",
         [&] {
             GeoToPixel(noWidth, {50.0, 10.0});
         },
         invalid},
        {"zero height",
         [&] {
             GeoToPixel(noHeight, {45.0, 20.0});
         },
         zero},
        {"zero height beats the X conversion",
         [&] {
             GeoToPixel(noHeight, {45.0, 1e300});
         },
         zero},
        {"quotient overflows the double",
         [&] {
             GeoToPixel(unitSpan, {50.0, 1e308});
         },
         overflow},
        {"X of exactly 2^63",
         [&] {
             GeoToPixel(unitSpan, {50.0, 0x1p55});
         },
         invalid},
        {"X not a number",
         [&] {
             GeoToPixel(unitSpan, {50.0, NAN});
         },
         invalid},
        {"infinite longitude",
         [&] {
             GeoToPixel(unitSpan, {50.0, INFINITY});
         },
         invalid},
    };
    for (const Case& c : cases) EXPECT_EQ(FaultOf(c.call), c.fault) << c.name;

    // Short of those ranges the conversions still give values: far below the map the
    // latitude rounds to the pole itself.
    EXPECT_EQ(PixelToGeo(kExampleMap, {0, 52'000'000}).Lat, -90.0);
    EXPECT_EQ(GeoToPixel(unitSpan, {50.0, 0x1.fffffffffffffp54}).X, -1024);  // 2^63 - 1024
}

}  // namespace
