#include "mapcanvas/coordinate_text.h"

// Placeholder until the coordinate text lands.
std::string LonToText(bool, double) { return {}; }
std::string LatToText(bool, double) { return {}; }
