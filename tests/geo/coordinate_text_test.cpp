#include "geo/coordinate_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct TextCase {
    const char* name;
    double value;
    const char* decimal;
    const char* sexagesimal;  // as LonToText gives it
};

// The degree sign is the single byte 0xB0.
const TextCase kTable[] = {
    {"zero takes the positive prefix", 0.0, "0.00000", "E 0\xB0 00' 00\""},
    {"half degree", 0.5, "0.50000", "E 0\xB0 30' 00\""},
    {"whole minutes", 8.5, "8.50000", "E 8\xB0 30' 00\""},
    {"negative folds to west", -8.5, "-8.50000", "W 8\xB0 30' 00\""},
    {"seconds from the rounded minutes, not total seconds", 13.405, "13.40500", "E 13\xB0 24' 17\""},
    {"decimal carries, sexagesimal truncates", 10.999999, "11.00000", "E 10\xB0 59' 59\""},
    {"three integer digits, west", -122.3331, "-122.33310", "W 122\xB0 19' 59\""},
    {"exact half rounds away from zero", 0.015625, "0.01563", "E 0\xB0 00' 56\""},
    {"small negative keeps its sign", -0.000001, "-0.00000", "W 0\xB0 00' 00\""},
    {"carry into the integer digits", 179.999999, "180.00000", "E 179\xB0 59' 59\""},
    {"degrees are not limited to 180", 2000.0, "2000.00000", "E 2000\xB0 00' 00\""},
};

TEST(CoordinateText, LongitudeTable) {
    for (const TextCase& c : kTable) {
        EXPECT_EQ(LonToText(true, c.value), c.decimal) << c.name;
        EXPECT_EQ(LonToText(false, c.value), c.sexagesimal) << c.name;
    }
}

TEST(CoordinateText, LatitudeUsesNorthAndSouth) {
    for (const TextCase& c : kTable) {
        std::string expected = c.sexagesimal;
        expected[0] = expected[0] == 'E' ? 'N' : 'S';
        EXPECT_EQ(LatToText(false, c.value), expected) << c.name;
        EXPECT_EQ(LatToText(true, c.value), c.decimal) << c.name;
    }
}

// The fifth decimal is judged on the magnitude rounded to 17 decimals (below 16) or to 18-19
// significant digits (16 and up). Each value lies just below a half-way point: "up" rows are
// closer to it than the kept digit, so exact rounding (or keeping one more digit) goes down;
// "down" rows are farther, so keeping one digit fewer would go up.
TEST(CoordinateText, DecimalHalfwayJudgedOnTheRoundedExpansion) {
    struct Case {
        const char* name;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {"below 1, 17 decimals, up", 0x1.f98201cd5f99cp-4, "0.12342"},
        {"below 1, 17 decimals, down", 0x1.f97785729b280p-4, "0.12340"},
        {"below 10, 17 decimals, up", 0x1.5ebde3fbbd7b2p+0, "1.37009"},
        {"10 to 16 keeps 17 decimals (19 digits), down", 0x1.4bd8cd20afa2fp+3, "10.37021"},
        {"10 to 16, up", 0x1.4c84ff43419e3p+3, "10.39124"},
        {"16 and up keeps 16 decimals, up", 0x1.05ecf95d4e8fbp+4, "16.37036"},
        {"16 and up keeps 16 decimals, down", 0x1.05ebd3c361134p+4, "16.37007"},
        {"100 to 128 keeps 16 decimals (19 digits), up", 0x1.917cf95d4e8fbp+6, "100.37205"},
        {"100 to 128 keeps 16 decimals (19 digits), down", 0x1.917af4f0d844dp+6, "100.37007"},
        {"128 and up keeps 15 decimals, up", 0x1.00bdde15ca6cap+7, "128.37084"},
        {"1000 to 1024 keeps 15 decimals (19 digits), down", 0x1.f42f9d3458cd2p+9, "1000.37198"},
        {"1024 and up keeps 14 decimals, up", 0x1.0017ce9a2c669p+10, "1024.37199"},
        {"negative value, same magnitude rule", -0x1.f98201cd5f99cp-4, "-0.12342"},
        {"exact negative half away from zero", -0.015625, "-0.01563"},
        {"carry through nines", 9.999995, "10.00000"},
        {"negative carry through nines", -9.999995, "-10.00000"},
        {"negative zero keeps its sign", -0.0, "-0.00000"},
        {"tiny positive", 1e-300, "0.00000"},
        {"largest micro-degree value", 2147.483647, "2147.48365"},
        {"smallest micro-degree value", -2147.483648, "-2147.48365"},
        // Past 2^60 the kept digits end inside the integer part; the rest become zeros.
        {"huge value keeps 18 significant digits", 0x1p70, "1180591620717411300000.00000"},
    };
    for (const Case& c : cases) EXPECT_EQ(LonToText(true, c.value), c.expected) << c.name;
}

TEST(CoordinateText, SexagesimalTruncatesEachPart) {
    struct Case {
        const char* name;
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {"negative zero is not west", -0.0, "E 0\xB0 00' 00\""},
        {"just below a bound shows one second less", 59.99999999999999, "E 59\xB0 59' 59\""},
        {"just above a bound", 60.00000000000001, "E 60\xB0 00' 00\""},
        {"negative gives the magnitude's minutes and seconds", -13.405, "W 13\xB0 24' 17\""},
        {"caption latitude", 47.6097, "E 47\xB0 36' 34\""},
        {"largest micro-degree value", 2147.483647, "E 2147\xB0 29' 01\""},
        {"nearest bound below the pole", 89.999999, "E 89\xB0 59' 59\""},
    };
    for (const Case& c : cases) EXPECT_EQ(LonToText(false, c.value), c.expected) << c.name;
}

// Values the viewer never produces still give a text instead of undefined behaviour.
TEST(CoordinateText, NonFiniteValuesGiveAText) {
    EXPECT_EQ(LonToText(true, INFINITY), "INF");
    EXPECT_EQ(LonToText(true, -INFINITY), "-INF");
    EXPECT_EQ(LonToText(true, NAN), "NAN");
    EXPECT_EQ(LatToText(false, -INFINITY), "S INF");
    EXPECT_EQ(LatToText(false, 1e300).substr(0, 6), "N 1000");
}

}  // namespace
