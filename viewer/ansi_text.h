#pragma once
// 8-bit Windows-1252 text, as the coordinate texts come, to the toolkit's strings.
#include <QString>
#include <string_view>

QString AnsiToQString(std::string_view bytes);
