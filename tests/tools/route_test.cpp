// The tile server's routes: every listed path to its typed route, and malformed or hostile
// targets to the status that refuses them, so that no handler ever sees them.
#include "tools/tileserver/route.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using namespace tileserver;

// A route as text, so that a table can say what each target must become.
std::string Describe(const Route& route) {
    // The visitor needs one return type for all alternatives, hence the explicit std::string.
    // There is no fallback after the last branch, so a new alternative of Route needs its own
    // branch here.
    return std::visit(
        [](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            // With if constexpr, a branch for another type is not instantiated, so each branch may
            // use members that only its own route has. R is decayed because decltype(r) is a const
            // reference and would match none of the types.
            if constexpr (std::is_same_v<R, IndexPage>) return "index";
            if constexpr (std::is_same_v<R, MapList>) return "list";
            if constexpr (std::is_same_v<R, Capabilities>) return "wmts";
            if constexpr (std::is_same_v<R, MapPage>) return "page " + r.map;
            if constexpr (std::is_same_v<R, MapRedirect>) return "redirect " + r.map;
            if constexpr (std::is_same_v<R, MapInfo>) return "info " + r.map;
            if constexpr (std::is_same_v<R, Thumbnail>) return "thumbnail " + r.map;
            if constexpr (std::is_same_v<R, TileJson>) return "tilejson " + r.map;
            // The numbers keep the order of the path, zoom/x/y, so a parser that swapped x and y
            // would show up in any case where the two differ, such as 1/0/1.
            if constexpr (std::is_same_v<R, XyzTile>)
                return "xyz " + r.map + " " + std::to_string(r.z) + "/" + std::to_string(r.x) + "/" +
                       std::to_string(r.y);
            if constexpr (std::is_same_v<R, NativeTile>)
                return "native " + r.map + " " + std::to_string(r.level) + "/" + std::to_string(r.col) + "/" +
                       std::to_string(r.row);
            if constexpr (std::is_same_v<R, PageAsset>) return "page file " + std::string(PageFileName(r.file));
            if constexpr (std::is_same_v<R, LeafletAsset>) return "leaflet " + std::string(LeafletFileName(r.file));
            // std::to_string writes six decimals, so -45.5 becomes "-45.500000" in the expected
            // text.
            if constexpr (std::is_same_v<R, CoordinateText>)
                return "text " + std::to_string(r.lat) + " " + std::to_string(r.lon);
        },
        route);
}

// ParseRoute gets only the method and the target, so no map called "world" has to exist. The
// largest accepted numbers are here: zoom 30 ends at 2^30 - 1 = 1073741823, and native columns and
// rows end at 2^31 - 1 = 2147483647.
TEST(Route, EveryListedPathBecomesItsRoute) {
    struct Case {
        const char* name;
        const char* target;
        // Names are expected decoded, so %C3%BC becomes two bytes. The literal for that name is
        // split after \xBC because a hex escape takes every hex digit that follows, and the "be"
        // of "ber" would be read as part of it.
        std::string expected;
    } cases[] = {
        {"the list page", "/", "index"},
        {"the list's data", "/maps.json", "list"},
        {"a map's page", "/maps/world/", "page world"},
        {"a map without its slash redirects", "/maps/world", "redirect world"},
        {"a map's data", "/maps/world/map.json", "info world"},
        {"a map's thumbnail", "/maps/world/thumbnail.png", "thumbnail world"},
        {"TileJSON", "/maps/world/tilejson.json", "tilejson world"},
        {"the top XYZ tile", "/maps/world/0/0/0.png", "xyz world 0/0/0"},
        {"the last tile of zoom 30", "/maps/world/30/1073741823/1073741823.png", "xyz world 30/1073741823/1073741823"},
        {"a native tile", "/maps/world/native/4/7/3.png", "native world 4/7/3"},
        {"the largest native address", "/maps/world/native/255/2147483647/2147483647.png",
         "native world 255/2147483647/2147483647"},
        {"capabilities", "/wmts/1.0.0/WMTSCapabilities.xml", "wmts"},
        {"a page script", "/static/map.js", "page file map.js"},
        {"Leaflet", "/leaflet/leaflet.js", "leaflet leaflet.js"},
        {"Leaflet's image", "/leaflet/images/layers-2x.png", "leaflet images/layers-2x.png"},
        {"a query is ignored", "/maps/world/1/0/1.png?v=3", "xyz world 1/0/1"},
        {"a percent-encoded name", "/maps/my%20map/", "page my map"},
        {"a UTF-8 name", "/maps/%C3%BCber/map.json",
         "info \xC3\xBC"
         "ber"},
        {"coordinate text", "/text/-45.5/170.25.json", "text -45.500000 170.250000"},
    };
    for (const Case& c : cases) {
        const ParsedRoute parsed = ParseRoute("GET", c.target);
        // This does not stop the loop, so one bad target still lets the rest of the table run.
        EXPECT_EQ(parsed.status, 200) << c.name;
        EXPECT_EQ(Describe(parsed.route), c.expected) << c.name;
    }
}

