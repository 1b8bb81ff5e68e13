// tessellor-cli and the files it is given: outputs that must not be replaced, outputs that
// are the input, symbolic links, signals during a write, names that are not UTF-8, --help.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/map_fixture.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Runs the CLI, and once the viewer, as real processes and compares what the file system holds
// afterwards with what it should hold. Each test sets up its own temporary folder with pictures,
// maps, links, a fifo or a socket, then checks exit status, error text and folder listing
// together. Refused outputs are expected to end with status 2, failed writes with status 1, and an
// interrupted write with the signal itself. Listing whole folders is what exposes stray temporary
// files.
fixture::ProgramRun Cli(const std::vector<std::string>& args) {
    return fixture::RunProgram(TESSELLOR_CLI, args);
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// care must check the kind or size as well.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A small picture of colour bands.
fs::path Picture(const fs::path& folder, const std::string& name, int width = 300, int height = 200) {
    QImage image(width, height, QImage::Format_RGB32);
    // Bands are 16 pixels in both directions, so a full 256-pixel tile holds 16 * 16 = 256
    // colours.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(8 * (y / 16 % 32), 4 * (x / 16 % 64), 90));
    const fs::path path = folder / name;
    // The format is named explicitly, so it does not depend on the extension in `name`.
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
    return path;
}

// A picture that takes the encoder a while: noise has no runs and many colours.
fs::path NoisePicture(const fs::path& folder, int side) {
    QImage image(side, side, QImage::Format_RGB32);
    // A fixed seed gives the same noise in each run, and so the same amount of work and output.
    std::uint32_t state = 12345;
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
            state = state * 1664525u + 1013904223u;
            // The low bits of such a generator repeat quickly, the lowest simply alternating, so
            // the upper 24 bits become the colour. The top byte is the filler that RGB32 expects
            // to be 0xFF.
            line[x] = 0xFF000000u | (state >> 8);
        }
    }
    const fs::path path = folder / "noise.bmp";  // no compression: quick to write and to read
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "BMP"));
    return path;
}

// Supplies a map without running the encoder, so the tests of reading commands do not depend on
// it. Its single record is the tile that `tile ... 0 0` asks for; the bounds are millionths of a
// degree.
fixture::Bytes OneTileMap() {
    fixture::TileRecord tile;
    tile.palette = {0x001F, 0xFFFF};
    tile.codes = fixture::UniformTileCodes(1);
    fixture::MapFile map;
    map.top = 50000000;
    map.bottom = 40000000;
    map.left = 10000000;
    map.right = 20000000;
    map.records = {fixture::MakeRecord(tile)};
    return fixture::MakeMapFile(map);
}

// Leaves a socket file with no process behind it: bind creates the entry and closing the
// descriptor does not remove it. ASSERT in here leaves only this function, not the calling test.
void MakeSocket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array; the strict comparison keeps a byte for the terminating zero
    // that strcpy writes.
    ASSERT_LT(path.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    ::close(fd);
}

// What is at a path, without following a link: the contract is that nothing of this changes.
std::string KindAt(const fs::path& path) {
    // Following links would report the target instead. Contents are read for regular files only,
    // since opening a fifo for reading would block until a writer came.
    const fs::file_status status = fs::symlink_status(path);
    switch (status.type()) {
        case fs::file_type::regular:
            return "file " + Bytes(path);
        case fs::file_type::symlink:
            return "link to " + fs::read_symlink(path).string();
        case fs::file_type::fifo:
            return "fifo";
        case fs::file_type::socket:
            return "socket";
        case fs::file_type::directory:
            return "directory";
        case fs::file_type::not_found:
            return "nothing";
        default:
            return "other";
    }
}

