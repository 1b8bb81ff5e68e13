#pragma once
// The bounds and grid of the map that the reader holds open, for the projection.
#include "geo/projection.h"

// All zero while no map is open, so the conversions then give (0, 0).
TMapGeometry OpenMapGeometry();
