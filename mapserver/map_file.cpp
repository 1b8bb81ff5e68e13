// Module state of the map reader over one MapLevelFile: opening and closing, locating records.
#include "mapserver/map_file.h"

namespace MapServer {

// Must stay above the two references: globals of one file are initialised top to bottom, and these
// call into OpenLevel. A reference cannot be rebound, so each map is opened in this same object.
MapLevelFile OpenLevel;
const ByteFile& MapFile = OpenLevel.File();
const std::vector<std::int32_t>& TileOffsets = OpenLevel.Offsets();

double MapTop = 0.0, MapBottom = 0.0, MapLeft = 0.0, MapRight = 0.0;
std::int32_t TileCols = 0, TileRows = 0;
std::int32_t MapLevel = 0;
std::string MapTitle;
std::int64_t MapFileSize = 0;
TTileCache TileCache;
bool DecimalCaptions = false;
TileDecoderState Decoder;

void Initialize() {
    CloseMapFile();
    // Closing a map leaves this setting alone, so it carries over from map to map and is reset
    // only here.
    DecimalCaptions = false;
}

void CloseMapFile() {
    // Bitmaps are deleted before the slots are cleared or cut off, since neither step releases a
    // handle.
    for (TileSlot& slot : TileCache) {
        if (slot.Bitmap != 0) DeleteObject(slot.Bitmap);
        slot = TileSlot{};
    }
    // Each map starts with the 71 slots; its first paint asks for more if it needs them.
    TileCache.Truncate(kTileCacheSlots);
    // SmallerNeed can keep its old value: FitTileCache overwrites it whenever this count is 0.
    TileCache.SmallerPaints = 0;
    OpenLevel.Close();
    MapFileSize = 0;
    MapTop = MapBottom = MapLeft = MapRight = 0.0;
    MapLevel = 0;
    MapTitle.clear();
    TileCols = 0;
    TileRows = 0;
    Decoder.LastIndex = 0;
    Decoder.RunCount = 0;
}

bool OpenMapFile(const std::string& fileName) {
    MapOutcome ignored;
    return OpenMapFileWithReason(fileName, ignored);
}

bool OpenMapFileWithReason(const std::string& fileName, MapOutcome& reason) {
    // The previous map is closed before the new file is tried, so a refused file leaves no map
    // open. The second close clears whatever the failed attempt left in OpenLevel.
    CloseMapFile();
    reason = OpenLevel.Open(fileName);
    if (reason != MapOutcome::Ok) {
        CloseMapFile();
        return false;
    }
    const MapLevelHeader& h = OpenLevel.Header();
    MapFileSize = OpenLevel.FileSize();
    MapTop = h.Top;
    MapBottom = h.Bottom;
    MapLeft = h.Left;
    MapRight = h.Right;
    MapLevel = h.Level;
    MapTitle = h.Title;
    TileCols = h.TileCols;
    TileRows = h.TileRows;
    Decoder.LastIndex = 0;
    Decoder.RunCount = 0;
    return true;
}

RecordLocation LocateRecord(std::int64_t index) {
    return OpenLevel.Locate(index);
}

std::vector<std::uint8_t> ReadRecord(const RecordLocation& where) {
    return OpenLevel.ReadRecord(where);
}

}  // namespace MapServer
