/*
 * Each function walks its input byte by byte into a new string and keeps no state. Conversion to
 * UTF-8 has to come before escaping: JsonString and XmlEscape touch only ASCII characters and copy
 * multi-byte sequences through, while UrlSegment escapes their bytes one by one.
 */
#include "tools/tileserver/web_text.h"

#include <cstdio>

#include "platform/ansi_text.h"

namespace tileserver {

std::string Utf8FromWindows1252(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const char16_t u = platform::Windows1252ToUnicode(std::uint8_t(c));
        if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            // U+00E9 becomes C3 A9.
            out += char(0xC0 | (u >> 6)), out += char(0x80 | (u & 0x3F));
        } else {
            // The euro sign, byte 0x80, is U+20AC and becomes E2 82 AC. A char16_t never needs a
            // fourth byte here.
            out += char(0xE0 | (u >> 12)), out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\', out += c;
        } else if (byte < 0x20 || c == '<') {  // '<' so the text never closes a script
            // Backslash, u, four digits and the terminator take seven bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(byte));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string XmlEscape(std::string_view utf8) {
    std::string out;
    for (const char c : utf8) {
        // A single pass, so the ampersands it writes are not escaped again.
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string UrlSegment(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        } else {
            // Exactly a percent sign, two digits and the terminator; a slash becomes %2F and stays
            // inside the segment.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", unsigned(byte));
            out += escaped;
        }
    }
    return out;
}

}  // namespace tileserver
