#pragma once
// Reduces a picture to a palette of at most 48 distinct 16-bit colours, every one used: exact
// when it has that few, otherwise chosen on the 16-bit grid for RGB and Oklab error together
// (quantiser.cpp), with optional error diffusion.
#include <cstdint>
#include <span>
#include <vector>

#include "mapformat/format.h"
#include "mapformat/nearest_search.h"

namespace mapformat {

struct QuantiseOptions {
    bool dither = false;  // Floyd-Steinberg, serpentine; breaks runs, so off by default
    // The build of the quantiser's kernels; null is the widest this processor runs. Every
    // build gives the same palette, which the tests check by naming each.
    const NamedNearestSearch* search = nullptr;
};

// The kernels `options` name: its own, or the widest this processor runs.
const NamedNearestSearch& KernelsOf(const QuantiseOptions& options);

struct QuantisedPicture {
    std::vector<std::uint16_t> palette;  // distinct 16-bit colours, 1 to 48 of them
    std::vector<std::uint8_t> indices;   // one palette index per pixel, in the pixels' order
};

// pixels: 0x00RRGGBB, rows of `width` pixels, top row first; at least one pixel, and a
// whole number of rows.
QuantisedPicture QuantisePicture(std::span<const std::uint32_t> pixels, int width, const QuantiseOptions& options = {});

}  // namespace mapformat
