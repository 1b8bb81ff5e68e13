/*
 * Turns a request's method and target into a typed route, or into the status that refuses it.
 * ParseRoute checks the method, cuts off the query, splits the path at its slashes and
 * percent-decodes each piece, then PathRoute matches the decoded list by its length and leading
 * words and leaves map targets to MapRoute. Splitting has to come before decoding, so that an
 * escaped slash cannot make a new segment. Nothing is looked up here: a route says that the
 * request is well formed, not that the map or tile exists.
 */
#include "tools/tileserver/route.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace tileserver {
namespace {

// Indexed by the value of PageFile in both directions, so the order here must follow the
// enumerators.
constexpr std::array<std::string_view, 3> kPageFileNames = {"index.js", "map.js", "style.css"};
// Same order as LeafletFile. The image entries contain a slash and so arrive as two path segments,
// which PathRoute joins again before comparing.
constexpr std::array<std::string_view, 7> kLeafletFileNames = {"leaflet.js",
                                                               "leaflet.css",
                                                               "images/layers.png",
                                                               "images/layers-2x.png",
                                                               "images/marker-icon.png",
                                                               "images/marker-icon-2x.png",
                                                               "images/marker-shadow.png"};

// The longest route, a native tile, has six segments; a ninth is refused with 400, which bounds
// the vector whatever the target's length.
constexpr std::size_t kMaxSegments = 8;
constexpr std::int64_t kMaxLevel = 255;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One path segment percent-decoded; nullopt for a bad escape or a byte no name may hold.
std::optional<std::string> DecodeSegment(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Unsigned, because a plain char may be signed: bytes from 0x80 up, as in UTF-8 names,
        // would then be negative and fail the control byte test below.
        unsigned char byte = static_cast<unsigned char>(raw[i]);
        if (byte == '%') {
            // Both hex digits must lie inside the segment: "%4" has size 2 and is refused, "%41"
            // has size 3 and passes.
            if (i + 2 >= raw.size()) return std::nullopt;
            const int high = HexValue(raw[i + 1]), low = HexValue(raw[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            byte = static_cast<unsigned char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so literal and escaped forms meet the same rule: "%2F" gives 2 *
        // 16 + 15 = 47, a slash, and is refused. The decoded byte is not scanned again, so "%2541"
        // ends as the text "%41".
        if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') return std::nullopt;
        out.push_back(static_cast<char>(byte));
    }
    // Compared on the decoded text, which also catches "%2e%2E".
    if (out == "." || out == "..") return std::nullopt;
    return out;
}

// A whole number of plain decimal digits no greater than `max`.
std::optional<std::int64_t> Number(std::string_view text, std::int64_t max) {
    // Ten digits are enough for INT32_MAX and cannot overflow the 64-bit sum below. Leading zeros
    // count towards the ten but are accepted, so "007" is 7.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

// A decimal number within [-limit, limit]. The character test keeps out the words "inf" and "nan",
// which from_chars would read.
std::optional<double> Degrees(std::string_view text, double limit) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
    // from_chars takes a leading minus but no leading plus.
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping before the end means trailing text, as in "12.5-3", where only 12.5 is read.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || std::fabs(value) > limit)
        return std::nullopt;
    return value;
}

// The text before `suffix`, when the segment ends with it and has more.
std::optional<std::string_view> Stem(std::string_view segment, std::string_view suffix) {
    if (segment.size() <= suffix.size() || !segment.ends_with(suffix)) return std::nullopt;
    return segment.substr(0, segment.size() - suffix.size());
}

bool ValidName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxNameBytes && name.front() != '.';
}

constexpr int kOk = 200, kBadRequest = 400, kNotFound = 404, kMethodNotAllowed = 405;

// The route counts only when status is kOk; Bad and Missing put an IndexPage there merely to fill
// the variant.
struct PathResult {
    int status = kOk;
    Route route;
};

PathResult Bad() {
    return {kBadRequest, IndexPage{}};
}
PathResult Missing() {
    return {kNotFound, IndexPage{}};
}

// The routes under /maps/{name}/.
PathResult MapRoute(std::string name, const std::vector<std::string>& rest) {
    // "/maps/x" leaves nothing after the name and redirects, while "/maps/x/" leaves one empty
    // segment and gets the page.
    if (rest.empty()) return {kOk, MapRedirect{std::move(name)}};
    if (rest.size() == 1) {
        const std::string& file = rest[0];
        if (file.empty()) return {kOk, MapPage{std::move(name)}};
        if (file == "map.json") return {kOk, MapInfo{std::move(name)}};
        if (file == "thumbnail.png") return {kOk, Thumbnail{std::move(name)}};
        if (file == "tilejson.json") return {kOk, TileJson{std::move(name)}};
        return Missing();
    }
    if (rest.size() == 3) {
        // The zoom is read first because it sets the limit for the other two: zoom 3 has 8 tiles
        // across, so x and y run from 0 to 7. At zoom 30 the largest is 2^30 - 1, which fits the
        // 32-bit fields.
        const auto z = Number(rest[0], kMaxZoom);
        const auto yText = Stem(rest[2], ".png");
        if (!z || !yText) return Bad();
        const std::int64_t count = std::int64_t(1) << *z;
        const auto x = Number(rest[1], count - 1), y = Number(*yText, count - 1);
        if (!x || !y) return Bad();
        return {kOk, XyzTile{std::move(name), int(*z), std::int32_t(*x), std::int32_t(*y)}};
    }
    if (rest.size() == 4 && rest[0] == "native") {
        const auto level = Number(rest[1], kMaxLevel);
        const auto rowText = Stem(rest[3], ".png");
        if (!level || !rowText) return Bad();
        // Only the range of the type is checked, since the level's real grid is not known here.
        const auto col = Number(rest[2], INT32_MAX), row = Number(*rowText, INT32_MAX);
        if (!col || !row) return Bad();
        return {kOk, NativeTile{std::move(name), int(*level), std::int32_t(*col), std::int32_t(*row)}};
    }
    return Missing();
}

PathResult PathRoute(const std::vector<std::string>& s) {
    const std::size_t n = s.size();
    // The target "/" splits into a single empty segment.
    if (n == 1 && s[0].empty()) return {kOk, IndexPage{}};
    if (n == 1 && s[0] == "maps.json") return {kOk, MapList{}};
    if (n >= 2 && s[0] == "maps") {
        if (!ValidName(s[1])) return Bad();
        return MapRoute(s[1], std::vector<std::string>(s.begin() + 2, s.end()));
    }
    if (n == 3 && s[0] == "wmts" && s[1] == "1.0.0" && s[2] == "WMTSCapabilities.xml") return {kOk, Capabilities{}};
    if (n == 2 && s[0] == "static") {
        for (std::size_t i = 0; i < kPageFileNames.size(); ++i)
            if (s[1] == kPageFileNames[i]) return {kOk, PageAsset{PageFile(i)}};
        return Missing();
    }
    if ((n == 2 || n == 3) && s[0] == "leaflet") {
        const std::string file = n == 2 ? s[1] : s[1] + "/" + s[2];
        for (std::size_t i = 0; i < kLeafletFileNames.size(); ++i)
            if (file == kLeafletFileNames[i]) return {kOk, LeafletAsset{LeafletFile(i)}};
        return Missing();
    }
    if (n == 3 && s[0] == "text") {
        const auto lonText = Stem(s[2], ".json");
        const auto lat = Degrees(s[1], 90.0);
        const auto lon = lonText ? Degrees(*lonText, 180.0) : std::nullopt;
        if (!lat || !lon) return Bad();
        return {kOk, CoordinateText{*lat, *lon}};
    }
    return Missing();
}

}  // namespace

