/*
 * Decodes the title one character at a time, checks each UTF-8 sequence before mapping it to its
 * single byte, and stops at the first fault with an error and no bytes.
 */
#include "mapwriter/title_text.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/ansi_text.h"

namespace mapwriter {
namespace {

std::string CodePointText(char32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", unsigned(cp));
    return text;
}

}  // namespace

TitleConversion TitleFromUtf8(std::string_view utf8) {
    TitleConversion out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = std::uint8_t(utf8[i]);
        // The lead byte's high bits give the sequence length; a stray continuation byte
        // (0x80-0xBF) or 0xF8 and above gives 0.
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        if (length == 0 || i + std::size_t(length) > utf8.size()) return {{}, "the title is not valid UTF-8"};
        // The mask keeps the lead's payload bits. For E2 82 AC, 0xE2 & 0x0F is 2, and two six-bit
        // steps make 0x82, then 0x20AC.
        char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = std::uint8_t(utf8[i + std::size_t(k)]);
            if ((next & 0xC0) != 0x80) return {{}, "the title is not valid UTF-8"};
            cp = (cp << 6) | (next & 0x3F);
        }
        // Refuses overlong forms: C0 80 decodes to 0, below the two-byte minimum 0x80, so it fails
        // here and not as a NUL.
        static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return {{}, "the title is not valid UTF-8"};
        if (cp == 0) return {{}, "the title contains a NUL character"};
        const int byte = platform::UnicodeToWindows1252(cp);
        if (byte < 0) return {{}, "the title character " + CodePointText(cp) + " has no Windows-1252 byte"};
        out.bytes.push_back(char(byte));
        i += std::size_t(length);
    }
    // Measured after conversion, since a character of several UTF-8 bytes takes only one here.
    if (out.bytes.size() > kMaxTitleBytes)
        return {{},
                "the title is " + std::to_string(out.bytes.size()) + " bytes in Windows-1252, more than " +
                    std::to_string(kMaxTitleBytes)};
    return out;
}

}  // namespace mapwriter