TEST(CliOutputs, RefusedOutputsLeaveEverythingAsItWas) {
    const fs::path folder = fixture::FreshTempFolder("refused");
    const std::string picture = Picture(folder, "in.png").string();
    const std::string map = fixture::WriteTempFile(OneTileMap(), "refused-map.dat").string();
    // The map gets a copy in the watched folder, so the cases that name it as both input and
    // output are covered by the snapshot.
    fs::copy_file(map, folder / "map.dat");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    MakeSocket(folder / "socket");
    fs::create_directory(folder / "dir");
    // The targets are relative, so they are resolved from the folder that holds the link.
    fs::create_symlink("fifo", folder / "to-fifo");
    fs::create_symlink("in.png", folder / "to-input");
    fs::create_hard_link(picture, folder / "hard.png");
    fs::create_symlink("in.png", folder / "lv02.dat");  // level 2 of the pyramid below
    const std::string f = folder.string() + "/";
    const std::vector<std::string> bounds{"--bounds", "60,40,10,30"};
    const auto encode = [&](const std::string& out) {
        std::vector<std::string> args{"encode", picture, "-o", out, "--level", "3"};
        args.insert(args.end(), bounds.begin(), bounds.end());
        return args;
    };
    // In the pyramid case only level 2 collides with the input, through lv02.dat. The refusal has
    // to come before level 1 is written, or lv01.dat would show up in the listing.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;  // a part of the one stderr line
    } cases[] = {
        {"a fifo is not replaced by a file", encode(f + "fifo"), "fifo is a fifo, not a regular file"},
        {"a socket is not replaced by a file", encode(f + "socket"), "socket is a socket, not a regular file"},
        {"a directory is not written into", encode(f + "dir"), "dir is a directory"},
        {"a link to a fifo leaves both", encode(f + "to-fifo"), "through a link to"},
        {"the input itself", encode(picture), "is the input file"},
        {"the input spelled another way", encode(f + "dir/../in.png"), "is the input file"},
        {"a hard link to the input", encode(f + "hard.png"), "is the input file"},
        {"a symbolic link to the input", encode(f + "to-input"), "is the input file"},
        {"a pyramid level that is the input, before any level is written",
         {"pyramid", picture, "-o", f + "lv", "--bounds", "60,40,10,30", "--levels", "1-3"},
         "lv02.dat is the input file"},
        {"a tile written over its map", {"tile", f + "map.dat", "0", "0", "-o", f + "map.dat"}, "is the input file"},
        {"a raw tile into a fifo", {"tile", f + "map.dat", "0", "0", "--raw", f + "fifo"}, "is a fifo"},
        {"a view rendered over its map",
         {"render", f + "map.dat", "--origin", "0,0", "--size", "8,8", "--raw", f + "map.dat"},
         "is the input file"},
    };
    // Taken once, before the first case. All cases are compared with it, so damage done by one
    // also shows in those after it.
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : fixture::FolderListing(folder)) before.emplace_back(name, KindAt(folder / name));
    for (const Case& c : cases) {
        const fixture::ProgramRun run = Cli(c.args);
        EXPECT_EQ(run.status, 2) << c.name << ": " << run.err;
        // Exactly one newline means one line of error text, with no second message or usage text
        // after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << c.name << ": " << run.out;
        std::vector<std::pair<std::string, std::string>> after;
        for (const std::string& name : fixture::FolderListing(folder)) after.emplace_back(name, KindAt(folder / name));
        EXPECT_EQ(after, before) << c.name << ": the folder must hold what it held, unchanged";
    }
}

TEST(CliOutputs, ALinkWritesTheFileItNames) {
    const fs::path folder = fixture::FreshTempFolder("links");
    const fs::path picture = Picture(folder, "in.png");
    fs::create_directory(folder / "maps");
    // The link is made before its target and is plain text until used. `existing` gets its target
    // on the next line; the target of `dangling` is left for the encoder to create.
    fs::create_symlink("maps/kept.dat", folder / "existing");
    std::ofstream(folder / "maps" / "kept.dat") << "old";
    fs::create_symlink("maps/new.dat", folder / "dangling");
    for (const char* link : {"existing", "dangling"}) {
        const fixture::ProgramRun run = Cli(
            {"encode", picture.string(), "-o", (folder / link).string(), "--bounds", "60,40,10,30", "--level", "3"});
        ASSERT_EQ(run.status, 0) << link << ": " << run.err;
        EXPECT_TRUE(fs::is_symlink(folder / link)) << link << ": the link stays a link";
        // info follows the link. The old content of kept.dat was no map, so status 0 shows that
        // the target was really rewritten.
        EXPECT_EQ(Cli({"info", (folder / link).string()}).status, 0) << link << ": the file it names is the map";
    }
    // The two listings also show that no temporary file stayed beside the targets or beside the
    // links.
    EXPECT_EQ(fixture::FolderListing(folder / "maps"), (std::vector<std::string>{"kept.dat", "new.dat"}));
    EXPECT_EQ(fixture::FolderListing(folder), (std::vector<std::string>{"dangling", "existing", "in.png", "maps"}));
}

