// Handle table of device bitmaps and stock objects.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/gdi_objects.h"
#include "platform/handle_table.h"
#include "platform/seams.h"

namespace platform {
namespace {

bool g_failCreation = false;

// Pixels of freed bitmaps made by CreateDIBSection, for the next one of the same size. A cache
// miss frees one tile's bitmap and makes the next; reusing its pixels spares the allocation and
// the zeroing of a buffer that the caller overwrites anyway.
constexpr std::size_t kSpareBuffers = 4;

std::vector<std::vector<std::uint32_t>>& SpareBuffers() {
    static std::vector<std::vector<std::uint32_t>> spare = [] {
        std::vector<std::vector<std::uint32_t>> buffers;
        buffers.reserve(kSpareBuffers);
        return buffers;
    }();
    return spare;
}

// The bitmaps still alive at exit go back to SpareBuffers when the table is destroyed, so the
// spare list is made first: statics are destroyed in the reverse order of their construction.
HandleTable<std::shared_ptr<BitmapObject>>& Table() {
    static HandleTable<std::shared_ptr<BitmapObject>> table{(SpareBuffers(), std::uint8_t(ObjectKind::Bitmap))};
    return table;
}

void RecycleDibSection(BitmapObject* bitmap) {
    std::vector<std::vector<std::uint32_t>>& spare = SpareBuffers();
    if (spare.size() < kSpareBuffers) spare.push_back(std::move(bitmap->pixels));
    std::default_delete<BitmapObject>()(bitmap);
}

// What CreateBitmapIndirect and CreateDIBSection accept: single-plane 32-bit rows of exactly
// width * 4 bytes, or (`monochrome`) 1-bit blanks.
bool Acceptable(const BITMAP* bm, bool monochrome) {
    if (g_failCreation || bm == nullptr || bm->bmType != 0 || bm->bmPlanes != 1) return false;
    if (bm->bmWidth <= 0 || bm->bmHeight <= 0) return false;
    if (bm->bmBitsPixel == 1) return monochrome;
    return bm->bmBitsPixel == 32 && std::int64_t(bm->bmWidthBytes) == std::int64_t(bm->bmWidth) * 4;
}

}  // namespace

ObjectKind KindOf(HGDIOBJ object) {
    const std::uint8_t kind = HandleKind(object);
    if (kind > std::uint8_t(ObjectKind::StockBrush)) return ObjectKind::None;
    return ObjectKind(kind);
}

HBITMAP RegisterBitmap(std::shared_ptr<BitmapObject> bitmap) {
    return Table().Add(std::move(bitmap));
}

std::shared_ptr<BitmapObject> LookupBitmap(HBITMAP handle) {
    const auto* owner = Table().Find(handle);
    return owner ? *owner : nullptr;
}

HGDIOBJ MakeStockHandle(ObjectKind kind, std::uint32_t index) {
    return MakeHandle(std::uint8_t(kind), 0, index);
}

std::uint32_t StockIndex(HGDIOBJ object) {
    return std::uint32_t((object & kHandleIndexMask) - 1);
}

std::size_t LiveBitmapCount() {
    return Table().Live();
}

namespace seams {
void FailBitmapCreation(bool fail) {
    g_failCreation = fail;
}
}  // namespace seams

}  // namespace platform

HBITMAP CreateBitmapIndirect(const BITMAP* bm) {
    using namespace platform;
    if (!Acceptable(bm, true)) return 0;

    auto bitmap = std::make_shared<BitmapObject>();
    bitmap->width = bm->bmWidth;
    bitmap->height = bm->bmHeight;
    bitmap->bitsPixel = bm->bmBitsPixel;
    bitmap->pixels.assign(std::size_t(bm->bmWidth) * std::size_t(bm->bmHeight), 0);
    if (bm->bmBits != nullptr && bm->bmBitsPixel == 32)
        std::memcpy(bitmap->pixels.data(), bm->bmBits, bitmap->pixels.size() * 4);
    return RegisterBitmap(std::move(bitmap));
}

HBITMAP CreateDIBSection(const BITMAP* bm, std::uint32_t** bits) {
    using namespace platform;
    if (bits != nullptr) *bits = nullptr;
    if (bits == nullptr || !Acceptable(bm, false)) return 0;
    const std::size_t count = std::size_t(bm->bmWidth) * std::size_t(bm->bmHeight);
    std::shared_ptr<BitmapObject> bitmap(std::unique_ptr<BitmapObject, void (*)(BitmapObject*)>(
        std::make_unique<BitmapObject>().release(), RecycleDibSection));
    std::vector<std::vector<std::uint32_t>>& spare = SpareBuffers();
    // The most recently freed first: its pixels are the likeliest still in the cache.
    const auto fits = std::find_if(spare.rbegin(), spare.rend(), [count](const auto& b) { return b.size() == count; });
    if (fits != spare.rend()) {
        bitmap->pixels = std::move(*fits);
        spare.erase(std::next(fits).base());
    } else {
        bitmap->pixels.resize(count);
    }
    bitmap->width = bm->bmWidth;
    bitmap->height = bm->bmHeight;
    bitmap->bitsPixel = 32;
    *bits = bitmap->pixels.data();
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
