// Handle table of device bitmaps and stock objects.
#include <cassert>
#include <cstring>

#include "platform/gdi_objects.h"
#include "platform/seams.h"

namespace platform {
namespace {

// Handle layout: kind in bits 56-63, generation in bits 32-55, slot index + 1 in bits 0-31.
constexpr int kKindShift = 56;
constexpr int kGenerationShift = 32;
constexpr std::uint64_t kGenerationMask = 0xFFFFFF;
constexpr std::uint64_t kIndexMask = 0xFFFFFFFF;

struct Slot {
    std::uint32_t generation = 1;
    std::shared_ptr<BitmapObject> bitmap;
};

struct BitmapTable {
    std::vector<Slot> slots;
    std::vector<std::uint32_t> freeSlots;
    std::size_t live = 0;
};

BitmapTable& Table() {
    static BitmapTable table;
    return table;
}

bool g_failCreation = false;

HGDIOBJ MakeHandle(ObjectKind kind, std::uint32_t generation, std::uint32_t index) {
    return (std::uint64_t(kind) << kKindShift) |
           ((std::uint64_t(generation) & kGenerationMask) << kGenerationShift) |
           (std::uint64_t(index) + 1);
}

// The table slot of a live bitmap handle, or null.
Slot* FindSlot(HBITMAP handle) {
    if (KindOf(handle) != ObjectKind::Bitmap) return nullptr;
    const std::uint64_t indexPlusOne = handle & kIndexMask;
    auto& table = Table();
    if (indexPlusOne == 0 || indexPlusOne > table.slots.size()) return nullptr;
    Slot& slot = table.slots[indexPlusOne - 1];
    const auto generation = std::uint32_t((handle >> kGenerationShift) & kGenerationMask);
    if (!slot.bitmap || (slot.generation & kGenerationMask) != generation) return nullptr;
    return &slot;
}

}  // namespace

ObjectKind KindOf(HGDIOBJ object) {
    const auto kind = std::uint8_t(object >> kKindShift);
    if (kind > std::uint8_t(ObjectKind::StockBrush)) return ObjectKind::None;
    return ObjectKind(kind);
}

HBITMAP RegisterBitmap(std::shared_ptr<BitmapObject> bitmap) {
    auto& table = Table();
    std::uint32_t index;
    if (!table.freeSlots.empty()) {
        index = table.freeSlots.back();
        table.freeSlots.pop_back();
    } else {
        index = std::uint32_t(table.slots.size());
        table.slots.emplace_back();
    }
    Slot& slot = table.slots[index];
    slot.bitmap = std::move(bitmap);
    ++table.live;
    return MakeHandle(ObjectKind::Bitmap, slot.generation, index);
}

std::shared_ptr<BitmapObject> LookupBitmap(HBITMAP handle) {
    Slot* slot = FindSlot(handle);
    return slot ? slot->bitmap : nullptr;
}

HGDIOBJ MakeStockHandle(ObjectKind kind, std::uint32_t index) { return MakeHandle(kind, 0, index); }

std::uint32_t StockIndex(HGDIOBJ object) { return std::uint32_t((object & kIndexMask) - 1); }

std::size_t LiveBitmapCount() { return Table().live; }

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
    Slot* slot = FindSlot(object);
    assert(slot != nullptr && "DeleteObject of a dead or unknown handle");
    if (slot == nullptr) return false;
    // The pixels live on while a device context still holds the shared pointer.
    slot->bitmap.reset();
    ++slot->generation;
    auto& table = Table();
    table.freeSlots.push_back(std::uint32_t(slot - table.slots.data()));
    --table.live;
    return true;
}
