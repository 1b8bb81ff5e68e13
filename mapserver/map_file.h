#pragma once
// Inside of the map reader: the open file, record location and the decoder state, shared by
// the loader, the tile cache and the command-line tool.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mapserver/map_outcome.h"
#include "mapserver/map_server.h"
#include "mapserver/tile_decoder.h"

namespace MapServer {

constexpr int kFileHeaderBytes = 128;
constexpr std::int64_t kMaxTableBytes = 0x7FFFFF;  // 2,097,151 tiles; 8 MiB is refused
constexpr int kTitleBytes = 99;
// The most of a record the decoder can use: header, 65,535 colours and a code per pixel.
constexpr std::int64_t kMaxUsefulRecordBytes = kRecordHeaderBytes + 2 * 0xFFFF + kMaxStreamBytes;

// A file of bytes opened for reading only. Reads name their offset, so nothing depends on
// a file position.
class ByteFile {
public:
    ByteFile() = default;
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;
    ~ByteFile() { Close(); }

    // Opens a regular file read-only; false when it cannot.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    std::int64_t Size() const { return size_; }
    // Reads up to out.size() bytes at offset; returns how many it got.
    std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const;

private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

extern ByteFile MapFile;
// The decoder state of the tile being (or last) loaded.
extern TileDecoderState Decoder;

// Stored micro-degrees as degrees: times 1e-6 in extended precision, then rounded once.
double MicroDegreesToDegrees(std::int32_t microDegrees);

// OpenMapFile that also says why a file was refused (Ok when it opened).
bool OpenMapFileWithReason(const std::string& fileName, MapOutcome& reason);

struct RecordLocation {
    MapOutcome outcome = MapOutcome::Ok;  // Ok or RecordOutsideFile
    std::int64_t offset = 0;
    std::int64_t length = 0;  // bytes to read; never past the end of the file
};

// Where the record of table entry `index` (0 <= index < TileOffsets.size()) lies in MapFile.
RecordLocation LocateRecord(std::int64_t index);

// The record's bytes (fewer if the file shrank since it was opened).
std::vector<std::uint8_t> ReadRecord(const RecordLocation& where);

}  // namespace MapServer
