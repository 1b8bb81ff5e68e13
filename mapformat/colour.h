#pragma once
// The 16-bit tile colour (5-6-5) and the perceptual space the quantiser measures in.
//
//   bit 15      11 10         5 4        0
//       [ blue 5 ][  green 6   ][ red 5  ]     decoded as R<<3, G<<2, B<<3
//
// Pixels are 32-bit 0x00RRGGBB values, the layout of the tile bitmaps.
#include <array>
#include <cstdint>

#include "mapformat/format.h"

namespace mapformat {

// The pixel the reader makes of a 16-bit colour.
constexpr std::uint32_t PixelOf565(std::uint16_t c) {
    return PixelFromColour(c);
}

// The 16-bit colour whose decoded pixel is nearest to the 8-bit components.
constexpr std::uint16_t Nearest565(int r, int g, int b) {
    const auto clampTo = [](int v, int max) { return v < 0 ? 0 : (v > max ? max : v); };
    const int r5 = clampTo((r + 4) >> 3, 31);
    const int g6 = clampTo((g + 2) >> 2, 63);
    const int b5 = clampTo((b + 4) >> 3, 31);
    return std::uint16_t(r5 | (g6 << 5) | (b5 << 11));
}

constexpr std::uint16_t Nearest565(std::uint32_t pixel) {
    return Nearest565(int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF));
}

struct Lab {
    float L = 0, a = 0, b = 0;
};

inline float DistanceSquared(const Lab& x, const Lab& y) {
    const float dl = x.L - y.L, da = x.a - y.a, db = x.b - y.b;
    return dl * dl + da * da + db * db;
}

// Oklab of 8-bit sRGB components given as floats (they may stray outside 0-255 while dithering).
Lab OklabOfRgb(float r, float g, float b);

// Oklab of every decoded 16-bit colour, computed once.
const std::array<Lab, 65536>& OklabOf565Table();

// The 16-bit colour nearest to an Oklab value (back to sRGB, then rounded per component).
std::uint16_t Nearest565OfOklab(const Lab& lab);

}  // namespace mapformat
