#pragma once
// What became of a write, or of opening its input. Callers branch on the outcome; the text that
// goes with it is the outcome's own (WriteOutcomeText) or that text made specific.
#include <cstdint>
#include <string>

namespace mapwriter {

enum class WriteOutcome : std::uint8_t {
    Ok,
    // Refusals of what the caller asked for.
    BadHeader,     // bounds, grid, level or title that no reader takes
    BadOutput,     // the path names something that is not a regular file (see ResolveOutput)
    CannotCreate,  // no file can be made at the path
    TooLarge,      // the file would pass what its 32-bit offsets reach
    // The input.
    UnreadableInput,     // not a raster that can be read
    NoGeoreferencing,    // nothing places it on the globe
    ControlPointsOnly,   // placed by control points, which need a warp first
    UnknownCoordinates,  // its coordinate system gives no latitude and longitude
    BeyondMercator,      // it lies wholly where Mercator rows end
    NoValueRange,        // wide values without one that has data to scale from
    // The system or the tile source.
    CannotWrite,
    TileFailed,
    // The caller's progress callback.
    Cancelled,
};

// The one description of each outcome.
const char* WriteOutcomeText(WriteOutcome outcome);

// Whether the outcome refuses what was asked for (a usage error) rather than failing on the way.
bool IsRefusal(WriteOutcome outcome);

// An outcome and its text for the user.
struct WriteError {
    WriteOutcome outcome = WriteOutcome::Ok;
    std::string text;
};

}  // namespace mapwriter
