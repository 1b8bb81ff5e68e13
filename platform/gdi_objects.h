#pragma once
// Inside of the device-bitmap layer: the handle table that the drawing operations use to
// reach a bitmap's pixels. Not for code above platform/.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi.h"

namespace platform {

struct BitmapObject {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitsPixel = 32;       // 32, or 1 for the monochrome default of a fresh context
    std::vector<std::uint32_t> pixels;  // width * height values, top row first
};

enum class ObjectKind : std::uint8_t { None = 0, Bitmap = 1, StockPen = 2, StockBrush = 3 };

ObjectKind KindOf(HGDIOBJ object);

// Registers a bitmap and returns its new handle.
HBITMAP RegisterBitmap(std::shared_ptr<BitmapObject> bitmap);

// The bitmap behind a live handle, or null for 0, a stale handle or another kind.
// Holding the returned pointer keeps the pixels alive after DeleteObject.
std::shared_ptr<BitmapObject> LookupBitmap(HBITMAP handle);

// Handles of stock objects: kind plus a small index, never freed.
HGDIOBJ MakeStockHandle(ObjectKind kind, std::uint32_t index);
std::uint32_t StockIndex(HGDIOBJ object);

// Number of live bitmap handles; tests use it to find leaks.
std::size_t LiveBitmapCount();

}  // namespace platform
