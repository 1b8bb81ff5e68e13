// Module state of the map reader, opening and closing a map level file, locating records.
#include "mapserver/map_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MapServer {

double MapTop = 0.0, MapBottom = 0.0, MapLeft = 0.0, MapRight = 0.0;
std::int32_t TileCols = 0, TileRows = 0;
std::int32_t MapLevel = 0;
std::string MapTitle;
std::int64_t MapFileSize = 0;
std::vector<std::int32_t> TileOffsets;
std::array<TileSlot, kTileCacheSlots> TileCache{};
bool DecimalCaptions = false;
ByteFile MapFile;
TileDecoderState Decoder;

namespace {

std::int32_t ReadInt32(const std::uint8_t* p) {
    return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                        (std::uint32_t(p[3]) << 24));
}

// Refuses the file: the state is that of a closed map.
bool Refuse(MapOutcome why, MapOutcome& reason) {
    CloseMapFile();
    reason = why;
    return false;
}

}  // namespace

bool ByteFile::Open(const std::string& path) {
    Close();
    // Non-blocking so that a named pipe cannot stall the open; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = std::int64_t(info.st_size);
    return true;
}

void ByteFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

std::size_t ByteFile::ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (fd_ >= 0 && offset >= 0 && done < out.size()) {
        const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset) + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += std::size_t(got);
    }
    return done;
}

double MicroDegreesToDegrees(std::int32_t microDegrees) {
    // 1e-6L is the 64-bit-significand value nearest to one millionth.
    constexpr long double kMicro = 1e-6L;
    const long double product = static_cast<long double>(microDegrees) * kMicro;
    return static_cast<double>(product);
}

void Initialize() {
    CloseMapFile();
    DecimalCaptions = false;
}

void CloseMapFile() {
    for (TileSlot& slot : TileCache) {
        if (slot.Bitmap != 0) DeleteObject(slot.Bitmap);
        slot = TileSlot{};
    }
    MapFile.Close();
    MapFileSize = 0;
    TileOffsets.clear();
    TileOffsets.shrink_to_fit();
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
    CloseMapFile();
    if (!MapFile.Open(fileName)) return Refuse(MapOutcome::CannotOpen, reason);
    MapFileSize = MapFile.Size();

    std::array<std::uint8_t, kFileHeaderBytes> header{};
    if (MapFile.ReadAt(0, header) < header.size()) return Refuse(MapOutcome::HeaderTooShort, reason);
    if (std::memcmp(header.data(), "QMFT", 4) != 0) return Refuse(MapOutcome::NoFileMagic, reason);

    MapTop = MicroDegreesToDegrees(ReadInt32(&header[12]));
    MapBottom = MicroDegreesToDegrees(ReadInt32(&header[16]));
    MapLeft = MicroDegreesToDegrees(ReadInt32(&header[20]));
    MapRight = MicroDegreesToDegrees(ReadInt32(&header[24]));
    MapLevel = header[28];
    const auto* title = reinterpret_cast<const char*>(&header[29]);
    MapTitle.assign(title, ::strnlen(title, kTitleBytes));
    TileCols = ReadInt32(&header[4]);
    TileRows = ReadInt32(&header[8]);

    if (TileCols < 0 || TileRows < 0) return Refuse(MapOutcome::NegativeGrid, reason);
    const std::int64_t tiles = std::int64_t(TileCols) * std::int64_t(TileRows);
    if (tiles > kMaxTableBytes / 4) return Refuse(MapOutcome::TableTooLarge, reason);
    const std::int64_t tableBytes = tiles * 4;
    if (kFileHeaderBytes + tableBytes > MapFileSize) return Refuse(MapOutcome::TableBeyondFile, reason);

    TileOffsets.resize(std::size_t(tiles));
    const std::span<std::uint8_t> table(reinterpret_cast<std::uint8_t*>(TileOffsets.data()),
                                        std::size_t(tableBytes));
    if (MapFile.ReadAt(kFileHeaderBytes, table) < table.size())
        return Refuse(MapOutcome::TableBeyondFile, reason);
    if constexpr (std::endian::native == std::endian::big) {
        for (std::int32_t& entry : TileOffsets) entry = ReadInt32(reinterpret_cast<const std::uint8_t*>(&entry));
    }

    Decoder.LastIndex = 0;
    Decoder.RunCount = 0;
    reason = MapOutcome::Ok;
    return true;
}

RecordLocation LocateRecord(std::int64_t index) {
    RecordLocation where;
    where.offset = TileOffsets[std::size_t(index)];
    if (where.offset < 0 || where.offset >= MapFileSize) {
        where.outcome = MapOutcome::RecordOutsideFile;
        return where;
    }
    const std::int64_t toEnd = MapFileSize - where.offset;
    std::int64_t length = toEnd;
    if (std::size_t(index) + 1 < TileOffsets.size()) {
        const std::int64_t next = std::int64_t(TileOffsets[std::size_t(index) + 1]) - where.offset;
        if (next >= kRecordHeaderBytes) length = next;
    }
    // A next entry beyond the file cannot stretch the read past its end, and bytes after
    // the longest possible stream are never used.
    where.length = std::min({length, toEnd, kMaxUsefulRecordBytes});
    return where;
}

std::vector<std::uint8_t> ReadRecord(const RecordLocation& where) {
    std::vector<std::uint8_t> record;
    if (where.outcome != MapOutcome::Ok) return record;
    record.resize(std::size_t(where.length));
    record.resize(MapFile.ReadAt(where.offset, record));
    return record;
}

}  // namespace MapServer
