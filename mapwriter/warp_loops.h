#pragma once
// The warp's row loops as plain loops: the rule that grid_warp.cpp's own build follows a step
// at a time and finishes its rows with, and all that the wider builds (warp_loops_avx2.cpp,
// warp_loops_avx512.cpp) leave to the vectoriser, so every build gives the same values. In an
// unnamed namespace: each build keeps its own copy, compiled for its instruction set.
#include <cstddef>
#include <cstdint>

#include "mapwriter/grid_warp.h"

namespace mapwriter {
namespace {

template <int Taps>
void PackRowLoop(const RowTaps& taps, const std::uint32_t* __restrict inside, std::size_t width,
                 std::uint32_t* __restrict line) {
    // The rows and weights at hand, as a store of pixels could otherwise change them for the compiler.
    const float* __restrict rows[3][Taps];
    float w[Taps];
    for (int k = 0; k < Taps; ++k) {
        w[k] = taps.weights[std::size_t(k)];
        for (int c = 0; c < 3; ++c) rows[c][k] = taps.rows[std::size_t(c)][std::size_t(k)];
    }
    const auto byte = [&](int c, std::size_t x) {
        float v = w[0] * rows[c][0][x];
        for (int k = 1; k < Taps; ++k) v += w[k] * rows[c][k][x];
        const std::int32_t rounded = std::int32_t(v + 0.5f);  // clamped by hand, as below
        return std::uint32_t(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
    };
    const auto pixel = [&](std::size_t x) {
        return std::uint32_t{0xFF} << kAlphaShift | byte(0, x) << 16 | byte(1, x) << 8 | byte(2, x);
    };
    // Two loops, so that neither tests `inside` at every pixel.
    if (inside) {
        for (std::size_t x = 0; x < width; ++x) line[x] = (line[x] & ~inside[x]) | (pixel(x) & inside[x]);
    } else {
        for (std::size_t x = 0; x < width; ++x) line[x] = pixel(x);
    }
}

// The bytes as floats.
void CopyLoop(const std::uint8_t* __restrict bytes, std::size_t count, float* __restrict out) {
    for (std::size_t x = 0; x < count; ++x) out[x] = float(bytes[x]);
}

// Half the sum of each pair of bytes, taken in integers: the same float as the sum of their
// halves.
void HalvesLoop(const std::uint8_t* __restrict bytes, std::size_t count, float* __restrict out) {
    for (std::size_t x = 0; x < count; ++x) out[x] = 0.5f * float(int(bytes[2 * x]) + int(bytes[2 * x + 1]));
}

// PackRowLoop for the taps' count. Clamped by hand: std::clamp would be one copy shared by every
// build, compiled for whichever instruction set the linker kept.
inline void PackRowOfCount(const RowTaps& taps, const std::uint32_t* inside, std::size_t width, std::uint32_t* line) {
    constexpr PackRowFunction* byCount[] = {PackRowLoop<1>, PackRowLoop<2>, PackRowLoop<3>, PackRowLoop<4>};
    const int count = taps.count < 1 ? 1 : taps.count > RowTaps::kMost ? RowTaps::kMost : taps.count;
    byCount[count - 1](taps, inside, width, line);
}

}  // namespace
}  // namespace mapwriter
