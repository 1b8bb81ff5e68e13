#pragma once
// A memory context with a small 32-bit bitmap of known pixels, and a way to read them back.
#include <cstdint>
#include <vector>

#include "platform/gdi_draw.h"

namespace draw_test {

// A 32-bit device bitmap holding `pixels`, rows top first and `width` pixels apart.
inline HBITMAP BitmapOf(const std::vector<std::uint32_t>& pixels, int width, int height) {
    BITMAP bm;
    bm.bmWidth = width;
    bm.bmHeight = height;
    bm.bmWidthBytes = width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    bm.bmBits = pixels.data();
    return CreateBitmapIndirect(&bm);
}

class Canvas {
public:
    Canvas(int width, int height, std::uint32_t fill = 0x00123456) : width_(width), height_(height) {
        dc_ = CreateCompatibleDC(0);
        std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height), fill);
        bitmap_ = BitmapOf(pixels, width, height);
        SelectObject(dc_, bitmap_);
    }
    ~Canvas() {
        DeleteDC(dc_);
        DeleteObject(bitmap_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return bitmap_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // All 32 bits of every pixel, rows top first.
    std::vector<std::uint32_t> Pixels() const {
        std::vector<std::uint32_t> pixels(std::size_t(width_) * std::size_t(height_));
        GetBitmapBits(bitmap_, long(pixels.size() * 4), pixels.data());
        return pixels;
    }
    std::uint32_t At(int x, int y) const { return Pixels()[std::size_t(y) * std::size_t(width_) + std::size_t(x)]; }

private:
    int width_, height_;
    HDC dc_ = 0;
    HBITMAP bitmap_ = 0;
};

}  // namespace draw_test
