// LoadTile: one tile of the open map into a device bitmap held by a cache slot.
#include <algorithm>
#include <cstring>
#include <span>

#include "mapserver/map_file.h"
#include "platform/system.h"

namespace MapServer {

void LoadTile(TileSlot& slot) {
    if (slot.Bitmap != 0) {
        DeleteObject(slot.Bitmap);
        slot.Bitmap = 0;
    }
    // 64-bit, so a far-off column or row cannot wrap into the grid.
    const std::int64_t index = std::int64_t(slot.Col) + std::int64_t(slot.Row) * std::int64_t(TileCols);
    if (index < 0 || index >= std::int64_t(TileOffsets.size())) {
        slot.Col = 0;
        slot.Row = 0;
        MessageBeep(MB_ICONWARNING);
        return;
    }

    const RecordBytes read = OpenLevel.ReadRecordBytes(LocateRecord(index));
    const std::span<const std::uint8_t> record = read.bytes;

    slot.Header.fill(0);
    std::copy_n(record.begin(), std::min(record.size(), slot.Header.size()), slot.Header.begin());
    const bool magic = record.size() >= std::size_t(kRecordHeaderBytes) && HasMagic(slot.Header.data(), kTileMagic);
    if (magic) {
        slot.TileTop = MicroDegreesToDegrees(ReadInt32(&slot.Header[kRecordTopOffset]));
        slot.TileBottom = MicroDegreesToDegrees(ReadInt32(&slot.Header[kRecordBottomOffset]));
        slot.TileLeft = MicroDegreesToDegrees(ReadInt32(&slot.Header[kRecordLeftOffset]));
        slot.TileRight = MicroDegreesToDegrees(ReadInt32(&slot.Header[kRecordRightOffset]));
    }

    // The bitmap first: the decoder writes every one of its pixels straight in.
    BITMAP description;
    description.bmType = 0;
    description.bmWidth = kTileSide;
    description.bmHeight = kTileSide;
    description.bmWidthBytes = kTileSide * 4;
    description.bmPlanes = 1;
    description.bmBitsPixel = 32;
    std::uint32_t* pixels = nullptr;
    slot.Bitmap = CreateDIBSection(&description, &pixels);
    if (slot.Bitmap != 0) DecodeTile(record, TilePixels(pixels, kTilePixels), Decoder);
    Decoder.RecordBuffer = {};  // the record goes with this call
}

}  // namespace MapServer
