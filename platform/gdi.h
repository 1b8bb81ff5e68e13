#pragma once
// Device bitmaps over plain 32-bit pixel buffers.
//
// A handle is an opaque number (kind, generation, slot), never a pointer: a stale or
// twice-deleted handle is recognised and ignored (and asserts in debug builds).
// Pixels are 32-bit values, blue in bits 0-7, green 8-15, red 16-23; bits 24-31 are kept
// verbatim but carry no colour.
#include <cstdint>

using HGDIOBJ = std::uint64_t;  // 0 means none
using HBITMAP = HGDIOBJ;

struct BITMAP {
    std::int32_t bmType = 0;
    std::int32_t bmWidth = 0;
    std::int32_t bmHeight = 0;
    std::int32_t bmWidthBytes = 0;
    std::uint16_t bmPlanes = 0;
    std::uint16_t bmBitsPixel = 0;
    const void* bmBits = nullptr;  // rows top first, bmWidthBytes apart
};

// Copies the pixels at once; returns 0 when the description is not a 32-bit or 1-bit
// single-plane bitmap, or when creation has been made to fail (see platform/seams.h).
HBITMAP CreateBitmapIndirect(const BITMAP* bm);

// A 32-bit bitmap as CreateBitmapIndirect makes it (bmBits is not read), but with undefined
// pixels, and a pointer to them in *bits (rows top first, bmWidthBytes apart) through which
// the caller draws the picture straight in while the handle lives. Returns 0 and sets *bits
// to null when the description is refused or creation has been made to fail.
HBITMAP CreateDIBSection(const BITMAP* bm, std::uint32_t** bits);

// Frees a bitmap. A bitmap still selected into a device context stays alive until it is
// deselected; its handle is dead at once. Stock objects and 0 are ignored.
bool DeleteObject(HGDIOBJ object);
