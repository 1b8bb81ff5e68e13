#pragma once
// 8-bit Windows-1252 text, the system's own text form, and its Unicode characters.
#include <array>
#include <cstdint>

namespace platform {

// Bytes 0x80-0x9F, the only ones that differ from Latin-1; the five bytes without a
// character stand for the C1 control of the same number.
inline constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char16_t Windows1252ToUnicode(std::uint8_t byte) {
    return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char16_t(byte);
}

// The byte of a character, or -1 when Windows-1252 has none for it.
constexpr int UnicodeToWindows1252(char32_t cp) {
    for (std::size_t i = 0; i < kWindows1252High.size(); ++i)
        if (kWindows1252High[i] == cp) return int(0x80 + i);
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return int(cp);
    return -1;
}

}  // namespace platform
