// tessellor-cli serve from the outside: a table of hostile requests and their statuses, the
// caching headers, tiles against the level's own, CORS and Host checks, a level file replaced
// under load, slow and idle clients, and how the server starts and stops.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include "tests/support/map_fixture.h"
#include "tests/support/serve_support.h"

namespace {

namespace fs = std::filesystem;
using serve::Get;
using serve::Reply;

const std::string kDemo = TESSELLOR_DEMO_DIR;
// The latitude, 85.051129 degrees, at which the Web Mercator world is cut to a square. Together
// with longitudes of -180 to 180 degrees it makes a level's grid fall on the XYZ tile grid.
constexpr std::int32_t kWorldTop = 85051129;  // micro-degrees

// Converting to ARGB32 turns indexed pixels into plain colours, so two pictures compare by what
// they show and not by their palettes. Bytes that are no PNG give a null image.
QImage Decode(const std::string& png) {
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(png.data()), int(png.size()), "PNG");
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A world level of 2 x 2 tiles (1 x 1 for level 1), each one colour (16-bit colours given per
// tile).
fixture::Bytes WorldLevel(const std::array<std::uint16_t, 4>& colours, std::uint8_t level = 2) {
    // Columns and rows are equal and the bounds are symmetric, so the level covers the whole
    // world: level 2 gives the four tiles of zoom 1, level 1 the single tile of zoom 0.
    fixture::MapFile map;
    map.cols = map.rows = level == 1 ? 1 : 2;
    map.top = kWorldTop, map.bottom = -kWorldTop, map.left = -180000000, map.right = 180000000;
    map.level = level;
    map.title = "Test";
    // Takes as many colours as there are tiles. For level 1 that is the first one alone, and the
    // other three of the array are ignored.
    for (const std::uint16_t colour : std::span(colours).first(std::size_t(map.cols * map.rows))) {
        fixture::TileRecord tile;
        // The palette has a single entry and each code is 0, so the whole tile shows that entry.
        tile.palette = {colour};
        tile.codes = fixture::UniformTileCodes(0);
        map.records.push_back(fixture::MakeRecord(tile));
    }
    return fixture::MakeMapFile(map);
}

void WriteFile(const fs::path& path, const fixture::Bytes& bytes) {
    // The stream is a temporary, so the file is flushed and closed when this statement ends.
    // Callers rename the file or request its tiles right after the call and need it complete by
    // then. An existing file is truncated and written in place.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string LongText(std::size_t n) {
    return std::string(n, 'a');
}

TEST(Serve, HostileRequestsGetTheirStatusAndTheServerLivesOn) {
    serve::Server server(TESSELLOR_CLI, {kDemo});
    ASSERT_TRUE(server.Started()) << server.StartError();
    const int port = server.Port();
    // The port is known once the server has started, so the Host header is put together here and
    // not in the table's text.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Each header passed in must bring its own CRLF, because the blank line that ends the head is
    // added right after Connection: close. A body goes behind the result, as the three bytes "abc"
    // do for the POST with Content-Length: 3.
    const auto request = [&](const std::string& line, const std::string& headers = {}) {
        return line + "\r\n" + headers + "Connection: close\r\n\r\n";
    };
    // Malformed targets expect 400 and well-formed ones that name nothing expect 404. XYZ columns
    // beyond the zoom count as malformed: zoom 1 has columns 0 and 1, so x = 2 is a 400, while
    // native column 8 of the 8 x 8 level 4 is a 404. Texts holding a NUL are built with an
    // explicit length, since a plain literal would end at it: "GET /maps/wo", the NUL and "rld/
    // HTTP/1.1" make 12 + 1 + 13 = 26 bytes.
    struct Case {
        const char* name;
        std::string raw;
        int status;
    } cases[] = {
        {"a plain tile", request("GET /maps/world/0/0/0.png HTTP/1.1", host), 200},
        {"POST", request("POST /maps/world/0/0/0.png HTTP/1.1", host + "Content-Length: 3\r\n") + "abc", 405},
        {"an unknown method", request("BREW /maps/world/ HTTP/1.1", host), 405},
        {"dot-dot", request("GET /../../etc/passwd HTTP/1.1", host), 400},
        {"encoded dot-dot", request("GET /maps/%2e%2e/%2e%2e/etc/passwd HTTP/1.1", host), 400},
        {"an encoded slash", request("GET /maps/..%2f..%2fetc/0/0/0.png HTTP/1.1", host), 400},
        {"an encoded NUL", request("GET /maps/world%00.dat/ HTTP/1.1", host), 400},
        {"a raw NUL in the target", request(std::string("GET /maps/wo\0rld/ HTTP/1.1", 26), host), 400},
        {"a NUL in a header", request("GET / HTTP/1.1", host + std::string("X-A: b\0c\r\n", 10)), 400},
        {"a target of 3,000 bytes", request("GET /maps/" + LongText(3000) + "/ HTTP/1.1", host), 414},
        {"a target of 20,000 bytes", request("GET /" + LongText(20000) + " HTTP/1.1", host), 414},
        {"a header of 10,000 bytes", request("GET / HTTP/1.1", host + "X-Long: " + LongText(10000) + "\r\n"), 431},
        {"2,000 small headers",
         request("GET / HTTP/1.1",
                 [&] {
                     std::string h = host;
                     // Each header is short, 8 to 11 bytes with its CRLF, but 2,000 of them come
                     // to about 20,900 bytes. The 431 must therefore come from their number or
                     // sum, not from the length of one header as in the case before.
                     for (int i = 0; i < 2000; ++i) h += "X-" + std::to_string(i) + ": 1\r\n";
                     return h;
                 }()),
         431},
        {"an unknown map", request("GET /maps/nowhere/0/0/0.png HTTP/1.1", host), 404},
        {"a zoom past the map's finest", request("GET /maps/world/9/0/0.png HTTP/1.1", host), 404},
        {"x past the zoom's tiles", request("GET /maps/world/1/2/0.png HTTP/1.1", host), 400},
        {"a negative row", request("GET /maps/world/1/0/-1.png HTTP/1.1", host), 400},
        {"a column past 2^31", request("GET /maps/world/native/4/2147483648/0.png HTTP/1.1", host), 400},
        {"a native tile past the grid", request("GET /maps/world/native/4/8/0.png HTTP/1.1", host), 404},
        {"a level the map lacks", request("GET /maps/world/native/9/0/0.png HTTP/1.1", host), 404},
        {"a foreign Host (DNS rebinding)",
         request("GET /maps.json HTTP/1.1", "Host: attacker.example:" + std::to_string(port) + "\r\n"), 403},
        {"a foreign address as Host", request("GET / HTTP/1.1", "Host: 192.168.1.20\r\n"), 403},
        {"localhost as Host", request("GET / HTTP/1.1", "Host: localhost:" + std::to_string(port) + "\r\n"), 200},
        {"[::1] as Host", request("GET / HTTP/1.1", "Host: [::1]:" + std::to_string(port) + "\r\n"), 200},
        {"a loopback Host and a foreign one", request("GET /maps.json HTTP/1.1", host + "Host: attacker.example\r\n"),
         400},
        {"HTTP/1.1 without Host", request("GET / HTTP/1.1"), 400},
        {"HTTP/1.0 without Host", request("GET / HTTP/1.0"), 200},
        {"both Content-Length and chunked",
         request("GET / HTTP/1.1", host + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n"), 400},
        {"a TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400},
        {"a request line of spaces", "     \r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        const Reply reply = serve::Exchange(port, c.raw);
        // EXPECT and not ASSERT, so that one wrong status does not hide the results of the
        // remaining cases.
        EXPECT_EQ(reply.status, c.status) << c.name;
        std::printf("  %-36s %d\n", c.name, reply.status);
    }
    // Still serving, and it stops cleanly.
    EXPECT_EQ(Get(port, "/maps/world/1/1/1.png").status, 200);
    // Stop hands back the exit status and the error output, so a server that died during the table
    // shows up here even if the last request had been answered.
    const fixture::ProgramRun run = server.Stop();
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(Serve, TilesCarryTheirCachingHeadersAndAnswerConditionalRequests) {
    // An odd value such as 77 shows that max-age in the header comes from the option and not from
    // a built-in default.
    serve::Server server(TESSELLOR_CLI, {kDemo, "--max-age", "77"});
    ASSERT_TRUE(server.Started()) << server.StartError();
    const int port = server.Port();
    const Reply tile = Get(port, "/maps/world/2/1/1.png");
    ASSERT_EQ(tile.status, 200);
    EXPECT_EQ(tile.Header("content-type"), "image/png");
    EXPECT_EQ(tile.Header("content-length"), std::to_string(tile.body.size()));
    EXPECT_EQ(tile.Header("cache-control"), "public, max-age=77");
    EXPECT_FALSE(tile.Header("last-modified").empty());
    EXPECT_EQ(tile.Header("access-control-allow-origin"), "") << "CORS is off by default";
    const std::string etag = tile.Header("etag");
    // Sixteen characters between two quotes make 18. A weak tag would start with W/ and fail the
    // check of the first character below. The made-up tag in the table has the same length, so it
    // differs in value and not in form.
    ASSERT_EQ(etag.size(), 18u) << "a strong, quoted ETag";
    EXPECT_EQ(etag.front(), '"');

    // If-None-Match is compared weakly in HTTP, so the W/ form of the tag matches as well as the
    // exact one. A match anywhere in the list is enough, and * matches whatever the current tag
    // is.
    struct Case {
        const char* name;
        std::string ifNoneMatch;
        int status;
    } cases[] = {
        {"the same ETag", etag, 304},
        {"the weak form of it", "W/" + etag, 304},
        {"it in a list", "\"0000000000000000\", " + etag, 304},
        {"any", "*", 304},
        {"another ETag", "\"0000000000000000\"", 200},
    };
    for (const Case& c : cases) {
        const Reply reply = Get(port, "/maps/world/2/1/1.png", "If-None-Match: " + c.ifNoneMatch + "\r\n");
        EXPECT_EQ(reply.status, c.status) << c.name;
        // The tag is expected on the 304 answers too, not just on the 200, so a client can keep
        // using it for its stored copy.
        EXPECT_EQ(reply.Header("etag"), etag) << c.name;
        if (c.status == 304) {
            EXPECT_TRUE(reply.body.empty()) << c.name;
        }
    }
    const Reply head = serve::Exchange(
        port, "HEAD /maps/world/2/1/1.png HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-length"), tile.Header("content-length")) << "HEAD: the GET's length";
    EXPECT_EQ(head.Header("etag"), etag);
    EXPECT_TRUE(head.body.empty());

    // Another tile has another ETag; the pages have theirs.
    EXPECT_NE(Get(port, "/maps/world/2/1/2.png").Header("etag"), etag);
    // Pages are checked the same way as tiles: the tag of the first answer, sent back, must give a
    // 304.
    const Reply page = Get(port, "/maps/world/");
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(Get(port, "/maps/world/", "If-None-Match: " + page.Header("etag") + "\r\n").status, 304);
}

TEST(Serve, XyzTilesOnTheLevelsGridAreItsTilesIndexedAndSmall) {
    serve::Server server(TESSELLOR_CLI, {kDemo + "/world04.dat"});  // its siblings come along
    ASSERT_TRUE(server.Started()) << server.StartError();
    const int port = server.Port();
    int compared = 0;
    // Zoom z lies on the grid of level z + 1, from zoom 0 on level 1 to zoom 3 on level 4. Steps
    // of 3 sample the grid: 0 alone at zooms 0 and 1, then 0 and 3 at zoom 2, and 0, 3 and 6 at
    // zoom 3.
    for (int z = 0; z <= 3; ++z)
        for (int y = 0; y < (1 << z); y += 3)
            for (int x = 0; x < (1 << z); x += 3) {
                const std::string at = std::to_string(x) + "/" + std::to_string(y) + ".png";
                const Reply xyz = Get(port, "/maps/world/" + std::to_string(z) + "/" + at);
                const Reply native = Get(port, "/maps/world/native/" + std::to_string(z + 1) + "/" + at);
                ASSERT_EQ(xyz.status, 200) << z << "/" << at;
                ASSERT_EQ(native.status, 200) << z << "/" << at;
                // Byte 25 of a PNG is the colour type: 8 bytes of signature, 4 of chunk length, 4
                // of the name IHDR, 4 of width, 4 of height and 1 of bit depth come before it.
                // Type 3 means a palette. The ASSERTs on the status above keep this from reading
                // into an error body.
                EXPECT_EQ(std::uint8_t(xyz.body[25]), 3) << "indexed colour: " << z << "/" << at;
                // The decoded pictures are compared and not the bytes, so the two routes are free
                // to encode the same pixels differently.
                EXPECT_EQ(Decode(xyz.body), Decode(native.body)) << z << "/" << at;
                EXPECT_LT(xyz.body.size(), 40000u) << "a 48-colour tile stays small";
                ++compared;
            }
    // One term for each zoom, 15 tiles in all. It fails if a changed loop bound or step silently
    // skips part of the comparison.
    EXPECT_EQ(compared, 1 + 1 + 4 + 9);

    const QJsonObject tilejson =
        QJsonDocument::fromJson(QByteArray::fromStdString(Get(port, "/maps/world/tilejson.json").body)).object();
    EXPECT_EQ(tilejson["tilejson"].toString(), "3.0.0");
    EXPECT_EQ(tilejson["name"].toString(), "World");
    // The finest level is 4, and level n is zoom n - 1, hence 3. The capabilities below must
    // agree: they list an identifier 3 and no 4.
    EXPECT_EQ(tilejson["maxzoom"].toInt(), 3);
    EXPECT_EQ(tilejson["tiles"].toArray().at(0).toString().toStdString(),
              "http://127.0.0.1:" + std::to_string(port) + "/maps/world/{z}/{x}/{y}.png");
    EXPECT_EQ(tilejson["bounds"].toArray().size(), 4);
    const std::string capabilities = Get(port, "/wmts/1.0.0/WMTSCapabilities.xml").body;
    EXPECT_NE(capabilities.find("<ows:Identifier>world</ows:Identifier>"), std::string::npos);
    EXPECT_NE(capabilities.find("<ows:Identifier>3</ows:Identifier>"), std::string::npos);
    EXPECT_EQ(capabilities.find("<ows:Identifier>4</ows:Identifier>"), std::string::npos)
        << "only the zooms the map has";
}

TEST(Serve, AMapOfOneFineLevelOffersOnlyTheZoomsItDraws) {
    // The demo's finest level alone: zoom 0 would read all its 8 x 8 tiles, which is refused.
    const fs::path folder = fixture::FreshTempFolder("one-level");
    // The file name carries both the map's name and its level: alone04.dat is served as the map
    // "alone" under /maps/alone/.
    fs::copy_file(kDemo + "/world04.dat", folder / "alone04.dat");
    serve::Server server(TESSELLOR_CLI, {folder.string()});
    ASSERT_TRUE(server.Started()) << server.StartError();
    const int port = server.Port();
    // A body that is no JSON, a missing field or one that is not a number gives -1. That keeps a
    // failed request from passing as a real zoom, which toInt's default of 0 would allow.
    const auto field = [&](const std::string& target, const char* name) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(Get(port, target).body)).object()[name].toInt(-1);
    };
    // Level 4 has 8 x 8 tiles. A zoom 1 tile covers 4 x 4 of them, 16 reads, where zoom 0 would
    // need all 64.
    EXPECT_EQ(field("/maps/alone/tilejson.json", "minzoom"), 1);
    EXPECT_EQ(field("/maps/alone/map.json", "minzoom"), 1) << "the page's lowest zoom";
    EXPECT_EQ(Get(port, "/maps/alone/1/1/0.png").status, 200);
    EXPECT_EQ(Get(port, "/maps/alone/0/0/0.png").status, 404);
    const std::string capabilities = Get(port, "/wmts/1.0.0/WMTSCapabilities.xml").body;
    // The search text starts with the TileMatrix tag because other elements of the document also
    // hold ows:Identifier, and a bare identifier could match one of those.
    EXPECT_NE(capabilities.find("<TileMatrix><ows:Identifier>1</ows:Identifier>"), std::string::npos);
    EXPECT_EQ(capabilities.find("<TileMatrix><ows:Identifier>0</ows:Identifier>"), std::string::npos)
        << "WMTS clients draw coarser views from zoom 1 instead of asking for zoom 0";
}

TEST(Serve, CorsHeadersOnlyWhenAskedAndOnlyOnData) {
    serve::Server server(TESSELLOR_CLI, {kDemo, "--cors", "https://maps.example"});
    ASSERT_TRUE(server.Started()) << server.StartError();
    // An empty origin means that the header must be absent. The two rows that expect this are the
    // map's HTML page and the map list, which get no CORS header even with the option given.
    struct Case {
        const char* target;
        std::string origin;
    } cases[] = {
        {"/maps/world/1/0/0.png", "https://maps.example"},
        {"/maps/world/tilejson.json", "https://maps.example"},
        {"/wmts/1.0.0/WMTSCapabilities.xml", "https://maps.example"},
        {"/maps/world/", ""},
        {"/maps.json", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Get(server.Port(), c.target).Header("access-control-allow-origin"), c.origin) << c.target;
}

TEST(Serve, AReplacedLevelFileIsServedWhollyOldOrWhollyNew) {
    const fs::path folder = fixture::FreshTempFolder("replaced");
    // The low five bits of a colour are red and the high five are blue. Red at its full 31 becomes
    // 31 * 8 = 248, or 0xF8, which is why the last check of this test expects 0xFFF80000 and not
    // 0xFFFF0000.
    const std::array<std::uint16_t, 4> red = {0x001F, 0x001F, 0x001F, 0x001F};
    const std::array<std::uint16_t, 4> blue = {0xF800, 0xF800, 0xF800, 0xF800};
    WriteFile(folder / "map02.dat", WorldLevel(red));
    serve::Server server(TESSELLOR_CLI, {folder.string(), "--threads", "2"});
    ASSERT_TRUE(server.Started()) << server.StartError();
    const int port = server.Port();

    // Zoom 0 is the 2 x 2 average of all four tiles: tiles of two files would show as quarters.
    std::atomic<bool> done{false};
    // The two loader threads write these counters while the main thread reads answers to pace the
    // replacements, so they are atomic. mixed counts two kinds of fault: a picture with differing
    // corners, and one ETag seen with two bodies.
    std::atomic<int> mixed{0}, answers{0}, failures{0};
    std::mutex mutex;
    // The first body seen under each ETag, shared by both loader threads and touched by them under
    // the mutex. The main thread reads it without the lock once both have been joined.
    std::map<std::string, std::string> bodyOfEtag;
    // Each thread asks for the same tile until done is set. An answer other than 200 counts as a
    // failure and not as an answer, so it does not help the main loop on to its next replacement.
    const auto load = [&] {
        while (!done) {
            const Reply reply = Get(port, "/maps/map/0/0/0.png");
            if (reply.status != 200) {
                ++failures;
                continue;
            }
            ++answers;
            const QImage image = Decode(reply.body);
            const QRgb first = image.pixel(0, 0);
            // Each corner of the zoom 0 picture comes from a different tile of the 2 x 2 level.
            // Since a file has one colour throughout, corners that differ mean tiles of two files
            // in one picture.
            if (first != image.pixel(255, 255) || first != image.pixel(255, 0) || first != image.pixel(0, 255)) ++mixed;
            std::lock_guard lock(mutex);
            // emplace leaves an existing entry alone and returns it, so a tag seen before is
            // checked against the body first stored under it. A mismatch would mean that a
            // client's cached copy could be confirmed although the picture had changed.
            const auto [it, fresh] = bodyOfEtag.emplace(reply.Header("etag"), reply.body);
            if (!fresh && it->second != reply.body) ++mixed;
        }
    };
    std::thread a(load), b(load);
    int overlapped = 0;  // replacements with answers both before and after them
    // Even rounds write blue and odd ones red. The file starts out red, so each round changes the
    // picture, and round 39, the last, leaves it red for the final check. Between starting and
    // joining the threads there is no ASSERT, since returning with a joinable thread ends the
    // whole program.
    for (int i = 0; i < 40; ++i) {
        // As the pyramid writer replaces a file: a complete new one renamed into place, while
        // requests keep coming (each waits for two answers, however slow the build).
        const int before = answers;
        WriteFile(folder / "map02.dat.new", WorldLevel(i % 2 == 0 ? blue : red));
        // A rename within one folder replaces the name in a single step, so whoever opens
        // map02.dat finds a complete file, old or new. Writing straight to that name would expose
        // a half-written one.
        fs::rename(folder / "map02.dat.new", folder / "map02.dat");
        // The deadline keeps a server that has stopped answering from hanging the test. The round
        // then does not count as overlapped, and the total falls short of 40.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (answers < before + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        overlapped += answers >= before + 2;
    }
    // This must come before the joins, because the loaders run until they see it.
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(overlapped, 40);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GE(bodyOfEtag.size(), 2u) << "both files were served";
    // The last file written (red) is what it serves now.
    EXPECT_EQ(Decode(Get(port, "/maps/map/0/0/0.png").body).pixel(10, 10), 0xFFF80000u);
}

TEST(Serve, TheThumbnailFollowsTheLevelItIsMadeFrom) {
    // The thumbnail comes from the coarsest level big enough, here level 1: replacing that
    // file, not the finest, must give the new picture under a new ETag.
    const fs::path folder = fixture::FreshTempFolder("thumbnail");
    // Level 1 is red and level 2 blue, so the colour of the thumbnail tells which file it was made
    // from. At level 1 the three zeros are unused.
    WriteFile(folder / "map01.dat", WorldLevel({0x001F, 0, 0, 0}, 1));
    WriteFile(folder / "map02.dat", WorldLevel({0xF800, 0xF800, 0xF800, 0xF800}));
    serve::Server server(TESSELLOR_CLI, {folder.string()});
    ASSERT_TRUE(server.Started()) << server.StartError();
    const Reply before = Get(server.Port(), "/maps/map/thumbnail.png");
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(Decode(before.body).pixel(40, 40), 0xFFF80000u) << "red, from level 1";
    WriteFile(folder / "map01.dat.new", WorldLevel({0x07E0, 0, 0, 0}, 1));
    fs::rename(folder / "map01.dat.new", folder / "map01.dat");
    const Reply after = Get(server.Port(), "/maps/map/thumbnail.png");
    ASSERT_EQ(after.status, 200);
    EXPECT_NE(after.Header("etag"), before.Header("etag"));
    // 0x07E0 sets the six middle bits, green at its full 63, which becomes 63 * 4 = 252, or 0xFC.
    EXPECT_EQ(Decode(after.body).pixel(40, 40), 0xFF00FC00u) << "green, from the new level 1";
}

TEST(Serve, AVanishedOrBrokenLevelIsRefusedAndTheServerLivesOn) {
    const fs::path folder = fixture::FreshTempFolder("vanished");
    // Level 1 serves zoom 0 and level 2 serves zoom 1, so the requests below for 1/1/1 depend on
    // map02.dat and the one for 0/0/0 on map01.dat. The colours do not matter here, only the
    // statuses.
    WriteFile(folder / "map01.dat", WorldLevel({1, 2, 3, 4}, 1));
    WriteFile(folder / "map02.dat", WorldLevel({1, 2, 3, 4}));
    serve::Server server(TESSELLOR_CLI, {folder.string()});
    ASSERT_TRUE(server.Started()) << server.StartError();
    const int port = server.Port();
    ASSERT_EQ(Get(port, "/maps/map/1/1/1.png").status, 200);
    // From here on the order counts, as each step changes the same file under one running server:
    // removed gives 404, present but unreadable as a level gives 503, and a valid file gives 200
    // again without a restart.
    fs::remove(folder / "map02.dat");
    EXPECT_EQ(Get(port, "/maps/map/1/1/1.png").status, 404) << "gone";
    WriteFile(folder / "map02.dat", fixture::Bytes(300, 0x55));
    EXPECT_EQ(Get(port, "/maps/map/1/1/1.png").status, 503) << "no longer a map level file";
    EXPECT_EQ(Get(port, "/maps/map/0/0/0.png").status, 200) << "the other level still serves";
    WriteFile(folder / "map02.dat", WorldLevel({5, 6, 7, 8}));
    EXPECT_EQ(Get(port, "/maps/map/1/1/1.png").status, 200) << "back";
    const fixture::ProgramRun run = server.Stop();
    EXPECT_EQ(run.status, 0);
    // The error output is complete once the server has stopped, so the log is searched after Stop.
    EXPECT_NE(run.err.find("map02.dat"), std::string::npos) << "a log line names the file";
}

TEST(Serve, SlowAndIdleClientsDoNotKeepOthersWaiting) {
    // With a single thread, a connection that held on to it while waiting for bytes would block
    // the requests below, and their time limit would show it.
    serve::Server server(TESSELLOR_CLI, {kDemo, "--threads", "1"});
    ASSERT_TRUE(server.Started()) << server.StartError();
    const int port = server.Port();
    // 300 connections that send nothing, and one that sends a request a byte a second.
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        idle.push_back(fd);
    }
    std::atomic<bool> done{false};
    // The slow client uses the first of the 300 sockets. Its request is 55 bytes long, so at a
    // byte a second it stays unfinished throughout the checks below, which take a few seconds.
    // MSG_NOSIGNAL makes a send on a connection the server has closed return an error instead of
    // killing the test with SIGPIPE.
    std::thread slow([&] {
        const std::string text = "GET /maps/world/0/0/0.png HTTP/1.1\r\nHost: localhost\r\n\r\n";
        for (std::size_t i = 0; i < text.size() && !done; ++i) {
            ::send(idle[0], &text[i], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    // Three requests with pauses of 700 ms spread over about two seconds, so they fall between the
    // slow client's bytes and not just before its first one. Failures are EXPECTs so that the
    // thread is still joined.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Get(port, "/maps/world/1/" + std::to_string(i % 2) + "/0.png").status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    // The slow thread looks at the flag after each one-second sleep, so the join takes up to about
    // a second and not the rest of the 55 bytes.
    done = true;
    slow.join();
    // The sockets are closed after the join because the slow thread still sends on the first one.
    // A descriptor closed earlier could already have been given to another connection.
    for (const int fd : idle) ::close(fd);
    // It stops at once though connections were open.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Stop().status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Serve, StartFailuresAreOneLineAndExitOne) {
    const fs::path folder = fixture::FreshTempFolder("twins");
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    WriteFile(folder / "a" / "same02.dat", WorldLevel({1, 2, 3, 4}));
    WriteFile(folder / "b" / "same02.dat", WorldLevel({1, 2, 3, 4}));
    WriteFile(folder / "broken01.dat", fixture::Bytes(10, 1));
    // This server has to stay up through the whole table, since the "a port in use" case is given
    // its port.
    serve::Server holder(TESSELLOR_CLI, {kDemo});
    ASSERT_TRUE(holder.Started()) << holder.StartError();
    // The cases pass --port 0, which lets the system pick a free port, so that they fail for the
    // reason they name and not because of a taken port. The exception is the one that asks for the
    // holder's port.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"two maps of one name",
         {(folder / "a").string(), (folder / "b").string(), "--port", "0"},
         "two maps are named 'same'"},
        {"a missing path", {(folder / "none").string(), "--port", "0"}, "No such file"},
        {"a file that is no map", {(folder / "broken01.dat").string(), "--port", "0"}, "broken01.dat"},
        {"a port in use", {kDemo, "--port", std::to_string(holder.Port())}, "in use"},
        {"an address that is none", {kDemo, "--bind", "not-an-address", "--port", "0"}, "not an IP address"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"serve"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The program is run directly and not through serve::Server, because it is expected to
        // exit by itself before it serves anything.
        const fixture::ProgramRun run = fixture::RunProgram(TESSELLOR_CLI, args);
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
        // Counting line ends checks that the message is a single line with its newline: a usage
        // text or a second message after it would fail the case.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
    }
    // A bind beyond loopback warns that the maps are open to the network.
    serve::Server open(TESSELLOR_CLI, {kDemo, "--bind", "0.0.0.0"});
    ASSERT_TRUE(open.Started()) << open.StartError();
    const fixture::ProgramRun run = open.Stop();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("open to every machine"), std::string::npos) << run.err;
}

// Where a program is on PATH; empty when it is not.
std::string Which(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound includes the size so that an empty last part is looked at too. With
    // "/usr/bin:/bin", 13 characters long, start goes 0, 9 and then 14, which ends the loop.
    while (start <= dirs.size()) {
        // The last part has no colon after it. find then returns npos, and min brings it back to
        // the end of the text.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        // An empty part of PATH gives the bare program name, which is looked up in the current
        // directory, as shells do.
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

// Headless Chromium on a page: its screenshot (or its DOM after the scripts ran) and what it
// logged. A fresh profile each time, no network beyond the page's own server.
fixture::ProgramRun Chromium(const std::string& chromium, const std::vector<std::string>& what,
                             const std::string& url) {
    // Numbers the profiles within this process, so that no run finds the cache or the lock of an
    // earlier one.
    static int run = 0;
    const fs::path profile = fixture::TempDir() / ("chromium-" + std::to_string(run++));
    // The time budget is virtual: the browser runs the page's timers ahead by up to 15,000 ms and
    // then takes the picture or the DOM, so scripts and tiles have their turn first. Logging to
    // stderr puts console lines into the run's error output, where the page test searches for
    // them.
    std::vector<std::string> args = {"--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-background-networking",
                                     "--no-first-run",
                                     "--user-data-dir=" + profile.string(),
                                     "--window-size=1000,800",
                                     "--hide-scrollbars",
                                     "--virtual-time-budget=15000",
                                     "--enable-logging=stderr",
                                     "--v=0"};
    // The caller's switches, such as --dump-dom or --screenshot, go before the address, which
    // comes last.
    args.insert(args.end(), what.begin(), what.end());
    args.push_back(url);
    return fixture::RunProgram(chromium, args);
}

// The world picture of zoom z as the server's XYZ tiles make it.
QImage WorldAtZoom(int port, int z) {
    // Zoom z has 2^z tiles of 256 pixels a side: 512 x 512 pixels from 4 requests at zoom 1, 1024
    // x 1024 from 16 at zoom 2.
    QImage world(256 << z, 256 << z, QImage::Format_ARGB32);
    for (int y = 0; y < (1 << z); ++y)
        for (int x = 0; x < (1 << z); ++x) {
            const QImage tile = Decode(Get(port, "/maps/world/" + std::to_string(z) + "/" + std::to_string(x) + "/" +
                                                     std::to_string(y) + ".png")
                                           .body);
            for (int j = 0; j < 256; ++j)
                for (int i = 0; i < 256; ++i) world.setPixel(x * 256 + i, y * 256 + j, tile.pixel(i, j));
        }
    return world;
}

// Checks a screenshot of the world map's page: the map lies centred in the page's map area at a
// whole zoom, and pixels across it are the server's tiles.
void CheckMapScreenshot(const QImage& shot, int port, const std::string& name) {
    // A failed ASSERT leaves this function but not the calling test, which goes on to its next
    // case.
    ASSERT_FALSE(shot.isNull()) << name;
    // This has to stay equal to the colour in the style sheet. With another value the edges of the
    // map would not be found.
    const QRgb background = qRgb(0xdf, 0xe8, 0xf0);  // the map area's colour in style.css
    const int cx = shot.width() / 2, cy = shot.height() / 2;
    const auto isBackground = [&](int x, int y) { return (shot.pixel(x, y) & 0xFFFFFF) == (background & 0xFFFFFF); };
    ASSERT_FALSE(isBackground(cx, cy)) << name << ": no map in the middle of the page";
    // Walks from the middle of the page outwards along one row and one column until the next pixel
    // is background. This relies on no map pixel on those two lines having exactly the background
    // colour, which would end the walk early.
    int left = cx, right = cx, top = cy, bottom = cy;
    while (left > 0 && !isBackground(left - 1, cy)) --left;
    while (right + 1 < shot.width() && !isBackground(right + 1, cy)) ++right;
    while (top > 0 && !isBackground(cx, top - 1)) --top;
    while (bottom + 1 < shot.height() && !isBackground(cx, bottom + 1)) ++bottom;
    const int width = right - left + 1, height = bottom - top + 1;
    ASSERT_EQ(width, height) << name << ": the world map is square";
    // Finds the smallest zoom at least as wide as the map on the page, and the check after it
    // demands equality. A width of 512 gives z = 1 and passes, while 600 gives z = 2 and fails, as
    // 1024 is not 600.
    int z = 0;
    while ((256 << z) < width) ++z;
    ASSERT_EQ(256 << z, width) << name << ": a whole zoom";
    const QImage world = WorldAtZoom(port, z);
    int checked = 0, wrong = 0;
    // Samples a 7 x 7 grid at the eighths of the map and leaves out its outer edge. At a width of
    // 512 the columns are 64, 128 and so on to 448, and 256 among them is the first pixel of the
    // second tile, so a shifted tile can show there.
    for (int j = 1; j < 8; ++j)
        for (int i = 1; i < 8; ++i) {
            const int x = width * i / 8, y = height * j / 8;
            const QRgb want = world.pixel(x, y), got = shot.pixel(left + x, top + y);
            // The largest difference in any of the three channels. Up to 2 is accepted, so slight
            // colour rounding in the browser does not count as a wrong pixel.
            const int d = std::max({std::abs(qRed(want) - qRed(got)), std::abs(qGreen(want) - qGreen(got)),
                                    std::abs(qBlue(want) - qBlue(got))});
            ++checked;
            if (d > 2) ++wrong;
        }
    EXPECT_EQ(checked, 49);
    EXPECT_EQ(wrong, 0) << name << ": pixels of the page that are not the server's tiles";
}

TEST(Serve, TheMapPageShowsTheMapInChromium) {
    const std::string chromium = Which("chromium");
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/deps.sh installs it for the tests)";
    const fs::path folder = fixture::FreshTempFolder("browser");
    // --verbose makes the server write a line for each request to its standard output, which the
    // end of this test reads.
    serve::Server server(TESSELLOR_CLI, {kDemo, "--verbose"});
    ASSERT_TRUE(server.Started()) << server.StartError();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

    // The list page, after its script: a link to the map's page and its thumbnail.
    const fixture::ProgramRun list = Chromium(chromium, {"--dump-dom"}, base + "/");
    ASSERT_EQ(list.status, 0) << list.err;
    const std::size_t link = list.out.find("<a href=\"");
    ASSERT_NE(link, std::string::npos) << list.out;
    // The 9 is the length of the searched text, so the address starts right behind the opening
    // quote and runs up to the next quote.
    const std::string href = list.out.substr(link + 9, list.out.find('"', link + 9) - link - 9);
    EXPECT_EQ(href, "/maps/world/");
    EXPECT_NE(list.out.find("thumbnail.png"), std::string::npos);

    // The second case opens the address taken from the list page, so the link itself is shown to
    // lead to a working map.
    struct Case {
        const char* name;
        std::string url;
    } cases[] = {
        {"the map page", base + "/maps/world/"},
        {"the page the list links to", base + href},
    };
    for (const Case& c : cases) {
        const fs::path shot = folder / (std::string(c.name) + ".png");
        const fixture::ProgramRun run = Chromium(chromium, {"--screenshot=" + shot.string()}, c.url);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        // The pages log nothing: any console line is an error or a blocked request.
        EXPECT_EQ(run.err.find(":CONSOLE"), std::string::npos) << c.name << ": " << run.err;
        CheckMapScreenshot(QImage(QString::fromStdString(shot.string())).convertToFormat(QImage::Format_ARGB32),
                           server.Port(), c.name);
    }
    // Every request the browser made was answered.
    const fixture::ProgramRun served = server.Stop();
    // Shows that the log is really being written and that the page got its map library from this
    // server. Without it an empty log would pass the loop below.
    EXPECT_NE(served.out.find("GET /leaflet/leaflet.js 200"), std::string::npos) << served.out;
    std::istringstream lines(served.out);
    for (std::string line; std::getline(lines, line);) {
        // The status follows the second space: in "GET /leaflet/leaflet.js 200" the spaces are at
        // 3 and 23, so the character at 24 is its first digit. A 4 or 5 there is a failure, and so
        // is a line without a second space.
        const std::size_t status = line.find(' ', line.find(' ') + 1);
        EXPECT_TRUE(status != std::string::npos && line.compare(status + 1, 1, "4") != 0 &&
                    line.compare(status + 1, 1, "5") != 0)
            << "failed request: " << line;
    }
}

}  // namespace
