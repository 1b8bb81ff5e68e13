// Handle table of device bitmaps and stock objects.
#include <cassert>
#include <cstring>

#include "platform/gdi_objects.h"
#include "platform/handle_table.h"
#include "platform/seams.h"

namespace platform {
namespace {

HandleTable<std::shared_ptr<BitmapObject>>& Table() {
    static HandleTable<std::shared_ptr<BitmapObject>> table{std::uint8_t(ObjectKind::Bitmap)};
    return table;
}

bool g_failCreation = false;

}  // namespace

ObjectKind KindOf(HGDIOBJ object) {
    const std::uint8_t kind = HandleKind(object);
    if (kind > std::uint8_t(ObjectKind::StockBrush)) return ObjectKind::None;
    return ObjectKind(kind);
}

HBITMAP RegisterBitmap(std::shared_ptr<BitmapObject> bitmap) { return Table().Add(std::move(bitmap)); }

std::shared_ptr<BitmapObject> LookupBitmap(HBITMAP handle) {
    const auto* owner = Table().Find(handle);
    return owner ? *owner : nullptr;
}

HGDIOBJ MakeStockHandle(ObjectKind kind, std::uint32_t index) { return MakeHandle(std::uint8_t(kind), 0, index); }

std::uint32_t StockIndex(HGDIOBJ object) { return std::uint32_t((object & kHandleIndexMask) - 1); }

std::size_t LiveBitmapCount() { return Table().Live(); }

namespace seams {
void FailBitmapCreation(bool fail) { g_failCreation = fail; }
}  // namespace seams

}  // namespace platform

HBITMAP CreateBitmapIndirect(const BITMAP* bm) {
    using namespace platform;
    if (g_failCreation || bm == nullptr || bm->bmType != 0 || bm->bmPlanes != 1) return 0;
    if (bm->bmWidth <= 0 || bm->bmHeight <= 0) return 0;
    if (bm->bmBitsPixel != 32 && bm->bmBitsPixel != 1) return 0;
    // Only what the callers make: 32-bit rows of exactly width * 4 bytes, or 1-bit blanks.
    if (bm->bmBitsPixel == 32 && std::int64_t(bm->bmWidthBytes) != std::int64_t(bm->bmWidth) * 4)
        return 0;

    auto bitmap = std::make_shared<BitmapObject>();
    bitmap->width = bm->bmWidth;
    bitmap->height = bm->bmHeight;
    bitmap->bitsPixel = bm->bmBitsPixel;
    bitmap->pixels.assign(std::size_t(bm->bmWidth) * std::size_t(bm->bmHeight), 0);
    if (bm->bmBits != nullptr && bm->bmBitsPixel == 32)
        std::memcpy(bitmap->pixels.data(), bm->bmBits, bitmap->pixels.size() * 4);
    return RegisterBitmap(std::move(bitmap));
}

bool DeleteObject(HGDIOBJ object) {
    using namespace platform;
    if (object == 0) return false;
    const ObjectKind kind = KindOf(object);
    if (kind == ObjectKind::StockPen || kind == ObjectKind::StockBrush) return true;
    // The pixels live on while a device context still holds the shared pointer.
    const bool removed = Table().Remove(object);
    assert(removed && "DeleteObject of a dead or unknown handle");
    return removed;
}
