#pragma once
// Windows-1252 bytes (coordinate texts, map titles) as the toolkit's strings.
#include <QString>
#include <string_view>

#include "platform/ansi_text.h"

inline QString AnsiToQString(std::string_view bytes) {
    QString text;
    text.reserve(qsizetype(bytes.size()));
    for (char c : bytes) text.append(QChar(platform::Windows1252ToUnicode(std::uint8_t(c))));
    return text;
}