ParsedRoute ParseRoute(std::string_view method, std::string_view target) {
    ParsedRoute parsed;
    if (method == "GET")
        parsed.method = Method::Get;
    else if (method == "HEAD")
        parsed.method = Method::Head;
    else
        return {kMethodNotAllowed, Method::Get, IndexPage{}};

    // Refuses the other request forms too, such as "*" or a full URL.
    if (target.empty() || target.front() != '/') return {kBadRequest, parsed.method, IndexPage{}};
    // The query goes before the test for "#", so a "#" inside the query does no harm to the
    // request. An escaped "%3F" is no query mark and stays in its segment.
    if (const std::size_t query = target.find('?'); query != std::string_view::npos) target = target.substr(0, query);
    if (target.find('#') != std::string_view::npos) return {kBadRequest, parsed.method, IndexPage{}};

    // Split after the leading slash; an empty segment is allowed only last ("/maps/x/").
    std::vector<std::string> segments;
    std::string_view rest = target.substr(1);
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view raw = rest.substr(0, slash);
        const bool last = slash == std::string_view::npos;
        if (raw.empty() && !last) return {kBadRequest, parsed.method, IndexPage{}};
        const auto segment = DecodeSegment(raw);
        if (!segment || segments.size() == kMaxSegments) return {kBadRequest, parsed.method, IndexPage{}};
        segments.push_back(*segment);
        if (last) break;
        rest.remove_prefix(slash + 1);
    }
    const PathResult result = PathRoute(segments);
    return {result.status, parsed.method, result.route};
}

std::string_view PageFileName(PageFile file) {
    return kPageFileNames[std::size_t(file)];
}
std::string_view LeafletFileName(LeafletFile file) {
    return kLeafletFileNames[std::size_t(file)];
}

}  // namespace tileserver
