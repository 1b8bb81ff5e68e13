/*
 * Gives each outcome a fixed description and separates refusals of the request from all other
 * outcomes, using two stateless switches over the same enumeration.
 */
#include "mapwriter/write_outcome.h"

namespace mapwriter {

// Returns string literals, so the pointer stays valid for the whole run and must not be freed.
// Without a default case, compilers that check switches over enumerations can warn when a new
// outcome has no text.
const char* WriteOutcomeText(WriteOutcome outcome) {
    switch (outcome) {
        case WriteOutcome::Ok: return "written";
        case WriteOutcome::BadHeader: return "the header is not one a reader takes";
        case WriteOutcome::BadOutput: return "the output is not a regular file";
        case WriteOutcome::CannotCreate: return "cannot create the file";
        case WriteOutcome::TooLarge: return "the file would pass what its 32-bit offsets reach";
        case WriteOutcome::UnreadableInput: return "not a raster GDAL reads";
        case WriteOutcome::NoGeoreferencing: return "it has no georeferencing";
        case WriteOutcome::ControlPointsOnly:
            return "it is georeferenced by control points only; warp it first, e.g. with gdalwarp -t_srs EPSG:3857";
        case WriteOutcome::UnknownCoordinates: return "its coordinate system gives no latitude and longitude";
        case WriteOutcome::BeyondMercator:
            return "it lies wholly beyond 85.051129 degrees of latitude, where Mercator rows end";
        case WriteOutcome::NoValueRange: return "its colour bands have no value with data to take a range from";
        case WriteOutcome::CannotWrite: return "cannot write the file";
        case WriteOutcome::TileFailed: return "cannot encode the tiles";
        case WriteOutcome::Cancelled: return "cancelled";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return "unknown outcome";
}

// False covers Ok as well as later failures, so it does not by itself mean success. An outcome
// added to the enumeration counts as no refusal until it is listed here.
bool IsRefusal(WriteOutcome outcome) {
    switch (outcome) {
        case WriteOutcome::BadHeader:
        case WriteOutcome::BadOutput:
        case WriteOutcome::CannotCreate:
        case WriteOutcome::TooLarge: return true;
        default: return false;
    }
}

}  // namespace mapwriter
