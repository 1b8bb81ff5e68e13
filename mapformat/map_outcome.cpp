/*
 * Turns an outcome into a short English phrase meant to follow the name of a file or tile. The
 * phrases are string literals, so a caller may keep the pointer and must not free it. The switch
 * has no default label, which lets compiler warnings report an enumerator without a text.
 */
#include "mapformat/map_outcome.h"

namespace mapformat {

const char* OutcomeText(MapOutcome outcome) {
    switch (outcome) {
        case MapOutcome::Ok:
            return "ok";
        case MapOutcome::CannotOpen:
            return "cannot be opened for reading";
        case MapOutcome::HeaderTooShort:
            return "shorter than the 128-byte header";
        case MapOutcome::NoFileMagic:
            return "not a map level file (no QMFT magic)";
        case MapOutcome::NegativeGrid:
            return "negative number of tile columns or rows";
        // The figure repeats kMaxTableBytes by hand, so the two have to change together.
        case MapOutcome::TableTooLarge:
            return "tile offset table larger than 8,388,607 bytes";
        case MapOutcome::TableBeyondFile:
            return "tile offset table runs past the end of the file";
        case MapOutcome::RecordOutsideFile:
            return "record offset lies outside the file";
        case MapOutcome::RecordTooShort:
            return "record shorter than its 26-byte header";
        case MapOutcome::NoTileMagic:
            return "record has no BQM magic";
        case MapOutcome::PaletteTruncated:
            return "colour count runs past the end of the record";
        case MapOutcome::StreamEndsEarly:
            return "code stream ends before 65,536 pixels";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return "unknown problem";
}

}  // namespace mapformat