TEST(CliOutputs, ASignalDuringAWriteLeavesNothingBehind) {
    const fs::path folder = fixture::FreshTempFolder("signals");
    // 4096 pixels a side make 16 * 16 = 256 tiles of noise, which keeps the write going long
    // enough to be interrupted.
    const fs::path picture = NoisePicture(folder, 4096);
    fs::create_directory(folder / "out");
    fs::create_directory(folder / "maps");
    // Through a link, so the temporary file must appear beside the file the link names.
    fs::create_symlink("../maps/map.dat", folder / "out" / "map.dat");
    for (const int signal : {SIGINT, SIGTERM}) {
        fixture::StartedProgram program(
            TESSELLOR_CLI, {"encode", picture.string(), "-o", (folder / "out" / "map.dat").string(), "--bounds",
                            "60,40,10,30", "--level", "3"});
        // Wait for the temporary file, then interrupt the write.
        bool seen = false;
        // Polls up to 20000 times with 2 ms between, so it waits at least 40 seconds before giving
        // up.
        for (int i = 0; i < 20000 && !seen; ++i) {
            // Any entry in maps/ counts, so the test need not know how the temporary file is
            // named.
            seen = !fixture::FolderListing(folder / "maps").empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(seen) << "no temporary file appeared beside the link's target";
        ::kill(program.Pid(), signal);
        const fixture::ProgramRun run = program.Wait();
        if (run.status == 0) continue;  // finished first: nothing to check on this machine
        // The program must end by the signal itself, not by an ordinary exit after catching it, so
        // that its parent can tell it was interrupted.
        EXPECT_EQ(run.signal, signal) << run.err;
        EXPECT_EQ(fixture::FolderListing(folder / "maps"), std::vector<std::string>{}) << "signal " << signal;
        // The one entry expected here is the link, which must outlive the interrupted write
        // although its target does not exist.
        EXPECT_EQ(fixture::FolderListing(folder / "out"), std::vector<std::string>{"map.dat"});
    }
}

// What a write itself may bring: the standard output's reader gone (`| true`, SIGPIPE) or the
// file size limit passed (`ulimit -f`, SIGXFSZ). Either is a write error with its reason,
// never a signal that ends the program and leaves unfinished files behind.
TEST(CliOutputs, AClosedOutputPipeOrTheFileSizeLimitIsAWriteError) {
    const fs::path folder = fixture::FreshTempFolder("write-signals");
    const std::string picture = Picture(folder, "in.png").string();
    const std::string noise = NoisePicture(folder, 600).string();  // 9 tiles of some 40 KB each
    const std::string out = (folder / "out").string() + "/";
    fs::create_directory(out);
    const std::vector<std::string> bounds{"--bounds", "60,40,10,30"};
    // With the limit at 100000 bytes and some 9 * 40 KB of tiles to write, the encode fails
    // partway through the file, not at its start or end.
    struct Case {
        const char* name;
        std::vector<std::string> command;  // run through prlimit when the limit is set
        bool outputClosed;
        const char* fileSizeLimit;
        const char* reason;
        std::vector<std::string> written;  // the files in out/ afterwards, finished
    } const cases[] = {
        {"a pyramid whose output pipe has no reader finishes every level and says so",
         {"pyramid", picture, "-o", out + "lv", bounds[0], bounds[1], "--levels", "1-3"},
         true,
         nullptr,
         std::strerror(EPIPE),
         {"lv01.dat", "lv02.dat", "lv03.dat"}},
        {"an encode past the file size limit stops with the reason and leaves nothing",
         {"encode", noise, "-o", out + "big.dat", bounds[0], bounds[1], "--level", "5"},
         false,
         "--fsize=100000",
         std::strerror(EFBIG),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program = TESSELLOR_CLI;
        std::vector<std::string> args = c.command;
        if (c.fileSizeLimit) {
            // The command becomes `prlimit --fsize=100000 <cli> encode ...`: prlimit sets the
            // limit and then runs the CLI, which inherits it.
            args.insert(args.begin(), {c.fileSizeLimit, program});
            program = "/usr/bin/prlimit";
        }
        // Stays at -1 when the case does not replace the output; the check before the close below
        // relies on that.
        int pipe[2] = {-1, -1};
        if (c.outputClosed) {
            // The read end is closed before the program starts, so its first write to the pipe
            // already finds no reader and the result does not depend on timing.
            ASSERT_EQ(::pipe(pipe), 0);
            ::close(pipe[0]);
        }
        fixture::StartedProgram started(program, args, pipe[1]);
        // The parent's copy of the write end has done its work once the child is started.
        if (pipe[1] >= 0) ::close(pipe[1]);
        const fixture::ProgramRun run = started.Wait();
        // 0 shows that neither SIGPIPE nor SIGXFSZ ended the program; the failure has to arrive as
        // status 1 with the system's own error text.
        EXPECT_EQ(run.signal, 0) << run.err;
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(fixture::FolderListing(out), c.written);
        // Status 1 alone does not say whether the files are whole, so each one expected is
        // validated.
        for (const std::string& name : c.written) EXPECT_EQ(Cli({"validate", out + name}).status, 0) << name;
        // The next case compares the complete listing, so out/ has to be empty again.
        for (const std::string& name : fixture::FolderListing(out)) fs::remove(out + name);
    }
}

TEST(CliNames, NamesThatAreNotUtf8ReachTheFileSystemUnchanged) {
    const fs::path folder = fixture::FreshTempFolder("names");
    const std::string f = folder.string() + "/";
    // Each name breaks UTF-8 in some way: \xE9 without its continuation bytes, \xFF and \xFE,
    // which never occur in it, a lone \x80, and \xC3 followed by a bracket. Decoding and encoding
    // such a name again would change its bytes.
    const std::string map = "caf\xE9-\xFF.dat", picture = "p\xE9.png", tile = "t\xFE\x80.raw",
                      written = "m\xC3(\xE9.dat";
    // The picture is saved through a QString path, which cannot carry these bytes, so it gets a
    // plain name first and is renamed afterwards.
    fs::rename(Picture(folder, "plain.png"), f + picture);
    fs::copy_file(fixture::WriteTempFile(OneTileMap(), "names-map.dat"), f + map);
    // The order matters: the last case opens the map that the one before it wrote.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string created;  // the name that must appear, or empty
    } cases[] = {
        {"info opens the map", {"info", f + map, "--json"}, ""},
        {"tile reads the map and writes its raw pixels", {"tile", f + map, "0", "0", "--raw", f + tile}, tile},
        {"encode reads the picture and writes the map",
         {"encode", f + picture, "-o", f + written, "--bounds", "60,40,10,30", "--level", "3"},
         written},
        {"validate opens the map it wrote", {"validate", f + written}, ""},
    };
    for (const Case& c : cases) {
        const fixture::ProgramRun run = Cli(c.args);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        if (!c.created.empty()) {
            EXPECT_TRUE(fs::is_regular_file(f + c.created)) << c.name;
        }
    }
    EXPECT_EQ(Bytes(f + tile).size(), 262144u);
    // Exactly these four names may exist; a name altered on its way would appear as another entry.
    // The list is in byte order.
    EXPECT_EQ(fixture::FolderListing(folder), (std::vector<std::string>{map, written, picture, tile}));

    // A name in an error line is the bytes it was given as.
    const fixture::ProgramRun missing = Cli({"info", f + "gone\xE9.dat"});
    // An input that info cannot open gives status 1, unlike the status 2 of a refused output.
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find(f + "gone\xE9.dat: "), std::string::npos) << missing.err;
}

