#pragma once
// The two text forms of an angle: decimal degrees, or degrees, minutes and seconds with a
// hemisphere letter. Results are 8-bit Windows-1252 text (degree sign 0xB0).
#include <string>

std::string LonToText(bool decimal, double value);
std::string LatToText(bool decimal, double value);
