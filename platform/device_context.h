#pragma once
// Inside of the drawing layer: what a device context holds, and the window side of a paint
// context. Not for code above platform/.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gdi_draw.h"
#include "platform/gdi_objects.h"

namespace platform {

// Pixels as the drawing layer passes them around: rows top first, `stride` values apart.
struct PixelView {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// The window a paint context draws on. Each call is already clipped to Bounds(); the
// window clips further to the region being repainted. Bits 24-31 carry no colour.
class PaintSurface {
public:
    virtual ~PaintSurface() = default;
    virtual TRect Bounds() const = 0;
    virtual void Fill(const TRect& rect, std::uint32_t colour) = 0;
    virtual void Draw(int x, int y, const PixelView& pixels) = 0;
    virtual void Plot(std::span<const TPoint> points, std::uint32_t colour) = 0;
    virtual void Invert(std::span<const TPoint> points) = 0;
};

struct DeviceContext {
    std::shared_ptr<BitmapObject> bitmap;  // memory contexts: kept alive while selected
    HBITMAP bitmapHandle = 0;
    HPEN pen = 0;
    HBRUSH brush = 0;
    TPoint position;
    std::uint32_t textColour = 0x000000;
    std::uint32_t backColour = 0xFFFFFF;
    bool opaque = true;
    PaintSurface* surface = nullptr;  // paint contexts: the window, owned by BeginPaint
};

// Registers a paint context on surface (kept by the caller until ReleasePaintDC).
HDC CreatePaintDC(PaintSurface* surface);
void ReleasePaintDC(HDC dc);

// The context behind a live handle, or null.
DeviceContext* LookupDC(HDC dc);

// Number of live device contexts; tests use it to find leaks.
std::size_t LiveDCCount();

// Colours of stock and solid brushes and of stock pens as pixels; false for the null
// brush or pen and for anything else.
bool BrushColour(HBRUSH brush, std::uint32_t& colour);
bool PenColour(HPEN pen, std::uint32_t& colour);

// Text as the font engine draws it: black on a white cell, cached per text.
struct TextImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // width * height, top row first
};
const TextImage& RenderText(std::string_view text);

}  // namespace platform
