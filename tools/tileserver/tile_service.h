#pragma once
// What the tile server answers: pages, map data, TileJSON, WMTS capabilities and tiles, from
// a route (route.h) and the maps given at start. Tiles are made on demand and kept in a
// bounded cache under their file's identity; a level file replaced on disk is reopened at the
// next request that reads it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tools/tileserver/http_server.h"
#include "tools/tileserver/map_set.h"
#include "tools/tileserver/route.h"
#include "tools/tileserver/tile_cache.h"

namespace tileserver {

constexpr std::size_t kDefaultCacheMegabytes = 64;
constexpr int kThumbnailSize = 128;
constexpr const char* kLeafletFolder = "/usr/share/javascript/leaflet";

struct ServiceOptions {
    std::size_t cacheBytes = kDefaultCacheMegabytes << 20;
    std::string leafletFolder = kLeafletFolder;
    std::string baseUrl;  // "http://ADDRESS:PORT", for when a request names no usable Host
    // Problems with files while serving (a level that vanished), one line each.
    std::function<void(const std::string&)> errorLog;
};

class TileService {
public:
    TileService(MapSet maps, ServiceOptions options);

    // The answer to a request whose Host the server has already accepted.
    HttpResponse Handle(const HttpRequest& request);

    const MapSet& Maps() const { return maps_; }
    // Leaflet's files that could not be read at start (the map pages need them).
    const std::vector<std::string>& MissingLeafletFiles() const { return missingLeaflet_; }

private:
    HttpResponse Tile(const Map& map, std::uint32_t mapIndex, TileKind kind, int zoom, std::int32_t x, std::int32_t y);
    HttpResponse ThumbnailPng(const Map& map, std::uint32_t mapIndex);
    HttpResponse CapabilitiesXml(const std::string& base) const;
    HttpResponse TileJsonBody(const Map& map, const std::string& base) const;
    std::string BaseUrl(std::string_view host) const;
    void LogError(const std::string& line) const;
    // The answer for a level file that cannot be served now: gone (404) or unreadable (503),
    // with a log line.
    HttpResponse Unservable(const LevelFile::Current& current) const;

    MapSet maps_;
    ServiceOptions options_;
    TileCache cache_;
    std::string mapList_;                                              // /maps.json
    std::vector<std::string> mapInfo_;                                 // map.json per map
    std::map<std::string, std::shared_ptr<const std::string>> pages_;  // by resource name
    std::vector<std::shared_ptr<const std::string>> leaflet_;          // by LeafletFile
    std::vector<std::string> missingLeaflet_;
};

// Whether an If-None-Match header value names the ETag (weak comparison, or "*").
bool EtagMatches(std::string_view ifNoneMatch, std::string_view etag);

// A time as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::int64_t secondsSinceEpoch);

}  // namespace tileserver
