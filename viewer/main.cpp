// Program start: the canvas and reader modules, the application, the main window, the loop.
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mapcanvas/tile_hooks.h"
#include "mapserver/map_server.h"
#include "platform/system.h"
#include "viewer/app_icon.h"
#include "viewer/application.h"
#include "viewer/command_line.h"
#include "viewer/error_report.h"
#include "viewer/form1.h"

namespace {

void SetUpParser(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Viewer for raster maps stored as map level files (*.dat): drag to pan, "
                       "step through the zoom levels, read the coordinates under the pointer."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("Map level file to open when the window is shown."),
                                 QStringLiteral("[file]"));
}

// What --help adds below the parser's own text; the manual page is made from the whole.
constexpr const char* kHelpEpilogue =
    "\nExit status:\n"
    "  0  the window was closed, or --help or --version answered\n"
    "  1  no display, more than one file, or an option it does not know\n"
    "\nExamples:\n"
    "  tessellor                        the window without a map; pick one with \"Lade Karte\"\n"
    "  tessellor maps/world04.dat       the window with level 4 of the map open\n"
    "  xvfb-run -a tessellor world.dat  the same on a virtual display\n";

// The parser's help ends without a line end; this one ends its last line.
[[noreturn]] void ShowHelp(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputs(kHelpEpilogue, stdout);
    std::fflush(stdout);
    std::exit(0);
}

QStringList ArgumentList(int argc, char** argv) {
    QStringList list;
    for (int i = 0; i < argc; ++i) list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// Whether the toolkit will find somewhere to show the window.
bool HasDisplay(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    MapCanvas::Initialize();
    MapServer::Initialize();

    QCoreApplication::setApplicationName(QStringLiteral("Tessellor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSELLOR_VERSION));

    // --help and --version answer without a display.
    {
        QCommandLineParser early;
        SetUpParser(early);
        early.parse(ArgumentList(argc, argv));
        const bool help = early.isSet(QStringLiteral("help"));
        if (help || early.isSet(QStringLiteral("version"))) {
            QCoreApplication probe(argc, argv);  // names the program in the usage line
            if (help) ShowHelp(early);
            early.showVersion();
        }
    }
    if (!HasDisplay(argc, argv)) {
        std::fprintf(stderr,
                     "%s: no display found (DISPLAY is not set). Start it from a desktop session, "
                     "or give it a virtual display: xvfb-run -a %s FILE\n",
                     argv[0], argv[0]);
        return 1;
    }

    TApplication app(argc, argv);  // takes the toolkit's own options out of argv
    QGuiApplication::setDesktopFileName(QStringLiteral("tessellor"));
    QGuiApplication::setWindowIcon(TessellorIcon());
    platform::SetBeepSink([](std::uint32_t) { QApplication::beep(); });

    QCommandLineParser parser;
    SetUpParser(parser);
    parser.process(app);  // reports unknown options and exits
    const std::vector<std::string> files = PositionalArguments({argv, std::size_t(argc)});
    if (files.size() > 1) {
        std::fprintf(stderr, "%s: give at most one map file\n", argv[0]);
        return 1;
    }

    TForm1 form;
    Form1 = &form;
    form.show();
    if (!files.empty()) {
        // As if the file had been picked in the open dialog, once the window is up.
        QTimer::singleShot(0, &form,
                           [&form, name = files.front()] { viewer::Dispatch([&] { form.OpenChosenFile(name); }); });
    }
    const int status = app.exec();
    Form1 = nullptr;
    return status;
}
