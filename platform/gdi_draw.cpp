// Copies, fills, lines, text and focus frames into memory bitmaps, or onto a window through
// its paint surface. All clipping is done here, in 64-bit arithmetic, before any pixel is
// touched.
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "platform/device_context.h"

namespace platform {
namespace {

constexpr std::uint32_t kColourBits = 0x00FFFFFF;

// A rectangle in 64 bits, so that x + width never overflows.
struct Box {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    bool Contains(std::int64_t x, std::int64_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

Box Intersect(const Box& a, const Box& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

Box ToBox(const TRect& r) {
    return {r.Left, r.Top, r.Right, r.Bottom};
}

TRect ToRect(const Box& b) {
    return {std::int32_t(b.left), std::int32_t(b.top), std::int32_t(b.right), std::int32_t(b.bottom)};
}

// Where a context can draw: its bitmap or its window.
Box Bounds(const DeviceContext& dc) {
    if (dc.surface != nullptr) return ToBox(dc.surface->Bounds());
    return {0, 0, dc.bitmap->width, dc.bitmap->height};
}

// A monochrome bitmap keeps white for the background colour and black for anything else.
std::uint32_t Stored(const BitmapObject& bitmap, std::uint32_t colour) {
    if (bitmap.bitsPixel != 1) return colour;
    return (colour & kColourBits) == kColourBits ? kColourBits : 0;
}

// Draws source pixels with their top-left at (x, y), clipped to the context.
void DrawPixels(DeviceContext& dc, std::int64_t x, std::int64_t y, const PixelView& source) {
    const Box target = Intersect(Bounds(dc), {x, y, x + source.width, y + source.height});
    if (target.Empty()) return;
    PixelView clipped{source.pixels + (target.top - y) * source.stride + (target.left - x),
                      int(target.right - target.left), int(target.bottom - target.top), source.stride};
    if (dc.surface != nullptr) {
        dc.surface->Draw(int(target.left), int(target.top), clipped);
        return;
    }
    BitmapObject& bitmap = *dc.bitmap;
    // A copy within one bitmap may overlap; take the source out first.
    std::vector<std::uint32_t> scratch;
    const std::uint32_t* begin = bitmap.pixels.data();
    const std::less_equal<const std::uint32_t*> notAfter;
    if (notAfter(begin, clipped.pixels) && !notAfter(begin + bitmap.pixels.size(), clipped.pixels)) {
        scratch.resize(std::size_t(clipped.width) * std::size_t(clipped.height));
        for (int row = 0; row < clipped.height; ++row)
            std::memcpy(&scratch[std::size_t(row) * std::size_t(clipped.width)],
                        clipped.pixels + std::ptrdiff_t(row) * clipped.stride, std::size_t(clipped.width) * 4);
        clipped.pixels = scratch.data();
        clipped.stride = clipped.width;
    }
    for (int row = 0; row < clipped.height; ++row) {
        std::uint32_t* out =
            &bitmap.pixels[std::size_t(target.top + row) * std::size_t(bitmap.width) + std::size_t(target.left)];
        const std::uint32_t* in = clipped.pixels + std::ptrdiff_t(row) * clipped.stride;
        if (bitmap.bitsPixel == 1) {
            for (int col = 0; col < clipped.width; ++col) out[col] = Stored(bitmap, in[col]);
        } else {
            std::memcpy(out, in, std::size_t(clipped.width) * 4);
        }
    }
}

void PlotPoints(DeviceContext& dc, const std::vector<TPoint>& points, std::uint32_t colour) {
    if (points.empty()) return;
    if (dc.surface != nullptr) {
        dc.surface->Plot(points, colour);
        return;
    }
    BitmapObject& bitmap = *dc.bitmap;
    const std::uint32_t value = Stored(bitmap, colour);
    for (const TPoint& p : points)
        bitmap.pixels[std::size_t(p.Y) * std::size_t(bitmap.width) + std::size_t(p.X)] = value;
}

// The pixels of the line from `from` to `to` without its end point that fall inside
// `clip`. The major axis steps by one; the minor coordinate is the exact one rounded half
// up. Only the steps whose major coordinate lies inside the clip are visited, so a line of
// any length costs at most the clip's extent.
std::vector<TPoint> LinePixels(TPoint from, TPoint to, const Box& clip) {
    std::vector<TPoint> points;
    const std::int64_t dx = std::int64_t(to.X) - from.X, dy = std::int64_t(to.Y) - from.Y;
    const std::int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool xMajor = adx >= ady;
    const std::int64_t steps = xMajor ? adx : ady;
    if (steps == 0 || clip.Empty()) return points;
    const std::int64_t major0 = xMajor ? from.X : from.Y, minor0 = xMajor ? from.Y : from.X;
    const std::int64_t majorSign = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const std::int64_t minorSign = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const std::int64_t minorDelta = xMajor ? ady : adx;
    const std::int64_t lo = xMajor ? clip.left : clip.top, hi = xMajor ? clip.right : clip.bottom;
    // Steps k in [first, last) keep major0 + majorSign * k inside [lo, hi).
    std::int64_t first, last;
    if (majorSign > 0) {
        first = std::max<std::int64_t>(0, lo - major0);
        last = std::min<std::int64_t>(steps, hi - major0);
    } else {
        first = std::max<std::int64_t>(0, major0 - (hi - 1));
        last = std::min<std::int64_t>(steps, major0 - lo + 1);
    }
    for (std::int64_t k = first; k < last; ++k) {
        const std::int64_t major = major0 + majorSign * k;
        // 128 bits: k * minorDelta reaches 2^64 for a line across the whole 32-bit plane.
        const auto offset = std::int64_t((2 * __int128(k) * minorDelta + steps) / (2 * __int128(steps)));
        const std::int64_t minor = minor0 + minorSign * offset;
        const std::int64_t x = xMajor ? major : minor, y = xMajor ? minor : major;
        if (clip.Contains(x, y)) points.push_back({std::int32_t(x), std::int32_t(y)});
    }
    return points;
}

}  // namespace
}  // namespace platform

using namespace platform;

bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, std::uint32_t rop) {
    DeviceContext* target = LookupDC(dst);
    DeviceContext* source = LookupDC(src);
    if (rop != SRCCOPY || target == nullptr || source == nullptr || !source->bitmap) return false;
    if (width <= 0 || height <= 0) return true;
    const std::shared_ptr<BitmapObject> pixels = source->bitmap;  // held for the copy
    // Clip the source rectangle to the source bitmap, then hand it to the target.
    const Box wanted{sx, sy, std::int64_t(sx) + width, std::int64_t(sy) + height};
    const Box available = Intersect(wanted, {0, 0, pixels->width, pixels->height});
    if (available.Empty()) return true;
    const PixelView view{
        &pixels->pixels[std::size_t(available.top) * std::size_t(pixels->width) + std::size_t(available.left)],
        int(available.right - available.left), int(available.bottom - available.top), pixels->width};
    DrawPixels(*target, std::int64_t(x) + (available.left - sx), std::int64_t(y) + (available.top - sy), view);
    return true;
}

int FillRect(HDC dc, const TRect* rect, HBRUSH brush) {
    DeviceContext* context = LookupDC(dc);
    std::uint32_t colour = 0;
    if (context == nullptr || rect == nullptr || !BrushColour(brush, colour)) return 0;
    const Box box = Intersect(Bounds(*context), ToBox(*rect));
    if (box.Empty()) return 1;
    if (context->surface != nullptr) {
        context->surface->Fill(ToRect(box), colour);
        return 1;
    }
    BitmapObject& bitmap = *context->bitmap;
    const std::uint32_t value = Stored(bitmap, colour);
    for (std::int64_t row = box.top; row < box.bottom; ++row)
        std::fill_n(&bitmap.pixels[std::size_t(row) * std::size_t(bitmap.width) + std::size_t(box.left)],
                    std::size_t(box.right - box.left), value);
    return 1;
}

bool MoveToEx(HDC dc, int x, int y, TPoint* previous) {
    DeviceContext* context = LookupDC(dc);
    if (context == nullptr) return false;
    if (previous != nullptr) *previous = context->position;
    context->position = {x, y};
    return true;
}

bool LineTo(HDC dc, int x, int y) {
    DeviceContext* context = LookupDC(dc);
    if (context == nullptr) return false;
    const TPoint from = std::exchange(context->position, TPoint{x, y});
    std::uint32_t colour = 0;
    if (PenColour(context->pen, colour)) PlotPoints(*context, LinePixels(from, {x, y}, Bounds(*context)), colour);
    return true;
}

bool TextOutA(HDC dc, int x, int y, const char* text, int length) {
    DeviceContext* context = LookupDC(dc);
    if (context == nullptr || (length > 0 && text == nullptr)) return false;
    if (length <= 0) return length == 0;
    const TextImage& image = RenderText(std::string_view(text, std::size_t(length)));
    if (image.width == 0 || image.height == 0) return true;
    DrawPixels(*context, x, y, {image.pixels.data(), image.width, image.height, image.width});
    return true;
}

bool DrawFocusRect(HDC dc, const TRect* rect) {
    DeviceContext* context = LookupDC(dc);
    if (context == nullptr || rect == nullptr) return false;
    const Box frame = ToBox(*rect);
    if (frame.Empty()) return true;
    const Box clip = Intersect(Bounds(*context), frame);
    if (clip.Empty()) return true;
    // Every other pixel of the border, counted from the frame's top-left corner; each pixel
    // once, so that a second frame undoes the first.
    std::vector<TPoint> points;
    auto add = [&](std::int64_t px, std::int64_t py) {
        if (((px - frame.left) + (py - frame.top)) % 2 == 0 && clip.Contains(px, py))
            points.push_back({std::int32_t(px), std::int32_t(py)});
    };
    const std::int64_t lastRow = frame.bottom - 1, lastCol = frame.right - 1;
    for (std::int64_t px = clip.left; px < clip.right; ++px) {
        add(px, frame.top);
        if (lastRow != frame.top) add(px, lastRow);
    }
    for (std::int64_t py = std::max(clip.top, frame.top + 1); py < std::min(clip.bottom, lastRow); ++py) {
        add(frame.left, py);
        if (lastCol != frame.left) add(lastCol, py);
    }
    if (context->surface != nullptr) {
        context->surface->Invert(points);
        return true;
    }
    BitmapObject& bitmap = *context->bitmap;
    for (const TPoint& p : points)
        bitmap.pixels[std::size_t(p.Y) * std::size_t(bitmap.width) + std::size_t(p.X)] ^= kColourBits;
    return true;
}
