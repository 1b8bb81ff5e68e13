#pragma once
// Device contexts and the drawing operations over them: copies, fills, lines, text and the
// focus frame, all on 32-bit pixel buffers (layout in platform/gdi.h).
//
// A device context handle is an opaque number like a bitmap handle; a stale or deleted one
// is recognised: operations on it do nothing and report failure, and deleting it twice
// asserts in debug builds. A memory context starts with a 1 x 1 monochrome bitmap, the
// stock black pen, the white brush, black text on a white opaque background.
#include <cstdint>

#include "platform/gdi.h"
#include "platform/types.h"

using HDC = std::uint64_t;  // 0 means none
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using COLORREF = std::uint32_t;  // 0x00BBGGRR, red in the low byte

constexpr COLORREF RGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}

constexpr std::uint32_t SRCCOPY = 0x00CC0020;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;

// The window a paint context draws on. Defined over Qt in platform/paint_window.h; code
// that only composes pictures never needs its inside.
struct PaintWindow;
using HWND = PaintWindow*;

struct PAINTSTRUCT {
    HDC hdc = 0;
    bool fErase = false;
    TRect rcPaint;  // bounds of the region to repaint
};

// Opens the paint of a window: a context whose drawing lands on the window, clipped to the
// region it has to repaint. Pairs with EndPaint.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
bool EndPaint(HWND window, const PAINTSTRUCT* paint);

// A fresh memory context; `dc` (0, a paint or a memory context) only names the device.
HDC CreateCompatibleDC(HDC dc);
bool DeleteDC(HDC dc);

// A 32-bit bitmap of the given size; 0 when the size is not positive or too big. Its pixels
// are undefined until drawn (it may reuse the buffer of a freed one).
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

// Selects a bitmap (memory contexts only), a pen or a brush and returns the object it
// displaces; 0 (and no change) for 0, a dead handle or an object the context cannot take.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

HGDIOBJ GetStockObject(int index);

// A brush of one colour. It needs no freeing, though DeleteObject accepts it.
HBRUSH CreateSolidBrush(COLORREF colour);

// Copies a width x height rectangle from (sx, sy) of src to (x, y) of dst; the part that
// falls outside either bitmap is left out. Only SRCCOPY is supported.
bool BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, std::uint32_t rop);

// Fills rect without its right column and bottom row.
int FillRect(HDC dc, const TRect* rect, HBRUSH brush);

// Lines in the selected pen, one pixel wide, without their end point. LineTo moves the
// current position to its end point.
bool MoveToEx(HDC dc, int x, int y, TPoint* previous);
bool LineTo(HDC dc, int x, int y);

// 8-bit Windows-1252 text in the system font, black on an opaque white cell whose top-left
// corner is (x, y). A length of 0 or less draws nothing.
bool TextOutA(HDC dc, int x, int y, const char* text, int length);

// A dotted frame just inside rect, drawn by inverting every other pixel; drawing it twice
// restores the picture.
bool DrawFocusRect(HDC dc, const TRect* rect);

// Width, height and format of a bitmap (bmBits is null). Returns the bytes written, 0 for
// a dead handle or a buffer smaller than BITMAP.
int GetObject(HGDIOBJ object, int size, void* out);

// Copies up to `size` bytes of a bitmap's pixels, rows top first, 4 bytes a pixel; returns
// the bytes copied.
long GetBitmapBits(HBITMAP bitmap, long size, void* bits);
