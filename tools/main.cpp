// tessellor-cli: the map reader, projection, canvas and writer from the command line.
#include <unistd.h>

#include <QGuiApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/cli_common.h"
#include "tools/cli_registry.h"

namespace {

// The program's help. The manual page and the shell completion are made from this text and
// each command's --help, so its headings and layout are what that build step reads.
void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tessellor-cli COMMAND ARGS...\n"
                 "       tessellor-cli COMMAND --help\n"
                 "       tessellor-cli --version\n"
                 "Reads, checks, paints and writes map level files (*.dat) from the command line.\n"
                 "\ncommands:\n");
    for (const CliCommand& command : CliCommands()) std::fprintf(out, "  %s\n", command.synopsis.c_str());
    std::fprintf(out,
                 "\noptions:\n"
                 "  -h, --help     this help; after a command, that command's options\n"
                 "  -V, --version  the version\n"
                 "\nexit status:\n"
                 "  %d  success\n"
                 "  %d  a file that does not open or cannot be read, a write that fails, or\n"
                 "     problems that validate found\n"
                 "  %d  bad arguments, or input that a writer refuses\n"
                 "  %d  a tile outside the grid\n"
                 "  %d  a floating-point fault in the projection (geo, pixel)\n"
                 "\nexamples:\n"
                 "  tessellor-cli info world04.dat\n"
                 "  tessellor-cli validate maps/*.dat\n"
                 "  tessellor-cli render world04.dat --origin 512,256 --size 800,600 -o view.png\n"
                 "  tessellor-cli thumbnail world04.dat thumb.png --size 256\n"
                 "  tessellor-cli pyramid earth.jpg --bounds 85.051129,-85.051129,-180,180 \\\n"
                 "      --source-bounds 90,-90,-180,180 --source-projection plate-carree \\\n"
                 "      --levels 1-4 -o maps/world\n",
                 kExitOk, kExitFailure, kExitUsage, kExitOutOfGrid, kExitFloatingPoint);
}

// Set when a write met a pipe without a reader (`| head`). The write then fails with EPIPE
// instead of the signal ending the program, so that the files being written are finished or
// removed, never left half made.
volatile std::sig_atomic_t gBrokenPipe = 0;

extern "C" void NoteBrokenPipe(int) {
    gBrokenPipe = 1;
}

// Writes that the system refuses end as errors the commands report, not as signals.
void MakeWriteSignalsErrors() {
    struct sigaction action {};
    action.sa_handler = NoteBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
    // Past the file size limit (ulimit -f) a write fails with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
}

// The commands print to stdout as they go; a write there that failed (its reader gone, a full
// disk) is reported once, here, and fails the command.
int FinishStandardOutput(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    const int error = errno != 0 ? errno : gBrokenPipe != 0 ? EPIPE : 0;
    PrintError(std::string("cannot write the standard output") +
               (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    return status == kExitOk ? kExitFailure : status;
}

}  // namespace

// Qt's own warnings about the environment (no XDG_RUNTIME_DIR, font set-up) would spoil the
// one-line error contract on stderr; only fatal messages get through.
static void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

#ifdef TESSELLOR_GDAL_TWIN
// encode and pyramid run in the twin beside this program, which is built with GDAL; exec keeps
// the arguments byte for byte, the process (so signals reach the writer) and the exit status.
static bool RunsInTwin(const char* command) {
    return std::strcmp(command, "encode") == 0 || std::strcmp(command, "pyramid") == 0;
}

// The twin comes in a package of its own; when it is not installed, the command runs here as
// in a build without GDAL, reading plain pictures only.
static void ExecTwin(char** argv) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string twin = (self.parent_path() / TESSELLOR_GDAL_TWIN).string();
    if (!error) execv(twin.c_str(), argv);
    if (!error && errno == ENOENT) return;
    std::fprintf(stderr, "tessellor-cli: cannot start %s: %s\n", twin.c_str(),
                 std::strerror(error ? error.value() : errno));
    std::exit(kExitFailure);
}
#endif

static int RunCommandLine(int argc, char** argv) {
    if (std::getenv("TESSELLOR_QT_DEBUG") == nullptr) qInstallMessageHandler(QuietQtMessages);
    // Text rendering needs a GUI application, but never a display.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);

    // The arguments as given (Qt has taken its own options out of argv): QCoreApplication's
    // list would lose the bytes of file names that are not UTF-8.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << ArgumentText(argv[i]);
    if (args.isEmpty() || args.first() == "--help" || args.first() == "-h") {
        PrintUsage(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? kExitUsage : kExitOk;
    }
    if (args.first() == "--version" || args.first() == "-V") {
        std::printf("tessellor-cli %s\n", TESSELLOR_VERSION);
        return kExitOk;
    }
    const QString name = args.takeFirst();
    for (const CliCommand& command : CliCommands())
        if (name.toStdString() == command.name) return command.run(args);

    PrintError(QStringLiteral("unknown command '%1'").arg(name));
    PrintUsage(stderr);
    return kExitUsage;
}

int main(int argc, char** argv) {
    MakeWriteSignalsErrors();
#ifdef TESSELLOR_GDAL_TWIN
    if (argc > 1 && RunsInTwin(argv[1])) ExecTwin(argv);
#endif
    return FinishStandardOutput(RunCommandLine(argc, argv));
}
