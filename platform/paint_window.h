#pragma once
// The window side of BeginPaint/EndPaint over Qt: a paint device and the region its paint
// event asks for. Only the widget that owns the paint event (and tests) include this.
#include <QRegion>
#include <memory>

#include "platform/gdi_draw.h"

class QPaintDevice;

namespace platform {
class PaintSurface;
}

struct PaintWindow {
    PaintWindow(QPaintDevice* device, const QRegion& region);
    ~PaintWindow();
    PaintWindow(const PaintWindow&) = delete;
    PaintWindow& operator=(const PaintWindow&) = delete;

    QPaintDevice* device;
    QRegion region;                                   // empty: the whole device
    std::unique_ptr<platform::PaintSurface> surface;  // set between BeginPaint and EndPaint
};
