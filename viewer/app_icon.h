#pragma once
// The program's own icon, a small tiled map, in 16, 32 and 48 pixels.
#include <QIcon>

QIcon TessellorIcon();
