#pragma once
// What can be wrong with a map level file or one of its tile records. The reader turns each
// case into its defined result (no map open, grey tile, 0x7F fill); validate prints the text.
#include <cstdint>

namespace mapformat {

enum class MapOutcome : std::uint8_t {
    Ok,
    // The file as a whole: OpenMapFile refuses it.
    CannotOpen,       // missing, unreadable or not a regular file
    HeaderTooShort,   // fewer than 128 bytes
    NoFileMagic,      // does not start with "QMFT"
    NegativeGrid,     // TileCols or TileRows below 0
    TableTooLarge,    // TileCols * TileRows * 4 above kMaxTableBytes
    TableBeyondFile,  // the offset table runs past the end of the file
    // One tile record: the tile still gets a bitmap.
    RecordOutsideFile,  // offset below 0 or at/after the end of the file: grey tile
    RecordTooShort,     // fewer than 26 bytes: grey tile
    NoTileMagic,        // does not start with "BQM": grey tile
    PaletteTruncated,   // the colour count runs past the record's end: missing colours are 0
    StreamEndsEarly,    // fewer than 65,536 pixels coded: the rest keeps the 0x7F fill
};

// The one description of each outcome, e.g. for "FILE: tile C,R: <text>".
const char* OutcomeText(MapOutcome outcome);

}  // namespace mapformat
