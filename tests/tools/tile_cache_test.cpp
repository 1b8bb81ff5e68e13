// The finished-tile cache: bounded in bytes, least recently used dropped first, and a key
// that changes with the file's identity, so a replaced file is never answered from the old one.
#include "tools/tileserver/tile_cache.h"

#include <gtest/gtest.h>

namespace {

using namespace tileserver;

std::shared_ptr<const CachedTile> Tile(std::size_t bytes, char fill) {
    auto tile = std::make_shared<CachedTile>();
    tile->body.assign(bytes, fill);
    tile->etag = "\"e\"";
    return tile;
}

TileKey Key(std::int32_t x, std::int64_t modified = 1) {
    TileKey key;
    key.x = x;
    key.identity = {1, 2, 3, modified};
    return key;
}

TEST(TileCache, StaysWithinItsBytesAndDropsTheLeastRecentlyUsed) {
    // 16 shards of 64 KiB; tiles of 20 KB spread over them by key.
    TileCache cache(16 * 64 * 1024);
    for (int x = 0; x < 400; ++x) cache.Insert(Key(x), Tile(20000, 'a'));
    EXPECT_LE(cache.Bytes(), 16u * 64 * 1024);
    EXPECT_GT(cache.Bytes(), 8u * 64 * 1024) << "the cache is used, not emptied";

    // The last ones inserted are there, the first ones gone.
    EXPECT_NE(cache.Find(Key(399)), nullptr);
    EXPECT_EQ(cache.Find(Key(0)), nullptr);
}

TEST(TileCache, RecentlyReadTilesOutliveNewerOnes) {
    TileCache cache(16 * 50000);  // about two 20 KB tiles a shard
    cache.Insert(Key(7), Tile(20000, 'k'));
    for (int x = 100; x < 600; ++x) {
        ASSERT_NE(cache.Find(Key(7)), nullptr) << "read before every insert, so kept: " << x;
        cache.Insert(Key(x), Tile(20000, 'a'));
    }
}

TEST(TileCache, TheFilesIdentityIsPartOfTheKey) {
    TileCache cache(1 << 20);
    cache.Insert(Key(5, 100), Tile(10, 'o'));
    EXPECT_EQ(cache.Find(Key(5, 200)), nullptr) << "a newer modification time is another tile";
    ASSERT_NE(cache.Find(Key(5, 100)), nullptr);
    EXPECT_NE(TileEtag(Key(5, 100)), TileEtag(Key(5, 200)));
    EXPECT_NE(TileEtag(Key(5, 100)), TileEtag(Key(6, 100)));
}

TEST(TileCache, SizeZeroKeepsNothing) {
    TileCache cache(0);
    cache.Insert(Key(1), Tile(10, 'x'));
    EXPECT_EQ(cache.Find(Key(1)), nullptr);
}

}  // namespace
