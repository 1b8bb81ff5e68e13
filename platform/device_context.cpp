// Handle table of device contexts, selection of objects, stock objects and bitmap queries.
#include "platform/device_context.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "platform/handle_table.h"

namespace platform {
namespace {

// Handle kind of device contexts, a value the object kinds never use.
constexpr std::uint8_t kDcKind = 0x10;

// Solid brushes carry their colour in the handle, flagged above the stock indices.
constexpr std::uint32_t kSolidBrushFlag = 0x01000000;

// Largest bitmap CreateCompatibleBitmap makes: 1 GiB of pixels.
constexpr std::int64_t kMaxBitmapPixels = std::int64_t(1) << 28;

HandleTable<std::unique_ptr<DeviceContext>>& Table() {
    static HandleTable<std::unique_ptr<DeviceContext>> table{kDcKind};
    return table;
}

// The 1 x 1 monochrome bitmap every memory context starts with. It is shared, lives for
// the process and has a handle of its own that no bitmap table slot can match.
const HBITMAP kDefaultBitmapHandle = (std::uint64_t(ObjectKind::Bitmap) << kHandleKindShift) | 0xFFFFFFFF;

const std::shared_ptr<BitmapObject>& DefaultBitmap() {
    static const auto bitmap = [] {
        auto b = std::make_shared<BitmapObject>();
        b->width = 1;
        b->height = 1;
        b->bitsPixel = 1;
        b->pixels.assign(1, 0);
        return b;
    }();
    return bitmap;
}

// The last compatible bitmap made. A paint makes and frees an off-screen bitmap of the same
// size every time; handing the same object out again, once nothing holds it, spares the
// allocation, its page faults and the zeroing. One much larger than asked for is let go, so
// memory follows the window when it shrinks.
std::shared_ptr<BitmapObject>& SpareBitmap() {
    static std::shared_ptr<BitmapObject> spare;
    return spare;
}

bool Reusable(const std::shared_ptr<BitmapObject>& bitmap, std::size_t count) {
    return bitmap && bitmap.use_count() == 1 && bitmap->pixels.capacity() >= count &&
           bitmap->pixels.capacity() / 2 <= count;
}

// Contexts released, kept for the next one made: a paint makes and frees two.
constexpr std::size_t kSpareContexts = 4;

std::vector<std::unique_ptr<DeviceContext>>& SpareContexts() {
    static std::vector<std::unique_ptr<DeviceContext>> spare = [] {
        std::vector<std::unique_ptr<DeviceContext>> contexts;
        contexts.reserve(kSpareContexts);
        return contexts;
    }();
    return spare;
}

HDC Register(std::unique_ptr<DeviceContext> dc) {
    return Table().Add(std::move(dc));
}

// Dropping the context also drops its hold on its bitmap.
bool Release(HDC handle) {
    std::unique_ptr<DeviceContext> dc = Table().Take(handle);
    if (!dc) return false;
    *dc = DeviceContext();
    std::vector<std::unique_ptr<DeviceContext>>& spare = SpareContexts();
    if (spare.size() < kSpareContexts) spare.push_back(std::move(dc));
    return true;
}

std::unique_ptr<DeviceContext> FreshContext() {
    std::vector<std::unique_ptr<DeviceContext>>& spare = SpareContexts();
    std::unique_ptr<DeviceContext> dc;
    if (spare.empty()) {
        dc = std::make_unique<DeviceContext>();
    } else {
        dc = std::move(spare.back());
        spare.pop_back();
    }
    dc->pen = GetStockObject(BLACK_PEN);
    dc->brush = GetStockObject(WHITE_BRUSH);
    return dc;
}

// A stock or solid-brush handle exactly as this layer makes them, not a forged number.
bool IsValidStock(HGDIOBJ object) {
    const ObjectKind kind = KindOf(object);
    if (kind != ObjectKind::StockPen && kind != ObjectKind::StockBrush) return false;
    const std::uint32_t index = StockIndex(object);
    if (object != MakeStockHandle(kind, index)) return false;
    if (kind == ObjectKind::StockPen) return index >= std::uint32_t(WHITE_PEN) && index <= std::uint32_t(NULL_PEN);
    return index <= std::uint32_t(NULL_BRUSH) || (index & ~0x00FFFFFFu) == kSolidBrushFlag;
}

}  // namespace

HDC CreatePaintDC(PaintSurface* surface) {
    auto dc = FreshContext();
    dc->surface = surface;
    return Register(std::move(dc));
}

void ReleasePaintDC(HDC dc) {
    Release(dc);
}

DeviceContext* LookupDC(HDC dc) {
    auto* owner = Table().Find(dc);
    return owner ? owner->get() : nullptr;
}

std::size_t LiveDCCount() {
    return Table().Live();
}

}  // namespace platform

using namespace platform;

