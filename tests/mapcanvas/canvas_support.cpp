/*
 * Makes tile paints checkable by installing fake hook procedures that log each request and hand
 * back bitmaps in computed colours, and by reading the painted result out of a memory bitmap. A
 * test constructs a source, paints into a screen's context, calls Read and can compare the copied
 * pixels with the same colour functions that filled the tiles. The hooks sit in shared slots and
 * point into the source, so it has to outlive each paint that uses them.
 */
#include "tests/mapcanvas/canvas_support.h"

#include "mapcanvas/tile_hooks.h"
#include "tests/platform/draw_support.h"

namespace canvas_test {

// x fills bits 12 to 23 and y bits 0 to 11: (300, 10) gives 0x0112C00A, which Screen::At returns
// as 0x12C00A.
std::uint32_t MapPixelValue(std::int32_t x, std::int32_t y) {
    // Distinct for every pixel of a 4096 x 4096 area, and never the grey or white of a cell.
    return (std::uint32_t(x & 0xFFF) << 12) | std::uint32_t(y & 0xFFF) | 0x01000000u;
}

std::uint32_t TileColour(std::int32_t col, std::int32_t row) {
    return (std::uint32_t((col * 37 + row * 101) & 0xFF) << 16) | (std::uint32_t(col & 0xFF) << 8) |
           std::uint32_t(row & 0xFF);
}

RecordingSource::RecordingSource(std::function<bool(std::int32_t, std::int32_t)> hasPicture, Picture picture,
                                 std::uint32_t uniform)
    : hasPicture_(std::move(hasPicture)), picture_(picture), uniform_(uniform) {
    auto name = [](const char* kind, std::int32_t col, std::int32_t row) {
        return std::string(kind) + " " + std::to_string(col) + "," + std::to_string(row);
    };
    MapCanvas::TouchTileProc = [this, name](std::int32_t col, std::int32_t row) {
        calls.push_back(name("T", col, row));
    };
    MapCanvas::GetTileBitmapProc = [this, name](std::int32_t col, std::int32_t row, bool) {
        calls.push_back(name("G", col, row));
        return BitmapFor(col, row);
    };
    MapCanvas::GetTileCaptionProc = [this, name](std::int32_t col, std::int32_t row, std::string& text) {
        calls.push_back(name("C", col, row));
        // Saved before the next line overwrites it, so a test can check the first caption line the
        // paint had formed.
        captionInputs.push_back(text);
        text = caption;
    };
    MapCanvas::PaintRangeProc = [this](std::int32_t cols, std::int32_t rows) {
        ranges.push_back(std::to_string(cols) + " x " + std::to_string(rows) + " after " +
                         std::to_string(calls.size()) + " calls");
    };
    MapCanvas::CloseMapProc = [this] { calls.push_back("close"); };
    MapCanvas::OpenMapProc = [this](const std::string&) {
        calls.push_back("open");
        return false;
    };
}

RecordingSource::~RecordingSource() {
    // The slots hold lambdas that capture this, so they are rebound before the object and its
    // bitmaps go away.
    MapCanvas::InstallIdleBinding();
    for (HBITMAP bitmap : owned_) DeleteObject(bitmap);
}

HBITMAP RecordingSource::BitmapFor(std::int32_t col, std::int32_t row) {
    // With no hasPicture_ function every tile gets a bitmap; a tile it refuses yields 0.
    if (hasPicture_ && !hasPicture_(col, row)) return 0;
    std::vector<std::uint32_t> pixels(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            pixels[std::size_t(y) * 256 + std::size_t(x)] = picture_ == Picture::Uniform ? uniform_
                                                            : picture_ == Picture::PerTile
                                                                ? TileColour(col, row)
                                                                : MapPixelValue(col * 256 + x, row * 256 + y);
    // Each request makes a new bitmap, even for a tile asked for before, and it is kept until the
    // destructor.
    owned_.push_back(draw_test::BitmapOf(pixels, 256, 256));
    return owned_.back();
}

Screen::Screen(int width, int height, std::uint32_t fill) : width_(width), height_(height) {
    dc_ = CreateCompatibleDC(0);
    if (width > 0 && height > 0) {
        bitmap_ = CreateCompatibleBitmap(dc_, width, height);
        SelectObject(dc_, bitmap_);
        const TRect all{0, 0, width, height};
        FillRect(dc_, &all,
                 CreateSolidBrush(RGB(std::uint8_t(fill >> 16), std::uint8_t(fill >> 8), std::uint8_t(fill))));
    }
    Read();
}

Screen::~Screen() {
    // The context goes first because GDI does not delete a bitmap that is still selected into one.
    DeleteDC(dc_);
    if (bitmap_ != 0) DeleteObject(bitmap_);
}

void Screen::Read() {
    // A zero or negative size leaves the buffer empty, and At then has no valid coordinates.
    pixels_.assign(std::size_t(width_ > 0 ? width_ : 0) * std::size_t(height_ > 0 ? height_ : 0), 0);
    if (bitmap_ != 0) GetBitmapBits(bitmap_, long(pixels_.size() * 4), pixels_.data());
}

}  // namespace canvas_test
