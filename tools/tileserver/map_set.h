#pragma once
// The maps a server was started with: level files grouped by base name (world01.dat ..
// world04.dat form the map "world"), each level reopened when its file is replaced on disk.
// Names are fixed at start; requests look maps up by name and never name a file.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mapformat/map_level_file.h"
#include "tools/tileserver/tile_render.h"

namespace tileserver {

// What tells one file's bytes from another's at one path: a replaced file (renamed into place)
// has another inode, a rewritten one another size or modification time.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0, modifiedNs = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// An open level file and the identity of exactly the file it reads.
struct OpenLevel {
    mapformat::MapLevelFile file;
    FileIdentity identity;
};

// One level of a map, by path. Current() answers with the file now at the path, reopening it
// when its identity changed; tiles read through the answer are all of one file.
class LevelFile {
public:
    LevelFile(std::string path, int level, const mapformat::MapLevelHeader& header);

    enum class State : std::uint8_t {
        Ok,
        Gone,        // no file at the path any more
        Unreadable,  // there, but it does not open as a map level file
        Changed,     // a map level file of other bounds or grid than at start
    };
    struct Current {
        State state = State::Ok;
        std::shared_ptr<const OpenLevel> open;  // set when Ok
        std::string reason;                     // otherwise, for the log
    };
    Current Open() const;

    const std::string& Path() const { return path_; }
    int Level() const { return level_; }
    const mapformat::MapLevelHeader& Header() const { return header_; }

private:
    std::string path_;
    int level_ = 0;
    mapformat::MapLevelHeader header_;  // as at start
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const OpenLevel> open_;
};

struct Map {
    std::string name;                                // the base name of its files
    std::string title;                               // UTF-8, from the finest level's header
    std::vector<std::unique_ptr<LevelFile>> levels;  // by rising level
    std::vector<LevelPlacement> placements;          // one per level
    int maxZoom = -1;  // the finest XYZ zoom it serves; -1 when its grid is finer than any
    int minZoom = -1;  // the coarsest one it draws every tile of
    // The bounds, as stored.
    std::int32_t top = 0, bottom = 0, left = 0, right = 0;
};

struct MapSet {
    std::vector<Map> maps;  // by name
    const Map* Find(std::string_view name) const;
};

// The identity of the file behind an open descriptor, or of a path.
FileIdentity IdentityOf(const struct ::stat& info);

// Opens a map level file for reading along with the identity of what was opened.
mapformat::MapOutcome OpenLevelFile(const std::string& path, OpenLevel& open);

// The map name and level of a file name: "world04.dat" is level 4 of "world"; a name without
// two level digits before its extension is a map of its own, its level from its header.
struct NameAndLevel {
    std::string name;
    std::optional<int> level;
};
NameAndLevel MapNameOf(const std::string& path);

// Reads the files and folders given (folders' *.dat files, and their subfolders' when
// `recursive`; a file brings its sibling levels along). Nullopt with one line in `error` when a
// path cannot be read, or two maps share a name; files that are no maps are left out with a
// line in `notes`.
std::optional<MapSet> FindMaps(const std::vector<std::string>& paths, bool recursive, std::string& error,
                               std::vector<std::string>& notes);

}  // namespace tileserver