TEST(CliHelp, EveryCommandAnswersHelp) {
    for (const char* command :
         {"info", "tile", "validate", "render", "geo", "pixel", "format", "encode", "pyramid", "thumbnail"}) {
        for (const char* option : {"--help", "-h"}) {
            const fixture::ProgramRun run = Cli({command, option});
            EXPECT_EQ(run.status, 0) << command << " " << option << ": " << run.err;
            // rfind with position 0 can match only at the start, so this tests a prefix. The space
            // after the command keeps a longer word from matching.
            EXPECT_EQ(run.out.rfind(std::string("usage: tessellor-cli ") + command + " ", 0), 0u)
                << command << " " << option << ": " << run.out;
            EXPECT_NE(run.out.find("--help"), std::string::npos) << command;
            EXPECT_TRUE(run.err.empty()) << command << ": " << run.err;
        }
    }
}

// Both programs name the one version the build sets, and every answer ends its last line.
TEST(CliHelp, BothProgramsGiveTheVersionAndEndTheirLines) {
    // The version cases compare the complete output, which catches extra lines; help text is
    // checked only for being there and ending its line. The short option is -V for the CLI and -v
    // for the viewer.
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string expected;  // the whole output, or empty to check only how it ends
    } const cases[] = {
        {TESSELLOR_CLI, {"--version"}, "tessellor-cli " TESSELLOR_VERSION "\n"},
        {TESSELLOR_CLI, {"-V"}, "tessellor-cli " TESSELLOR_VERSION "\n"},
        {TESSELLOR_VIEWER, {"--version"}, "Tessellor " TESSELLOR_VERSION "\n"},
        {TESSELLOR_VIEWER, {"-v"}, "Tessellor " TESSELLOR_VERSION "\n"},
        {TESSELLOR_CLI, {"--help"}, ""},
        {TESSELLOR_VIEWER, {"--help"}, ""},
        {TESSELLOR_CLI, {"thumbnail", "--help"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args.front());
        const fixture::ProgramRun run = fixture::RunProgram(c.program, c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
        if (!c.expected.empty()) {
            EXPECT_EQ(run.out, c.expected);
        }
        // Must stop the test here, since back() on an empty string is undefined.
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back(), '\n') << run.out;
    }
}

}  // namespace
