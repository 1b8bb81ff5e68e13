#pragma once
// Inside of the map reader module: the open map level file that the module state describes,
// record location and the decoder state, shared by the loader, the tile cache and the
// command-line tool. The file itself is a MapLevelFile (map_level_file.h).
#include <cstdint>
#include <string>
#include <vector>

#include "mapformat/map_level_file.h"
#include "mapformat/map_outcome.h"
#include "mapformat/tile_decoder.h"
#include "mapserver/map_server.h"

namespace MapServer {

// The module's open map; MapFile and TileOffsets are its file and table.
extern MapLevelFile OpenLevel;
extern const ByteFile& MapFile;
// The decoder state of the tile being (or last) loaded.
extern TileDecoderState Decoder;

// OpenMapFile that also says why a file was refused (Ok when it opened).
bool OpenMapFileWithReason(const std::string& fileName, MapOutcome& reason);

// Where the record of table entry `index` (0 <= index < TileOffsets.size()) lies in MapFile.
RecordLocation LocateRecord(std::int64_t index);

// The record's bytes (fewer if the file shrank since it was opened).
std::vector<std::uint8_t> ReadRecord(const RecordLocation& where);

}  // namespace MapServer