HDC CreateCompatibleDC(HDC dc) {
    if (dc != 0 && LookupDC(dc) == nullptr) return 0;
    auto context = FreshContext();
    context->bitmap = DefaultBitmap();
    context->bitmapHandle = kDefaultBitmapHandle;
    return Register(std::move(context));
}

bool DeleteDC(HDC dc) {
    const bool released = Release(dc);
    assert(released && "DeleteDC of a dead or unknown handle");
    return released;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    if (dc != 0 && LookupDC(dc) == nullptr) return 0;
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > kMaxBitmapPixels) return 0;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    try {
        std::shared_ptr<BitmapObject>& spare = SpareBitmap();
        std::shared_ptr<BitmapObject> bitmap = Reusable(spare, count) ? spare : std::make_shared<BitmapObject>();
        // The pixels are undefined until drawn, so a reused object keeps whatever it held.
        bitmap->pixels.resize(count);
        bitmap->width = width;
        bitmap->height = height;
        bitmap->bitsPixel = 32;
        spare = bitmap;
        return RegisterBitmap(std::move(bitmap));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DeviceContext* context = LookupDC(dc);
    if (context == nullptr || object == 0) return 0;
    switch (KindOf(object)) {
        case ObjectKind::Bitmap: {
            if (context->surface != nullptr) return 0;  // a window's context draws on the window
            std::shared_ptr<BitmapObject> bitmap =
                object == kDefaultBitmapHandle ? DefaultBitmap() : LookupBitmap(object);
            if (!bitmap) return 0;
            const HBITMAP previous = context->bitmapHandle;
            context->bitmap = std::move(bitmap);
            context->bitmapHandle = object;
            return previous;
        }
        case ObjectKind::StockPen:
            if (!IsValidStock(object)) return 0;
            return std::exchange(context->pen, object);
        case ObjectKind::StockBrush:
            if (!IsValidStock(object)) return 0;
            return std::exchange(context->brush, object);
        case ObjectKind::None:
            break;
    }
    return 0;
}

HGDIOBJ GetStockObject(int index) {
    if (index >= WHITE_BRUSH && index <= NULL_BRUSH)
        return MakeStockHandle(ObjectKind::StockBrush, std::uint32_t(index));
    if (index >= WHITE_PEN && index <= NULL_PEN) return MakeStockHandle(ObjectKind::StockPen, std::uint32_t(index));
    return 0;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    // Stored as a pixel (red in bits 16-23) so that fills need no conversion.
    const std::uint32_t pixel = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    return MakeStockHandle(ObjectKind::StockBrush, kSolidBrushFlag | pixel);
}

int GetObject(HGDIOBJ object, int size, void* out) {
    if (out == nullptr || size < int(sizeof(BITMAP))) return 0;
    const std::shared_ptr<BitmapObject> bitmap =
        object == kDefaultBitmapHandle ? DefaultBitmap() : LookupBitmap(object);
    if (!bitmap) return 0;
    BITMAP bm;
    bm.bmType = 0;
    bm.bmWidth = bitmap->width;
    bm.bmHeight = bitmap->height;
    bm.bmWidthBytes = bitmap->bitsPixel == 1 ? (bitmap->width + 15) / 16 * 2 : bitmap->width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = bitmap->bitsPixel;
    std::memcpy(out, &bm, sizeof bm);
    return int(sizeof bm);
}

long GetBitmapBits(HBITMAP handle, long size, void* bits) {
    const std::shared_ptr<BitmapObject> bitmap =
        handle == kDefaultBitmapHandle ? DefaultBitmap() : LookupBitmap(handle);
    if (!bitmap || bits == nullptr || size <= 0) return 0;
    const std::size_t bytes = std::min(std::size_t(size), bitmap->pixels.size() * 4);
    std::memcpy(bits, bitmap->pixels.data(), bytes);
    return long(bytes);
}

namespace platform {

// Colour of a stock or solid brush as a pixel; false for the null brush and non-brushes.
bool BrushColour(HBRUSH brush, std::uint32_t& colour) {
    if (KindOf(brush) != ObjectKind::StockBrush || !IsValidStock(brush)) return false;
    const std::uint32_t index = StockIndex(brush);
    if ((index & kSolidBrushFlag) != 0) {
        colour = index & 0x00FFFFFF;
        return true;
    }
    static constexpr std::uint32_t kStock[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    if (index >= std::size(kStock)) return false;
    colour = kStock[index];
    return true;
}

bool PenColour(HPEN pen, std::uint32_t& colour) {
    if (KindOf(pen) != ObjectKind::StockPen || !IsValidStock(pen)) return false;
    switch (StockIndex(pen)) {
        case WHITE_PEN:
            colour = 0xFFFFFF;
            return true;
        case BLACK_PEN:
            colour = 0x000000;
            return true;
        default:
            return false;
    }
}

}  // namespace platform
