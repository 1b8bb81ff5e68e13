#pragma once
// One open map level file: its header values, offset table, record location and tile
// decoding. No module state: several can be open at once, and different threads may read
// and decode tiles of one open file at the same time (every read names its offset).
// The file's layout is in format.h.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mapformat/format.h"
#include "mapformat/map_outcome.h"
#include "mapformat/tile_decoder.h"

namespace mapformat {

// Stored micro-degrees as degrees: times 1e-6 in extended precision, then rounded once.
double MicroDegreesToDegrees(std::int32_t microDegrees);

// Tiles whose record gives no picture at all, only the uniform grey fill.
constexpr bool IsPictureless(MapOutcome outcome) {
    return outcome == MapOutcome::RecordOutsideFile || outcome == MapOutcome::RecordTooShort ||
           outcome == MapOutcome::NoTileMagic;
}

// Where a map level file's bytes come from. Reads name their offset and may run on several
// threads at once.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::int64_t Size() const = 0;
    // Reads up to out.size() bytes at offset; returns how many it got.
    virtual std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const = 0;
};

// A local file of bytes opened for reading only.
class ByteFile final : public ByteSource {
public:
    ByteFile() = default;
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;
    ~ByteFile() override { Close(); }

    // Opens a regular file read-only; false when it cannot.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    std::int64_t Size() const override { return size_; }
    std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const override;

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

// The header values, in degrees where the file stores micro-degrees.
struct MapLevelHeader {
    std::int32_t TileCols = 0, TileRows = 0;
    double Top = 0.0, Bottom = 0.0, Left = 0.0, Right = 0.0;
    std::int32_t Level = 0;  // 0..255
    std::string Title;       // 8-bit text, Windows-1252
    // The stored bounds, for comparing levels of one map exactly.
    std::int32_t TopMicro = 0, BottomMicro = 0, LeftMicro = 0, RightMicro = 0;
};

// Whether two headers bound the very same area, as the levels of one map do.
bool SameBounds(const MapLevelHeader& a, const MapLevelHeader& b);

struct RecordLocation {
    MapOutcome outcome = MapOutcome::Ok;  // Ok or RecordOutsideFile
    std::int64_t offset = 0;
    std::int64_t length = 0;  // bytes to read; never past the end of the file
};

// A record's bytes in storage that was not zeroed before the read, which a tile load would
// pay for on every miss.
struct RecordBytes {
    std::unique_ptr<std::uint8_t[]> storage;
    std::span<const std::uint8_t> bytes;
};

class MapLevelFile {
public:
    MapLevelFile() = default;
    MapLevelFile(const MapLevelFile&) = delete;
    MapLevelFile& operator=(const MapLevelFile&) = delete;

    // Opens the file and reads its header and table: Ok, or why it was refused (then it is
    // left closed). The second form reads from any source, e.g. GDAL's virtual files.
    MapOutcome Open(const std::string& path);
    MapOutcome Open(std::unique_ptr<ByteSource> source);
    void Close();
    bool IsOpen() const { return source_ != nullptr; }

    const MapLevelHeader& Header() const { return header_; }
    std::int64_t FileSize() const { return source_ != nullptr ? source_->Size() : 0; }
    const std::vector<std::int32_t>& Offsets() const { return offsets_; }
    // The local file while one opened by path is open.
    const ByteFile& File() const { return file_; }

    // Where the record of table entry `index` (0 <= index < Offsets().size()) lies.
    RecordLocation Locate(std::int64_t index) const;
    // The record's bytes (fewer if the file shrank since it was opened; none outside it).
    std::vector<std::uint8_t> ReadRecord(const RecordLocation& where) const;
    // The same bytes without zeroing their storage first.
    RecordBytes ReadRecordBytes(const RecordLocation& where) const;
    // Decodes the tile of table entry `index` into pixels (top row first). Returns what was
    // wrong with its record, RecordOutsideFile included; the pixels are then as the decoder
    // leaves them for an empty record.
    MapOutcome DecodeTile(std::int64_t index, TilePixels pixels) const;
    // False for a tile that has no picture (see IsPictureless), without decoding it.
    bool HasPicture(std::int64_t index) const;
    // The table entries whose records lie in the file, by rising offset (entries sharing a
    // record by rising index), for one forward pass that reads each distinct record once.
    std::vector<std::int64_t> EntriesByOffset() const;

private:
    MapOutcome ReadHeaderAndTable();

    ByteFile file_;
    std::unique_ptr<ByteSource> adopted_;
    const ByteSource* source_ = nullptr;  // file_ or adopted_, null while closed
    MapLevelHeader header_;
    std::vector<std::int32_t> offsets_;
};

}  // namespace mapformat
