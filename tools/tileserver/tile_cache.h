#pragma once
// Finished tiles (PNG bytes and their ETag) by address and file identity, bounded in bytes and
// dropped least recently used first. The identity in the key means a replaced file can never
// be answered from its predecessor's tiles; those age out. Safe to use from several threads.
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/tileserver/map_set.h"

namespace tileserver {

enum class TileKind : std::uint8_t { Xyz, Native, Thumbnail };

struct TileKey {
    std::uint32_t map = 0;  // index in the map set
    TileKind kind = TileKind::Xyz;
    std::uint32_t zoom = 0;  // the zoom, or the native level
    std::int32_t x = 0, y = 0;
    FileIdentity identity;  // of the level file the tile was made from
    friend bool operator==(const TileKey&, const TileKey&) = default;
};

struct CachedTile {
    std::string body;
    std::string etag;          // quoted, strong
    std::string lastModified;  // the file's modification time as an HTTP date
};

class TileCache {
public:
    explicit TileCache(std::size_t capacityBytes);

    std::shared_ptr<const CachedTile> Find(const TileKey& key);
    void Insert(const TileKey& key, std::shared_ptr<const CachedTile> tile);
    std::size_t Bytes() const;

private:
    static constexpr std::size_t kShards = 16;  // requests on different tiles rarely wait
    struct KeyHash {
        std::size_t operator()(const TileKey& key) const;
    };
    struct Shard {
        using Entry = std::pair<TileKey, std::shared_ptr<const CachedTile>>;
        mutable std::mutex mutex;
        std::list<Entry> order;  // most recently used first
        std::unordered_map<TileKey, std::list<Entry>::iterator, KeyHash> index;
        std::size_t bytes = 0;
    };
    Shard& ShardOf(const TileKey& key);
    static std::size_t Cost(const CachedTile& tile);

    std::size_t shardCapacity_;
    std::vector<Shard> shards_;
};

// The tile's strong ETag: a digest of its key.
std::string TileEtag(const TileKey& key);

}  // namespace tileserver
