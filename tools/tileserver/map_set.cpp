/*
 * Finds the map level files under the given paths, groups them into maps, and later hands out a
 * level's file as it is on disk. FindMaps runs first: it collects candidate files, reads their
 * headers, groups them by folder and name and returns the maps in the name order that Find's
 * binary search needs. From then on LevelFile::Open gives a shared open file, reopened when its
 * identity has changed and refused when its bounds or grid differ from those found at start.
 */
#include "tools/tileserver/map_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "mapformat/level_name.h"
#include "tools/tileserver/web_text.h"

namespace tileserver {
namespace {

namespace fs = std::filesystem;
using mapformat::MapOutcome;

// A level file read through its own descriptor, so that what is read and the identity taken
// with fstat are of the same file even while another is renamed into place.
class DescriptorSource final : public mapformat::ByteSource {
public:
    // Takes over fd and closes it in the destructor, so a copy would close it twice.
    DescriptorSource(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    DescriptorSource(const DescriptorSource&) = delete;
    DescriptorSource& operator=(const DescriptorSource&) = delete;
    ~DescriptorSource() override { ::close(fd_); }
    std::int64_t Size() const override { return size_; }
    // Returns the bytes read, fewer than asked at the end of the file or on an error. One pread
    // may deliver less: of 100 bytes, a first read of 60 is followed by one for 40 at offset + 60.
    // pread moves no shared file position, so threads can read one file together.
    std::size_t ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const override {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, offset + done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += std::size_t(got);
        }
        return done;
    }

private:
    int fd_;
    std::int64_t size_;
};

bool SameGrid(const mapformat::MapLevelHeader& a, const mapformat::MapLevelHeader& b) {
    return a.TileCols == b.TileCols && a.TileRows == b.TileRows && mapformat::SameBounds(a, b);
}

// Filled by position, so the order here must match TMapGeometry's fields.
TMapGeometry GeometryOf(const mapformat::MapLevelHeader& h) {
    return {h.Top, h.Bottom, h.Left, h.Right, h.TileCols, h.TileRows};
}

std::string ErrnoText() {
    return std::strerror(errno);
}

}  // namespace

// Device and inode tell a file renamed into place from the old one; size and time show a rewrite
// in place. The time is in nanoseconds: 2 s and 5 ns give 2000000005.
FileIdentity IdentityOf(const struct ::stat& info) {
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size),
            std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// A directory can be opened for reading too, hence the test for a regular file. The failing branch
// closes fd itself; in the last line the source takes it over.
MapOutcome OpenLevelFile(const std::string& path, OpenLevel& open) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return MapOutcome::CannotOpen;
    struct ::stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return MapOutcome::CannotOpen;
    }
    open.identity = IdentityOf(info);
    return open.file.Open(std::make_unique<DescriptorSource>(fd, std::int64_t(info.st_size)));
}

LevelFile::LevelFile(std::string path, int level, const mapformat::MapLevelHeader& header)
    : path_(std::move(path)), level_(level), header_(header) {}

// The lock covers comparison and reopening, so callers that meet a new file together open it once.
// A caller still reading the former file keeps it through its shared pointer. On failure open_
// stays as it was, and the next call tries again.
LevelFile::Current LevelFile::Open() const {
    struct ::stat info {};
    if (::stat(path_.c_str(), &info) != 0)
        return {errno == ENOENT ? State::Gone : State::Unreadable, nullptr, path_ + ": " + ErrnoText()};
    const FileIdentity now = IdentityOf(info);
    std::lock_guard lock(mutex_);
    if (open_ && open_->identity == now) return {State::Ok, open_, {}};
    auto fresh = std::make_shared<OpenLevel>();
    const MapOutcome outcome = OpenLevelFile(path_, *fresh);
    if (outcome != MapOutcome::Ok)
        return {outcome == MapOutcome::CannotOpen && errno == ENOENT ? State::Gone : State::Unreadable, nullptr,
                path_ + ": " + mapformat::OutcomeText(outcome)};
    if (!SameGrid(fresh->file.Header(), header_))
        return {State::Changed, nullptr, path_ + ": no longer of the map's bounds and grid it had at start"};
    open_ = std::move(fresh);
    return {State::Ok, open_, {}};
}

// Null for an unknown name. The pointer is into `maps` and lasts until that vector changes.
const Map* MapSet::Find(std::string_view name) const {
    const auto it =
        std::lower_bound(maps.begin(), maps.end(), name, [](const Map& m, std::string_view n) { return m.name < n; });
    return it != maps.end() && it->name == name ? &*it : nullptr;
}

NameAndLevel MapNameOf(const std::string& path) {
    const std::string stem = fs::path(path).stem().string();
    const std::optional<int> level = mapformat::LevelDigits(path);
    // With level digits 07, "alps07" gives the name "alps". A stem of just two characters is kept
    // whole, as the name would otherwise be empty.
    if (level && stem.size() > 2) return {stem.substr(0, stem.size() - 2), level};
    return {stem, std::nullopt};
}

