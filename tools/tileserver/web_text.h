#pragma once
// Text for the web: the format's Windows-1252 as UTF-8, and escaping for JSON, XML and HTML.
#include <string>
#include <string_view>

namespace tileserver {

std::string Utf8FromWindows1252(std::string_view bytes);
// The text as a JSON string, quotes included; bytes must be UTF-8.
std::string JsonString(std::string_view utf8);
// The text with &, <, >, " and ' as entities, for XML and HTML.
std::string XmlEscape(std::string_view utf8);
// The text as a URL path segment: unreserved bytes as they are, every other byte %XX.
std::string UrlSegment(std::string_view bytes);

}  // namespace tileserver
