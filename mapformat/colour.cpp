/*
 * Converts colours between sRGB, linear light and Oklab, so that colour differences can be
 * measured roughly as the eye sees them. The way in undoes the sRGB curve, mixes the channels and
 * takes cube roots; the way back reverses each step and ends at a 16-bit colour.
 */
#include "mapformat/colour.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace mapformat {
namespace {

float LinearOfSrgb(float c) {
    c = std::clamp(c, 0.0f, 255.0f) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float SrgbOfLinear(float c) {
    // An Oklab value can lie outside what sRGB can show, so each channel is cut to the range on
    // its own.
    c = std::clamp(c, 0.0f, 1.0f);
    const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return s * 255.0f;
}

// Each row of the first matrix sums to 1, so a grey gives l = m = s, and a and b come out at about
// 0.
Lab OklabOfLinear(float r, float g, float b) {
    const float l = std::cbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    const float m = std::cbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    const float s = std::cbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    return {0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
            1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
            0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s};
}

}  // namespace

Lab OklabOfRgb(float r, float g, float b) {
    return OklabOfLinear(LinearOfSrgb(r), LinearOfSrgb(g), LinearOfSrgb(b));
}

const std::array<Lab, 65536>& OklabOf565Table() {
    // Built on the first call and kept on the heap, as 65536 entries of three floats would strain
    // the stack.
    static const std::unique_ptr<const std::array<Lab, 65536>> table = [] {
        auto t = std::make_unique<std::array<Lab, 65536>>();
        for (std::uint32_t c = 0; c < 65536; ++c) {
            // Full red, 0x001F, is measured as 248, not 255.
            const std::uint32_t p = PixelOf565(std::uint16_t(c));
            (*t)[c] = OklabOfRgb(float((p >> 16) & 0xFF), float((p >> 8) & 0xFF), float(p & 0xFF));
        }
        return t;
    }();
    return *table;
}

std::uint16_t Nearest565OfOklab(const Lab& lab) {
    const float l = lab.L + 0.3963377774f * lab.a + 0.2158037573f * lab.b;
    const float m = lab.L - 0.1055613458f * lab.a - 0.0638541728f * lab.b;
    const float s = lab.L - 0.0894841775f * lab.a - 1.2914855480f * lab.b;
    const float l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
    const float r = SrgbOfLinear(4.0767416621f * l3 - 3.3077115913f * m3 + 0.2309699292f * s3);
    const float g = SrgbOfLinear(-1.2684380046f * l3 + 2.6097574011f * m3 - 0.3413193965f * s3);
    const float b = SrgbOfLinear(-0.0041960863f * l3 - 0.7034186147f * m3 + 1.7076147010f * s3);
    return Nearest565(int(std::lround(r)), int(std::lround(g)), int(std::lround(b)));
}

}  // namespace mapformat
