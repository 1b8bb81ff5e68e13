#pragma once
// PNG files of tiles, compressed with libdeflate. A tile of at most 256 distinct colours
// (every tile that is one level tile as it is: its palette, and transparency where it has no
// picture) is written indexed at the smallest bit depth that holds them; other tiles as RGB
// when wholly opaque, else RGBA.
#include <cstdint>
#include <span>
#include <vector>

namespace tileserver {

enum class PngKind : std::uint8_t { Indexed, Rgb, Rgba };

struct EncodedPng {
    std::vector<std::uint8_t> bytes;
    PngKind kind = PngKind::Rgba;
};

// `argb`: width * height pixels 0xAARRGGBB, not premultiplied, top row first.
EncodedPng EncodePng(std::span<const std::uint32_t> argb, int width, int height);

}  // namespace tileserver
