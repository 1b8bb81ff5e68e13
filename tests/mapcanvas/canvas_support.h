#pragma once
// Shared pieces of the canvas tests: a tile source that records the calls the paint makes,
// and a stand-in screen that a paint can be composed onto and read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi_draw.h"

namespace canvas_test {

// Tile bitmaps whose every pixel names the map pixel it shows, so any misplaced copy shows.
std::uint32_t MapPixelValue(std::int32_t x, std::int32_t y);

// A colour of its own for each tile of a 256 x 256 area.
std::uint32_t TileColour(std::int32_t col, std::int32_t row);

// Puts recording procedures into all six slots and restores the idle binding when done.
// `hasPicture` decides which tiles get a bitmap; `caption` fills the second line.
class RecordingSource {
public:
    enum class Picture { MapPixels, Uniform, PerTile };
    explicit RecordingSource(std::function<bool(std::int32_t col, std::int32_t row)> hasPicture = {},
                             Picture picture = Picture::MapPixels, std::uint32_t uniform = 0);
    ~RecordingSource();
    RecordingSource(const RecordingSource&) = delete;
    RecordingSource& operator=(const RecordingSource&) = delete;

    std::vector<std::string> calls;          // "T c,r", "G c,r" and "C c,r" in call order
    std::string caption;                     // the second caption line handed back
    std::vector<std::string> captionInputs;  // what Text held when the caption was asked for
    std::vector<std::string> ranges;         // "cols x rows after n calls" per announced paint range

private:
    HBITMAP BitmapFor(std::int32_t col, std::int32_t row);
    std::function<bool(std::int32_t, std::int32_t)> hasPicture_;
    Picture picture_;
    std::uint32_t uniform_;
    std::vector<HBITMAP> owned_;
};

// A memory context with a width x height bitmap standing in for the screen.
class Screen {
public:
    Screen(int width, int height, std::uint32_t fill = 0x00123456);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    HDC dc() const { return dc_; }
    // Colour bits of the pixel at (x, y) after the last Read().
    std::uint32_t At(int x, int y) const {
        return pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)] & 0xFFFFFF;
    }
    void Read();
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    HDC dc_ = 0;
    HBITMAP bitmap_ = 0;
    std::vector<std::uint32_t> pixels_;
};

// Reads the screen and expects each client pixel to be expected(mapX, mapY), the colour of
// the map pixel that a view at `origin` puts there; the first few that are not are reported.
template <class Expected>
void ExpectClientPixels(Screen& screen, TPoint origin, Expected expected) {
    screen.Read();
    int wrong = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (screen.At(x, y) != expected(origin.X + x, origin.Y + y) && ++wrong < 4)
                ADD_FAILURE() << "client pixel " << x << "," << y;
    EXPECT_EQ(wrong, 0);
}

}  // namespace canvas_test
