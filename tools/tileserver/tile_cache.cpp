/*
 * Keeps finished tiles in shards, each with its own mutex, a list in order of use and an index of
 * iterators into that list. One digest of the key picks the shard, hashes within it and forms the
 * ETag. Find moves a hit to the front of its list; Insert adds at the front and drops from the
 * back until the shard is within its equal share of the capacity.
 */
#include "tools/tileserver/tile_cache.h"

#include <cstdio>

namespace tileserver {
namespace {

// FNV-1a over the key's fields, 64 bits.
std::uint64_t Digest(const TileKey& key) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 0x100000001b3ull;
        }
    };
    // TileEtag prints this digest, so a key field left out here would let different tiles share an
    // ETag.
    mix(key.map), mix(std::uint64_t(key.kind)), mix(key.zoom);
    mix(std::uint32_t(key.x)), mix(std::uint32_t(key.y));
    mix(key.identity.device), mix(key.identity.inode);
    mix(std::uint64_t(key.identity.size)), mix(std::uint64_t(key.identity.modifiedNs));
    return h;
}

// What an entry holds besides its body: key, list and table nodes, the ETag.
constexpr std::size_t kEntryOverhead = 256;

}  // namespace

std::size_t TileCache::KeyHash::operator()(const TileKey& key) const {
    return std::size_t(Digest(key));
}

TileCache::TileCache(std::size_t capacityBytes) : shardCapacity_(capacityBytes / kShards), shards_(kShards) {}

TileCache::Shard& TileCache::ShardOf(const TileKey& key) {
    // Uses the upper half of the digest, leaving the low bits to vary within a shard for the
    // index's buckets.
    return shards_[(Digest(key) >> 32) % kShards];
}

std::size_t TileCache::Cost(const CachedTile& tile) {
    return tile.body.size() + tile.etag.size() + kEntryOverhead;
}

std::shared_ptr<const CachedTile> TileCache::Find(const TileKey& key) {
    if (shardCapacity_ == 0) return nullptr;
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    const auto it = shard.index.find(key);
    if (it == shard.index.end()) return nullptr;
    // splice relinks the node without moving it, so the iterator held in the index stays valid.
    shard.order.splice(shard.order.begin(), shard.order, it->second);
    return it->second->second;
}

void TileCache::Insert(const TileKey& key, std::shared_ptr<const CachedTile> tile) {
    const std::size_t cost = Cost(*tile);
    // A tile larger than the share would push out the whole shard and then itself.
    if (cost > shardCapacity_) return;
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    // An entry under the same key is taken out first, so its bytes are not counted twice.
    if (const auto it = shard.index.find(key); it != shard.index.end()) {
        shard.bytes -= Cost(*it->second->second);
        shard.order.erase(it->second);
        shard.index.erase(it);
    }
    shard.order.emplace_front(key, std::move(tile));
    shard.index.emplace(key, shard.order.begin());
    shard.bytes += cost;
    // Ends before reaching the new entry, whose cost alone fits. The index is erased before
    // pop_back because `last` refers into the list node.
    while (shard.bytes > shardCapacity_) {
        const auto& last = shard.order.back();
        shard.bytes -= Cost(*last.second);
        shard.index.erase(last.first);
        shard.order.pop_back();
    }
}

std::size_t TileCache::Bytes() const {
    std::size_t total = 0;
    for (const Shard& shard : shards_) {
        // Locked one shard at a time, so under concurrent inserts the total is no snapshot of a
        // single moment.
        std::lock_guard lock(shard.mutex);
        total += shard.bytes;
    }
    return total;
}

std::string TileEtag(const TileKey& key) {
    char text[24];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(Digest(key)));
    return text;
}

}  // namespace tileserver