// Many cases sit one step past a limit: zoom 2 has columns 0 to 3, so x 4 is refused, and
// 2147483648 is 2^31. The number of eleven digits is refused although its value is only 1, so
// length counts as well as value. Encoded dots and slashes are refused too, so a name is judged by
// its decoded form.
TEST(Route, HostileOrMalformedTargetsAreRefused) {
    struct Case {
        const char* name;
        // The target is a std::string because one case holds a raw NUL. Its explicit length of 13
        // keeps the bytes after the NUL; built from a plain C string, it would end at "/maps/wor".
        std::string method, target;
        // 405 refuses the method, 400 a malformed target, and 404 a well-formed path that names
        // nothing served. The order matters where several apply: OPTIONS with "*" gives 405
        // although the target lacks a slash, and "/static/../../x" gives 400, not 404.
        int status;
    } cases[] = {
        {"POST", "POST", "/maps/world/0/0/0.png", 405},
        {"PUT", "PUT", "/", 405},
        {"DELETE", "DELETE", "/maps/world/", 405},
        {"OPTIONS", "OPTIONS", "*", 405},
        {"a lower-case get", "get", "/", 405},
        {"absolute form", "GET", "http://example.com/", 400},
        {"no leading slash", "GET", "maps/world/", 400},
        {"empty target", "GET", "", 400},
        {"dot-dot segment", "GET", "/maps/../etc/passwd", 400},
        {"encoded dot-dot", "GET", "/maps/%2e%2e/0/0/0.png", 400},
        {"upper-case encoded dot-dot", "GET", "/maps/%2E%2E/", 400},
        {"a dot segment", "GET", "/maps/./", 400},
        {"encoded slash in a name", "GET", "/maps/a%2Fb/", 400},
        {"encoded backslash", "GET", "/maps/a%5Cb/", 400},
        {"encoded NUL", "GET", "/maps/world%00/", 400},
        {"raw NUL", "GET", std::string("/maps/wor\0ld/", 13), 400},
        {"a control byte", "GET", "/maps/%0Aworld/", 400},
        {"a truncated escape", "GET", "/maps/world%2/", 400},
        {"a bad escape", "GET", "/maps/world%zz/", 400},
        {"a name starting with a dot", "GET", "/maps/.hidden/", 400},
        {"an empty segment", "GET", "/maps//0/0/0.png", 400},
        {"double slash at the start", "GET", "//maps/world/", 400},
        {"a fragment", "GET", "/maps/world/#x", 400},
        {"negative zoom", "GET", "/maps/world/-1/0/0.png", 400},
        {"negative column", "GET", "/maps/world/1/-1/0.png", 400},
        {"plus sign", "GET", "/maps/world/1/+1/0.png", 400},
        {"zoom past 30", "GET", "/maps/world/31/0/0.png", 400},
        {"x past the zoom's tiles", "GET", "/maps/world/2/4/0.png", 400},
        {"y past the zoom's tiles", "GET", "/maps/world/0/0/1.png", 400},
        {"a number past 2^31", "GET", "/maps/world/native/4/2147483648/0.png", 400},
        {"a number of eleven digits", "GET", "/maps/world/native/4/00000000001/0.png", 400},
        {"a level past 255", "GET", "/maps/world/native/256/0/0.png", 400},
        {"hex digits", "GET", "/maps/world/1/0x1/0.png", 400},
        {"another extension", "GET", "/maps/world/0/0/0.jpg", 400},
        {"no extension", "GET", "/maps/world/0/0/0", 400},
        {"too many segments", "GET", "/a/b/c/d/e/f/g/h/i", 400},
        {"latitude past 90", "GET", "/text/90.5/0.json", 400},
        {"longitude not a number", "GET", "/text/0/nan.json", 400},
        {"an infinite latitude", "GET", "/text/1e999/0.json", 400},
        {"an unknown top folder", "GET", "/etc/passwd", 404},
        {"an unknown file of a map", "GET", "/maps/world/secret.txt", 404},
        {"an unknown page file", "GET", "/static/../../x", 400},
        {"an unknown Leaflet file", "GET", "/leaflet/leaflet-src.js", 404},
        {"another WMTS version", "GET", "/wmts/2.0.0/WMTSCapabilities.xml", 404},
    };
    // Only the status is compared; the route of a refused target is left unexamined, so nothing
    // here fixes what it holds.
    for (const Case& c : cases) EXPECT_EQ(ParseRoute(c.method, c.target).status, c.status) << c.name;
}

// HEAD must yield the same route as GET, while the method stays Head: an HTTP answer to HEAD
// carries no body, and this field is what tells the two requests apart.
TEST(Route, HeadIsAnsweredAsGet) {
    const ParsedRoute parsed = ParseRoute("HEAD", "/maps/world/2/3/1.png");
    EXPECT_EQ(parsed.status, 200);
    EXPECT_EQ(parsed.method, Method::Head);
    EXPECT_EQ(Describe(parsed.route), "xyz world 2/3/1");
}

}  // namespace
