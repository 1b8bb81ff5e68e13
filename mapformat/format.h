#pragma once
// The map level file format, both directions: the one place its layout and constants are written.
// All numbers are little-endian; angles are int32 micro-degrees (degrees times 10^6).
//
//   File header (128 bytes)
//   offset  size    content
//   0       4       magic "QMFT"
//   4       4       int32 tile columns C
//   8       4       int32 tile rows R
//   12      4       int32 top edge (latitude)
//   16      4       int32 bottom edge (latitude)
//   20      4       int32 left edge (longitude)
//   24      4       int32 right edge (longitude)
//   28      1       uint8 level
//   29      99      title, Windows-1252, ended by a NUL (all 99 bytes when none)
//
//   Offset table
//   128     4*C*R   int32 absolute record offset of tile (col + row * C), row by row; a record
//                   runs up to the next entry's offset, and the last one to the end of the file
//
//   Tile record
//   0       3       magic "BQM" (anything else: a tile without picture, uniform 0x7F grey)
//   3       5       unused, written as zero
//   8       4       int32 top edge of the tile (latitude)
//   12      4       int32 bottom edge
//   16      4       int32 left edge (longitude)
//   20      4       int32 right edge
//   24      2       uint16 colour count n
//   26      2n      palette: uint16 colours, red bits 0-4, green 5-10, blue 11-15, decoded as
//                   R<<3, G<<2, B<<3; only the first 48 are used, the rest skipped
//   26+2n   ...     code stream
//
//   Codes and runs: 6-bit codes, four in three bytes, lowest bits first
//       byte0 = c1[5:0] | c2[1:0]<<6    byte1 = c2[5:2] | c3[3:0]<<4    byte2 = c3[5:4] | c4[5:0]<<2
//   code 0..47      literal: one pixel of palette[code]; it becomes the last literal
//   code 48..63     run: code - 47 pixels (1 to 16) of the last literal (entry 0 before any)
//   The stream gives 256 x 256 pixels, the first stream row being the bottom row of the tile;
//   runs carry on across rows. Pixels the stream does not reach keep the 0x7F fill.
//
// Sibling levels of one map: base name + two-digit level 01..19 + ".dat" (level_name.h).
#include <array>
#include <cstdint>

namespace mapformat {

// File header and table.
constexpr std::array<char, 4> kFileMagic = {'Q', 'M', 'F', 'T'};
constexpr int kFileHeaderBytes = 128;
constexpr int kColsOffset = 4, kRowsOffset = 8;
constexpr int kTopOffset = 12, kBottomOffset = 16, kLeftOffset = 20, kRightOffset = 24;
constexpr int kLevelOffset = 28;
constexpr int kTitleOffset = 29;
constexpr int kTitleBytes = 99;                     // the NUL included
constexpr std::int64_t kMaxTableBytes = 0x7FFFFF;   // 2,097,151 tiles; 8 MiB is refused
constexpr std::int64_t kMaxFileBytes = 0x7FFFFFFF;  // table offsets are int32
constexpr int kMaxLevel = 255;                      // the level byte

// Tile record.
constexpr std::array<char, 3> kTileMagic = {'B', 'Q', 'M'};
constexpr int kRecordHeaderBytes = 26;
constexpr int kRecordTopOffset = 8, kRecordBottomOffset = 12, kRecordLeftOffset = 16, kRecordRightOffset = 20;
constexpr int kColourCountOffset = 24;
constexpr int kMaxPaletteEntries = 48;

// Codes and pixels.
constexpr int kTileSide = 256;
constexpr int kTilePixels = kTileSide * kTileSide;
constexpr int kCodeBits = 6;
constexpr std::uint8_t kFirstRunCode = 48;  // codes 48..63 repeat the last literal
constexpr int kLongestRun = 16;             // pixels of code 63
constexpr std::uint8_t kFillByte = 0x7F;    // every pixel before decoding, and of a grey tile
constexpr std::uint32_t kGreyPixel = 0x7F7F7F7F;
// The longest stream a tile can use: one 6-bit code per pixel.
constexpr int kMaxStreamBytes = kTilePixels * kCodeBits / 8;
// The most of a record the decoder can use: header, 65,535 colours and a code per pixel.
constexpr std::int64_t kMaxUsefulRecordBytes = kRecordHeaderBytes + 2 * 0xFFFF + kMaxStreamBytes;

// A 16-bit colour as a 32-bit pixel: 0x00RRGGBB with the low bits of each component 0.
constexpr std::uint32_t PixelFromColour(std::uint16_t c) {
    const std::uint32_t r = std::uint32_t(c & 0x1F) << 3;
    const std::uint32_t g = std::uint32_t((c >> 5) & 0x3F) << 2;
    const std::uint32_t b = std::uint32_t(c >> 11) << 3;
    return (r << 16) | (g << 8) | b;
}

// Little-endian fields.
constexpr std::uint16_t ReadUint16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
constexpr std::int32_t ReadInt32(const std::uint8_t* p) {
    return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                        (std::uint32_t(p[3]) << 24));
}
constexpr void PutInt32(std::uint8_t* out, std::int32_t value) {
    const auto u = std::uint32_t(value);
    for (int i = 0; i < 4; ++i) out[i] = std::uint8_t(u >> (8 * i));
}
template <std::size_t N>
constexpr bool HasMagic(const std::uint8_t* p, const std::array<char, N>& magic) {
    for (std::size_t i = 0; i < N; ++i)
        if (p[i] != std::uint8_t(magic[i])) return false;
    return true;
}

}  // namespace mapformat
