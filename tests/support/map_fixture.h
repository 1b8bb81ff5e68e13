#pragma once
// A small writer of map level files for tests: header, offset table and tile records built
// from given palettes and codes, independent of the production writer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

// Packs 6-bit codes four to three bytes, lowest bits first (1, 2, 3, 4 -> 81 30 10).
Bytes PackCodes(std::span<const std::uint8_t> codes);

// Codes that fill a whole tile with palette entry `literal`: one literal, then runs.
std::vector<std::uint8_t> UniformTileCodes(std::uint8_t literal);

struct TileRecord {
    std::string magic = "BQM";                              // the first three bytes
    std::int32_t top = 0, bottom = 0, left = 0, right = 0;  // micro-degrees
    std::vector<std::uint16_t> palette;
    std::optional<std::uint16_t> colourCount;  // written instead of palette.size() when set
    std::vector<std::uint8_t> codes;           // packed after the palette
};

// The record bytes: 26-byte header, palette, packed codes.
Bytes MakeRecord(const TileRecord& tile);

struct MapFile {
    std::string magic = "QMFT";
    std::int32_t cols = 1, rows = 1;
    std::int32_t top = 0, bottom = 0, left = 0, right = 0;  // micro-degrees
    std::uint8_t level = 0;
    std::string title;                                 // written NUL-terminated, cut to 99 bytes
    std::vector<Bytes> records;                        // laid out after the table, in table order
    std::optional<std::vector<std::int32_t>> offsets;  // written instead of the computed table
};

// Where each record lands after the header and a table of cols x rows entries, in order:
// the table MakeMapFile computes, and a base for tables that point at records out of order.
std::vector<std::int32_t> RecordOffsets(const MapFile& map);

// Header, table and records. Missing records get offset 0 unless offsets are given.
Bytes MakeMapFile(const MapFile& map);

// Writes bytes to a fresh file in a per-process temporary folder and returns its path.
std::filesystem::path WriteTempFile(const Bytes& bytes, const std::string& name);

// A fresh, empty folder of that name inside TempDir().
std::filesystem::path FreshTempFolder(const std::string& name);

// The names of the entries of a folder, sorted.
std::vector<std::string> FolderListing(const std::filesystem::path& folder);

// The per-process temporary folder (created on first use, removed at exit).
std::filesystem::path TempDir();

}  // namespace fixture
