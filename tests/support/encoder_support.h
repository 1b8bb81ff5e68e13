#pragma once
// Pictures for the writer's tests and decoding through the reader's own tile decoder.
#include <cstdint>
#include <random>
#include <vector>

#include "mapformat/colour.h"
#include "mapformat/tile_decoder.h"
#include "mapformat/tile_encoder.h"

namespace encoder_test {

using Pixels = std::vector<std::uint32_t>;

// A record decoded as the viewer decodes it: pixels top row first. Fails the test when the
// reader finds anything wrong with the record.
inline Pixels Decode(const std::vector<std::uint8_t>& record) {
    Pixels pixels(mapformat::kTilePixels, 0);
    mapformat::TileDecoderState state;
    const mapformat::MapOutcome outcome =
        mapformat::DecodeTile(record, mapformat::TilePixels(pixels.data(), pixels.size()), state);
    EXPECT_EQ(outcome, mapformat::MapOutcome::Ok);
    return pixels;
}

// A tile whose pixels are drawn from `colours` (decoded 16-bit values) in stretches of random
// length, so that it has runs as well as literals.
inline Pixels TileOfColours(const std::vector<std::uint16_t>& colours, std::uint32_t seed) {
    std::mt19937 random(seed);
    Pixels pixels;
    while (pixels.size() < std::size_t(mapformat::kTilePixels)) {
        const std::uint32_t pixel = mapformat::PixelOf565(colours[random() % colours.size()]);
        pixels.insert(pixels.end(), 1 + random() % 24, pixel);
    }
    pixels.resize(std::size_t(mapformat::kTilePixels));
    return pixels;
}

// A photo-like tile: smooth gradients with some noise.
inline Pixels GradientTile(std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    Pixels pixels;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const auto clamp = [](float v) { return std::uint32_t(std::clamp(v, 0.0f, 255.0f)); };
            const std::uint32_t r = clamp(float(x) + noise(random));
            const std::uint32_t g = clamp(float(y) * 0.7f + 60 + noise(random));
            const std::uint32_t b = clamp(255 - float(x + y) / 2 + noise(random));
            pixels.push_back((r << 16) | (g << 8) | b);
        }
    return pixels;
}

inline double PsnrOf(const Pixels& a, const Pixels& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift <= 16; shift += 8) {
            const double d = double((a[i] >> shift) & 0xFF) - double((b[i] >> shift) & 0xFF);
            sum += d * d;
        }
    return mapformat::Psnr(sum, 3.0 * double(a.size()));
}

}  // namespace encoder_test
