// Paint contexts of windows: drawing goes through a QPainter on the window's device,
// clipped to the region being repainted.
#include "platform/paint_window.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>

#include "platform/device_context.h"

namespace {

// BeginPaint opens a Qt painter on the window's device, inside a surface that the window owns, and
// returns a context made over that surface. Fills, copies, points and inversions sent to the
// surface end up as painter calls, until EndPaint releases the context and then the surface. A
// non-null window->surface also marks a paint as open. Pixels and colours may carry anything in
// their top byte, so it is forced to 0xFF before Qt sees it.
QColor ToColor(std::uint32_t pixel) {
    return QColor::fromRgb(QRgb(pixel | 0xFF000000u));
}

class QtPaintSurface final : public platform::PaintSurface {
public:
    QtPaintSurface(QPaintDevice* device, const QRegion& region) : device_(device), painter_(device) {
        // An empty region stands for the whole device, whereas Qt would take an empty clip as
        // nothing to draw.
        if (!region.isEmpty()) painter_.setClipRegion(region);
        painter_.setRenderHint(QPainter::Antialiasing, false);
        painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }

    TRect Bounds() const override { return {0, 0, device_->width(), device_->height()}; }

    void Fill(const TRect& rect, std::uint32_t colour) override {
        // Right and Bottom are exclusive: Left 2 and Right 5 give width 3, columns 2 to 4.
        painter_.fillRect(QRect(rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top), ToColor(colour));
    }

    void Draw(int x, int y, const platform::PixelView& pixels) override {
        // Qt's opaque 32-bit format wants 0xFF above the colour; the pixels may hold anything.
        QImage image(pixels.width, pixels.height, QImage::Format_RGB32);
        for (int row = 0; row < pixels.height; ++row) {
            // The stride counts pixels, not bytes, and may differ from the width.
            const std::uint32_t* in = pixels.pixels + std::ptrdiff_t(row) * pixels.stride;
            auto* out = reinterpret_cast<std::uint32_t*>(image.scanLine(row));
            for (int col = 0; col < pixels.width; ++col) out[col] = in[col] | 0xFF000000u;
        }
        painter_.drawImage(x, y, image);
    }

    void Plot(std::span<const TPoint> points, std::uint32_t colour) override {
        const QColor color = ToColor(colour);
        for (const TPoint& p : points) painter_.fillRect(QRect(p.X, p.Y, 1, 1), color);
    }

    void Invert(std::span<const TPoint> points) override {
        painter_.save();
        // XOR with white flips every colour bit, 0x123456 to 0xEDCBA9, so a second pass restores
        // it. The surrounding save and restore keep later fills from being XORed too.
        painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        for (const TPoint& p : points) painter_.fillRect(QRect(p.X, p.Y, 1, 1), Qt::white);
        painter_.restore();
    }

private:
    QPaintDevice* device_;
    QPainter painter_;
};

}  // namespace

PaintWindow::PaintWindow(QPaintDevice* device_, const QRegion& region_) : device(device_), region(region_) {}
PaintWindow::~PaintWindow() = default;

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    // A second BeginPaint before EndPaint gets 0 and leaves the open paint as it was.
    if (window == nullptr || window->device == nullptr || paint == nullptr || window->surface) return 0;
    window->surface = std::make_unique<QtPaintSurface>(window->device, window->region);
    const QRect bounds = window->region.isEmpty() ? QRect(0, 0, window->device->width(), window->device->height())
                                                  : window->region.boundingRect();
    paint->hdc = platform::CreatePaintDC(window->surface.get());
    paint->fErase = false;
    // QRect::right() is the last column inside, so the exclusive edge is left plus width: left 10,
    // width 20 gives 30, not 29.
    paint->rcPaint = {bounds.left(), bounds.top(), bounds.left() + bounds.width(), bounds.top() + bounds.height()};
    return paint->hdc;
}

bool EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (window == nullptr || paint == nullptr || !window->surface) return false;
    // The context was made from a raw pointer to the surface, so it goes first.
    platform::ReleasePaintDC(paint->hdc);
    window->surface.reset();  // ends the painter
    return true;
}
