#pragma once
// Map titles are 8-bit Windows-1252 text of at most 98 bytes (the header's 99-byte field
// keeps a NUL at its end).
#include <string>
#include <string_view>

namespace mapwriter {

constexpr std::size_t kMaxTitleBytes = 98;

struct TitleConversion {
    std::string bytes;  // Windows-1252
    std::string error;  // empty on success, else what is wrong, e.g. "U+4E16 has no Windows-1252 byte"
};

// UTF-8 to Windows-1252. Refuses malformed UTF-8, NUL, characters that have no byte in the
// code page and titles longer than kMaxTitleBytes.
TitleConversion TitleFromUtf8(std::string_view utf8);

}  // namespace mapwriter
