#pragma once
// Writes a map level file (layout in mapformat/format.h): the header, the tile offset table
// and one tile record per tile, encoded from pixels that a tile source supplies.
//
// The file appears only when complete: it is written under a temporary name beside the
// target and renamed (mapwriter/output_file.h: links followed, devices refused, signals
// clean up).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "geo/projection.h"
#include "mapformat/file_header.h"
#include "mapwriter/codec.h"
#include "mapwriter/output_file.h"
#include "mapwriter/write_outcome.h"

namespace mapwriter {

// User bounds: the whole micro-degree nearest the edge of the square Web Mercator world
// (85.0511287798), so that a world map's pixels lie on the XYZ tile grid.
constexpr double kMaxLatitude = 85.051129;

// Degrees, north and east positive.
struct MapBounds {
    double top = 0, bottom = 0, left = 0, right = 0;
};

// A level's header as it is written.
using MapLevelHeader = mapformat::HeaderFields;

// Nearest micro-degree; degrees outside the int32 range give nullopt.
std::optional<std::int32_t> MicroDegrees(double degrees);

// The bounds and grid a reader of this header works with.
TMapGeometry GeometryOf(const MapLevelHeader& header);

// Checks bounds given by a user: latitudes within +-85.051129 degrees, top above bottom and
// left left of right after rounding to micro-degrees. Empty when fine, else the reason.
std::string CheckUserBounds(const MapBounds& bounds);

// Checks what a reader needs of a header: a grid of at least one tile whose table fits the
// reader's limit, latitudes strictly inside +-90 degrees with top above bottom, left left of
// right, level 0-255, title of at most 98 bytes. Empty when fine, else the reason.
std::string CheckHeader(const MapLevelHeader& header);

// The edges of tile (col, row) in micro-degrees: longitudes and latitudes at its pixel
// edges as the reader's projection places them (latitude Mercator-linear in the row).
TileEdges EdgesOfTile(const TMapGeometry& map, std::int32_t col, std::int32_t row);

// Fills `pixels` (kTilePixels values 0x00RRGGBB, top row first) with tile (col, row).
// Called from several threads at once.
using TileSource = std::function<void(std::int32_t col, std::int32_t row, std::span<std::uint32_t> pixels)>;

// What a tile source says of the tile it filled: a tile without picture is written as a
// record without the tile magic, which a reader shows as its missing cell.
enum class TileContent { Picture, NoPicture };
using CoveredTileSource =
    std::function<TileContent(std::int32_t col, std::int32_t row, std::span<std::uint32_t> pixels)>;

// The smallest file a level of cols x rows tiles can make when `pictureTiles` of them get a
// picture and the rest none.
std::int64_t SmallestFileBytes(std::int32_t cols, std::int32_t rows, std::int64_t pictureTiles);

// Empty when that smallest file fits the 32-bit offsets, else the reason naming the level.
std::string CheckFitsInFile(int level, std::int32_t cols, std::int32_t rows, std::int64_t pictureTiles,
                            std::int64_t maxFileBytes = kMaxFileBytes);

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::Ok;
    std::string error;  // empty on success, else the reason
    std::uint64_t fileBytes = 0;
    double squaredError = 0;   // over all tiles, for PSNR
    double worstTilePsnr = 0;  // the lowest PSNR of any tile with a picture
    std::int64_t tilesWritten = 0, pictureTiles = 0;
    // Whether the failed write had begun a file (since removed), so that its tiles count; a
    // refusal before the first tile begins none.
    bool fileBegun = false;
};

// Where a level file's bytes go while it is written: a safe local file (output_file.h) unless
// the caller makes another, such as GDAL's virtual files. Destroying an output that was not
// committed leaves nothing at its path.
class LevelOutput {
public:
    virtual ~LevelOutput() = default;
    // Each false when the store refuses; Reason() then says why.
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    virtual bool Seek(std::int64_t offset) = 0;
    // Completes the file at its path.
    virtual bool Commit() = 0;
    virtual std::string Reason() const = 0;
};

// Makes the output for a path; nullptr, and the outcome and reason in `error`, when it cannot.
using LevelOutputMaker =
    std::function<std::unique_ptr<LevelOutput>(const std::filesystem::path& path, WriteError& error)>;

struct WriteOptions {
    QuantiseOptions quantise;
    unsigned jobs = 0;  // encoding threads; 0: one per core
    // How many tiles may get a picture, for the size check before the first tile; the
    // others must come out without picture. Unset: every tile.
    std::optional<std::int64_t> pictureTiles;
    // Called on the writing thread after each record; answering false stops the write, and
    // nothing is left at the path.
    std::function<bool(std::int64_t done, std::int64_t total)> progress;
    // The most the file may take: what its 32-bit offsets reach (lower only in tests).
    std::int64_t maxFileBytes = kMaxFileBytes;
    // Where the bytes go; unset: a safe local file.
    LevelOutputMaker output;
};

// One map level file while it is written: the header and a blank table at once, then the
// records as they come, the table at the end. Nothing is left at the path unless committed.
class LevelFileWriter {
public:
    // Checks the header and that the level fits at its smallest (`pictureTiles` of its tiles
    // with a picture), then creates the file (through `output` when given); Failed() tells
    // whether that went wrong.
    LevelFileWriter(const std::filesystem::path& path, const MapLevelHeader& header, std::int64_t pictureTiles,
                    std::int64_t maxFileBytes = kMaxFileBytes, const LevelOutputMaker& output = {});
    LevelFileWriter(const LevelFileWriter&) = delete;
    LevelFileWriter& operator=(const LevelFileWriter&) = delete;

    bool Failed() const { return result_.outcome != WriteOutcome::Ok; }
    // What was written so far, or why the write failed.
    const WriteResult& Result() const { return result_; }
    std::int64_t Tiles() const { return tiles_; }

    // Writes the record of tile `index` (row by row); false once the file would pass its size
    // limit or the disk refuses, with the reason in Result().
    bool Append(std::int64_t index, const EncodedTile& tile);
    // Stops the write for a reason from outside: nothing stays at the path.
    void Fail(WriteOutcome failure, std::string error);
    // Fills the table and puts the file in place; false and the reason when that fails.
    bool Commit();

private:
    // Fails with the reason the output gave.
    void FailWriting();

    std::filesystem::path path_;
    MapLevelHeader header_;
    std::int64_t tiles_ = 0, maxFileBytes_ = kMaxFileBytes, offset_ = 0;
    std::vector<std::uint8_t> table_;
    std::unique_ptr<LevelOutput> file_;
    bool begun_ = false;  // the file was created, so a failure has tiles to count
    WriteResult result_;
};

// Checks the header, encodes every tile and writes the file. On failure nothing is left at
// `path` (an existing file there stays as it was).
WriteResult WriteMapLevelFile(const std::filesystem::path& path, const MapLevelHeader& header, const TileSource& source,
                              const QuantiseOptions& options = {});

// The same for a source that may leave tiles without picture, with the threads, the size
// check before the first tile and progress of `options`. Records reach the file in tile
// order as they are made; a level that cannot fit even at the smallest records is refused
// before any tile, and a write that passes the limit stops at that record. Either way
// nothing is left at `path`.
WriteResult WriteMapLevel(const std::filesystem::path& path, const MapLevelHeader& header,
                          const CoveredTileSource& source, const WriteOptions& options);

}  // namespace mapwriter