std::optional<MapSet> FindMaps(const std::vector<std::string>& paths, bool recursive, std::string& error,
                               std::vector<std::string>& notes) {
    // Every candidate file once, with whether a user named it (then it must open).
    std::map<std::string, bool> files;
    const auto addFile = [&](const fs::path& file, bool named) {
        std::error_code ec;
        const fs::path canonical = fs::weakly_canonical(file, ec);
        // |= keeps a flag once set: a file both named and found in a folder stays named, whichever
        // comes first.
        files[(ec ? file : canonical).string()] |= named;
    };
    for (const std::string& path : paths) {
        struct ::stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            error = path + ": " + ErrnoText();
            return std::nullopt;
        }
        if (S_ISDIR(info.st_mode)) {
            std::error_code ec;
            const auto visit = [&](const fs::directory_entry& entry) {
                if (entry.path().extension() == ".dat" && entry.is_regular_file(ec)) addFile(entry.path(), false);
            };
            if (recursive) {
                // The error_code forms end the loop instead of throwing; a folder that cannot be
                // listed to its end fails the whole call.
                for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) visit(*it);
            } else {
                for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) visit(*it);
            }
            if (ec) {
                error = path + ": " + ec.message();
                return std::nullopt;
            }
        } else {
            addFile(path, true);
            // Siblings count as found, not named, so an unreadable one is left out with a note.
            for (const std::string& sibling : mapformat::SiblingLevelPaths(path))
                if (::access(sibling.c_str(), F_OK) == 0) addFile(sibling, false);
        }
    }

    // Group by folder and name.
    struct Level {
        std::string path;
        int level;
        mapformat::MapLevelHeader header;
    };
    std::map<std::pair<std::string, std::string>, std::vector<Level>> groups;
    for (const auto& [file, named] : files) {
        OpenLevel open;
        const MapOutcome outcome = OpenLevelFile(file, open);
        if (outcome != MapOutcome::Ok) {
            if (named) {
                error = file + ": " + mapformat::OutcomeText(outcome);
                return std::nullopt;
            }
            notes.push_back("left out " + file + ": " + mapformat::OutcomeText(outcome));
            continue;
        }
        const NameAndLevel nl = MapNameOf(file);
        const mapformat::MapLevelHeader& h = open.file.Header();
        // Digits in the file name win over the level in the header.
        groups[{fs::path(file).parent_path().string(), nl.name}].push_back({file, nl.level.value_or(h.Level), h});
    }

    MapSet set;
    std::map<std::string, std::string> firstPathOfName;
    for (auto& [key, levels] : groups) {
        std::sort(levels.begin(), levels.end(), [](const Level& a, const Level& b) { return a.level < b.level; });
        Map map;
        map.name = key.second;
        const mapformat::MapLevelHeader& first = levels.back().header;  // the finest
        std::set<int> seen;
        for (const Level& level : levels) {
            // Bounds are tested first, so a file with other bounds does not use up its level
            // number. Two files can claim one level: "alps07.dat" and an "alps.dat" whose header
            // says 7.
            if (!mapformat::SameBounds(level.header, first) || !seen.insert(level.level).second) {
                notes.push_back("left out " + level.path + ": not a level of the map '" + map.name +
                                "' (other bounds, or a level it already has)");
                continue;
            }
            try {
                // This can throw, so it comes before `levels` grows: placements[i] then belongs to
                // levels[i].
                map.placements.push_back(PlaceLevel(GeometryOf(level.header)));
            } catch (const FloatingPointError& e) {
                notes.push_back("left out " + level.path + ": its bounds cannot be placed: " + e.what());
                continue;
            }
            map.levels.push_back(std::make_unique<LevelFile>(level.path, level.level, level.header));
        }
        if (map.levels.empty()) continue;
        // Groups are kept apart by folder, but Find goes by name alone, so one name in two folders
        // is an error.
        if (const auto [it, fresh] = firstPathOfName.emplace(map.name, map.levels.front()->Path()); !fresh) {
            error = "two maps are named '" + map.name + "': " + it->second + " and " + map.levels.front()->Path();
            return std::nullopt;
        }
        map.title = Utf8FromWindows1252(first.Title);
        map.top = first.TopMicro, map.bottom = first.BottomMicro;
        map.left = first.LeftMicro, map.right = first.RightMicro;
        map.maxZoom = MaxZoom(map.placements);
        map.minZoom = MinZoom(map.placements);
        set.maps.push_back(std::move(map));
    }
    if (set.maps.empty()) {
        error = "no map level files in the paths given";
        return std::nullopt;
    }
    // The groups came ordered by folder first, and Find needs name order.
    std::sort(set.maps.begin(), set.maps.end(), [](const Map& a, const Map& b) { return a.name < b.name; });
    return set;
}

}  // namespace tileserver
